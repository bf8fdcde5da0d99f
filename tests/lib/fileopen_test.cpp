// fopenv's search along a path by mode, its joins and remembered name;
// fopenx's suffix rules and the name it records; fopenx_fileput's growth.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/support.h"
#include "tests/lib/scratch_dir.h"

namespace {

/// Runs each test in a fresh temporary directory with subdirectories d1, d2.
class FileOpen : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        mkdir("d1", 0700);
        mkdir("d2", 0700);
        // The dot in this directory's name checks that a suffix is looked for in the last part of
        // a path alone.
        mkdir("dir.x", 0700);
        unsetenv("KITPATH");
    }
    void TearDown() override {
        ScratchDir::TearDown();
        unsetenv("KITPATH");
    }
    void make(const std::string &name) { std::ofstream(name) << name; }
};

/// fopenv's result as the name it remembered, or "null"; closes the stream.
std::string opened(const char *name, const char *mode, const char *var) {
    FILE *fp = kit::fopenv(name, mode, var);
    // A failed open must also clear the remembered name; one left from an earlier call would show
    // up here.
    if (!fp) return kit::fopenv_name ? "stale name" : "null";
    std::fclose(fp);
    return kit::fopenv_name ? kit::fopenv_name : "no name";
}

TEST_F(FileOpen, FopenvModesAndJoins) {
    for (const char *f : {"here", "both", "d1/both", "d2/in_d2", "d2/both"}) make(f);
    std::string d = dir_ + "/";
    // A small r tries the plain name before the path, which is why "both" opens in the current
    // directory. A small w tries the path first and falls back on the plain name, as new3 shows.
    // Capital letters use the path alone, so "here" with R and no path gives null. Directories are
    // parted by ; or , and empty ones are passed over; "d2/" gets no second slash.
    struct Case {
        const char *name;
        const char *mode;
        std::string path;  // value of KITPATH; "-" for unset
        std::string expect;
    } cases[] = {
        {"in_d2", "r", d + "d1;" + d + "d2", d + "d2/in_d2"},
        {"in_d2", "r", d + "d1," + d + "d2", d + "d2/in_d2"},
        {"in_d2", "r", d + "d2/", d + "d2/in_d2"},
        {"in_d2", "r", ";" + d + "d2;", d + "d2/in_d2"},
        {"both", "r", d + "d2", "both"},
        {"both", "R", d + "d2;" + d + "d1", d + "d2/both"},
        {"here", "R", d + "d1", "null"},
        {"here", "r", "-", "here"},
        {"here", "R", "-", "null"},
        {"here", "x", "-", "null"},
        {"d2/in_d2", "r", "-", "d2/in_d2"},
        {"new1", "w", d + "missing;" + d + "d2", d + "d2/new1"},
        {"new2", "W", d + "missing", "null"},
        {"new3", "w", d + "missing", "new3"},
        {"new4", "a", "-", "new4"},
        {"new5", "A", d + "d1", d + "d1/new5"},
    };
    for (const Case &c : cases) {
        if (c.path == "-") {
            unsetenv("KITPATH");
        } else {
            setenv("KITPATH", c.path.c_str(), 1);
        }
        // The variable's name is upper-cased before it is looked up.
        EXPECT_EQ(opened(c.name, c.mode, "kitPath"), c.expect)
            << c.name << " " << c.mode << " path " << c.path;
        // fopenv has to leave the variable's value as it was after searching the path in it. The
        // condition keeps the null of an unset variable out of the comparison with a std::string.
        if (c.path != "-") {
            EXPECT_EQ(std::getenv("KITPATH"), c.path);
        }
    }
    // Written files land where the remembered name says.
    struct stat st;
    EXPECT_EQ(stat("d2/new1", &st), 0);
    // For "w" the path comes first; an attempt at the plain name would have left a new1 here.
    EXPECT_NE(stat("new1", &st), 0);
    EXPECT_EQ(stat("new3", &st), 0);
    // No variable name means no path: only the plain name is tried.
    EXPECT_EQ(opened("in_d2", "r", nullptr), "null");
    EXPECT_EQ(opened("here", "r", ""), "here");
}

/// fopenx's result: "open:" or "null:" and then fopenx_buf.
std::string fx(const char *name, const char *suffix, const char *var = nullptr) {
    FILE *fp = kit::fopenx(name, "r", suffix, var);
    std::string r = fp ? "open:" : "null:";
    if (fp) std::fclose(fp);
    // fopenx_buf is read after a failure too, since it then holds the name that was tried, such as
    // a.h.c.
    return r + (kit::fopenx_buf ? kit::fopenx_buf : "(none)");
}

TEST_F(FileOpen, FopenxSuffixes) {
    for (const char *f : {"a.h", "b", "dir.x/c.h", "dir.x/c", "%s%d.h", "p%n", "d1/q.h"}) make(f);
    std::string d = dir_ + "/";
    setenv("KITPATH", (d + "d1").c_str(), 1);
    // The suffix is added unless the name already ends in it: a and a.h both open a.h, while a.h
    // with c becomes a.h.c. Along a path the recorded name differs: q with h gives q.h without its
    // directory, but q.h, which needs no suffix, is recorded with the directory it was found in.
    // The names with % show that a file name is taken as text and not as a format.
    struct Case {
        const char *name;
        const char *suffix;
        const char *var;
        std::string expect;
    } cases[] = {
        {"a", "h", nullptr, "open:a.h"},
        {"a", ".h", nullptr, "open:a.h"},
        {"a.h", "h", nullptr, "open:a.h"},
        {"a.h", "c", nullptr, "null:a.h.c"},
        {"dir.x/c", "h", nullptr, "open:dir.x/c.h"},
        {"b", nullptr, nullptr, "open:b"},
        {"zz", "h", nullptr, "null:zz.h"},
        {"%s%d", "h", nullptr, "open:%s%d.h"},
        {"p%n", nullptr, nullptr, "open:p%n"},
        {"q", "h", "KITPATH", "open:q.h"},
        {"q.h", "h", "KITPATH", "open:" + d + "d1/q.h"},
        {"q.h", nullptr, "KITPATH", "open:" + d + "d1/q.h"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fx(c.name, c.suffix, c.var), c.expect)
            << c.name << " suffix " << (c.suffix ? c.suffix : "(null)");
    }
}

TEST_F(FileOpen, FopenxNullArgumentsWarn) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(kit::fopenx(nullptr, "r", "h", nullptr), nullptr);
    EXPECT_EQ(kit::fopenx("a", nullptr, "h", nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***warning*** fopenx: null filename\n***warning*** fopenx: null mode\n");
}

TEST(FopenxFileput, GrowsToFitTheResult) {
    std::string big(3000, 'x');
    // 3000 x's, a dot and an h make 3002; the count leaves out the closing null character.
    EXPECT_EQ(kit::fopenx_fileput("%s.%s", big.c_str(), "h"), 3002);
    EXPECT_EQ(std::string(kit::fopenx_buf), big + ".h");
    // A short result after a long one must replace it whole.
    EXPECT_EQ(kit::fopenx_fileput("%d", 7), 1);
    EXPECT_STREQ(kit::fopenx_buf, "7");
}

}  // namespace
