// The colour file: finding it, choosing the section, entries, escapes, the
// unknown-colour warning, 79-character line pieces and the release of the
// decoded strings; and the screen size from the environment when standard
// output is no terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/support.h"
#include "tests/lib/scratch_dir.h"

namespace {

// Tests run inside the scratch directory, so a file written under a plain name is the one rdcolor
// finds there, and dir_ names the same place as an absolute path.
class ColorFile : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // A VESKDATA inherited from the shell could lead rdcolor to a colour file outside the
        // scratch directory.
        unsetenv("VESKDATA");
    }
    void TearDown() override {
        // Assigning a fresh setup empties the colours that still show strings decoded by rdcolor,
        // which keeps them out of the next test. rdcolor also leaves colorflag at 1, so that is
        // reset by hand.
        kit::colorsetup = kit::ColorSetup{};
        kit::colorflag = 0;
        ScratchDir::TearDown();
        unsetenv("VESKDATA");
    }
};

using Colors = std::vector<std::pair<const char **, std::string>>;

TEST_F(ColorFile, SectionsEntriesAndEscapes) {
    // In the long-line case the first 79-character piece holds a tab, RED, a tab and 74 x's. The
    // last character of a piece is dropped as if it were the newline, which leaves 73. The other
    // six x's form a piece without indent, so the section ends there and GREEN stays empty. The
    // same dropping turns "abc" without a newline into "ab". In the escape case \h gives a
    // backspace, \A byte 1, \Z byte 26, \q a plain q, and a backslash at the end of the line
    // nothing.
    struct Case {
        const char *what;
        std::string file;
        Colors expect;
        std::string warning;
    } cases[] = {
        {"second section named among others",
         "win32 | dos\n\tRED\tno\nlinux| unix :bsd\n\tRED\t\\e[31m\n",
         {{&kit::RED, "\x1b[31m"}},
         ""},
        {"header of the name and a colon", "unix:\n\tGREEN\tg\n", {{&kit::GREEN, "g"}}, ""},
        {"not a piece of a longer name", "unixes\n\tRED\tno\n", {{&kit::RED, ""}}, ""},
        {"blank before the value is kept, several tabs skipped",
         "unix\n\tRED \tr\n\tGREEN\t\t\tg  \n",
         {{&kit::RED, " \tr"}, {&kit::GREEN, "g  "}},
         ""},
        {"escape table",
         "unix\n\tRED\t\\f\\h\\n\\t\\A\\Z\\\\\\q\\\n",
         {{&kit::RED, "\f\b\n\t\x01\x1a\\q"}},
         ""},
        {"name only gives empty, repeat wins, comments and blank lines skipped",
         "unix\n\tRED\tfirst\n  # note\n\n\t \n\tGREEN\n\tRED\tsecond\n",
         {{&kit::RED, "second"}, {&kit::GREEN, ""}},
         ""},
        {"unknown colour warns, others apply",
         "unix\n\tPINK\tp\n\tCYAN\tc\n",
         {{&kit::CYAN, "c"}},
         "***warning*** (rdcolor) ignoring unknown color <PINK> in <rdcolor.dat>\n"},
        {"an unindented line ends the section",
         "unix\n\tRED\tr\n# comment\n\tGREEN\tg\n",
         {{&kit::RED, "r"}, {&kit::GREEN, ""}},
         ""},
        {"indented lines before the section are skipped",
         "\tRED\tearly\nunix\n\tGREEN\tg\n",
         {{&kit::RED, ""}, {&kit::GREEN, "g"}},
         ""},
        {"long line read in 79-character pieces",
         "unix\n\tRED\t" + std::string(80, 'x') + "\n\tGREEN\tg\n",
         {{&kit::RED, std::string(73, 'x')}, {&kit::GREEN, ""}},
         ""},
        {"last line without newline loses a character",
         "unix\n\tRED\tabc",
         {{&kit::RED, "ab"}},
         ""},
    };
    for (const Case &c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before rdcolor reads it.
        std::ofstream("rdcolor.dat") << c.file;
        // Without this the 1 left by the case before would satisfy the check below.
        kit::colorflag = 0;
        testing::internal::CaptureStderr();
        kit::rdcolor();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.what;
        EXPECT_EQ(kit::colorflag, 1) << c.what;
        for (const auto &[color, value] : c.expect) EXPECT_EQ(*color, value) << c.what;
    }
}

TEST_F(ColorFile, FoundAlongThePathOrAsColorDat) {
    // No file at all: every colour empty, no message.
    kit::RED = "stale";
    testing::internal::CaptureStderr();
    kit::rdcolor();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const kit::ColorEntry &c : kit::colortable) EXPECT_STREQ(*c.current, "") << c.name;

    mkdir("data", 0700);
    std::ofstream("data/color.dat") << "unix\n\tRED\tfrom path\n\tBAD\tx\n";
    // The first directory does not exist, so the search has to go on past the semicolon to the
    // second.
    setenv("VESKDATA", (dir_ + "/nothing;" + dir_ + "/data").c_str(), 1);
    testing::internal::CaptureStderr();
    kit::rdcolor();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***warning*** (rdcolor) ignoring unknown color <BAD> in <color.dat>\n");
    EXPECT_STREQ(kit::RED, "from path");

    // rdcolor.dat comes before color.dat, and a second call starts afresh.
    std::ofstream("rdcolor.dat") << "unix\n\tGREEN\tg\n";
    kit::rdcolor();
    EXPECT_STREQ(kit::GREEN, "g");
    EXPECT_STREQ(kit::RED, "");
}

TEST_F(ColorFile, AFreshSetupPutsTheDecodedColoursBack) {
    std::ofstream("rdcolor.dat") << "unix\n\tRED\tr\n\tGREEN\tg\n";
    kit::rdcolor();
    // A colour set elsewhere since no longer shows its decoded string.
    const char *const elsewhere = "set elsewhere";
    kit::GREEN = elsewhere;
    kit::colorsetup = kit::ColorSetup{};
    EXPECT_STREQ(kit::RED, "");
    // This compares addresses: GREEN must still be the very pointer set above, not merely an equal
    // text.
    EXPECT_EQ(kit::GREEN, elsewhere);
    // The reset left GREEN alone and the one in TearDown would too, so the test empties it itself.
    kit::GREEN = "";
}

TEST(ScreenSize, EnvironmentWhenNoTerminal) {
    if (isatty(1)) GTEST_SKIP() << "standard output is a terminal";
    // A first variable that is set decides alone: with "abc" and "100" the size stays 77 and does
    // not become 100. Null stands for unset.
    struct Case {
        const char *first;
        const char *second;
        int expect;
    } cases[] = {
        {"132", nullptr, 132}, {nullptr, "100", 100},  {"120", "100", 120},
        {"abc", "100", 77},    {nullptr, nullptr, 77},
    };
    for (const Case &c : cases) {
        for (auto [var, value] :
             {std::pair{"SCREENWIDTH", c.first}, std::pair{"COLUMNS", c.second},
              std::pair{"SCREENHEIGHT", c.first}, std::pair{"LINES", c.second}}) {
            if (value) {
                setenv(var, value, 1);
            } else {
                unsetenv(var);
            }
        }
        // None of the variables holds 77, so finding it afterwards shows that screensize left the
        // field alone.
        kit::colorsetup.screenwidth = 77;
        kit::colorsetup.screenheight = 77;
        kit::screensize();
        EXPECT_EQ(kit::colorsetup.screenwidth, c.expect)
            << (c.first ? c.first : "-") << " " << (c.second ? c.second : "-");
        EXPECT_EQ(kit::colorsetup.screenheight, c.expect)
            << (c.first ? c.first : "-") << " " << (c.second ? c.second : "-");
    }
    for (const char *v : {"SCREENWIDTH", "COLUMNS", "SCREENHEIGHT", "LINES"}) unsetenv(v);
}

}  // namespace
