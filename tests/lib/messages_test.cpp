/*
 * Checks the exact text that errmsg, putcolor and outofmem write, with and without colours, and
 * how a failed allocation is retried, thrown or reported. Messages that return are captured from
 * standard error, while calls that end the program run in a child process, whose exit status and
 * output are matched. Colour strings, colorflag, the trace hook and the new handler belong to the
 * whole process, and errmsg remembers the last report for a later MSG_CONT. The order of calls
 * within a test therefore matters, and the Colours fixture empties the strings it sets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "lib/support.h"

using namespace kit;

namespace {

/// Sets colour strings and the colour flag for one test, restoring them after.
class Colours : public ::testing::Test {
protected:
    // BOLD is not among these, so a test that sets it has to empty it again. The strings go back
    // to "" and not to null, because callers pass them to %s.
    void TearDown() override {
        colorflag = 0;
        RED = GREEN = YELLOW = CYAN = RVGREEN = "";
    }
    void set_colours() {
        colorflag = 1;
        RED = "[R]";
        GREEN = "[G]";
        YELLOW = "[Y]";
        CYAN = "[C]";
        RVGREEN = "[V]";
    }
};

std::string capture_errmsg(int level, const char *text) {
    ::testing::internal::CaptureStderr();
    // The "%s" keeps a percent sign in text from being read as a conversion.
    int rc = errmsg(level, "%s", text);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    return out;
}

std::string putcolor_to_string(const char *s) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    putcolor(s, fp);
    // buf and len are settled once the stream is closed, so they are read after this; the buffer
    // is then the caller's to free.
    std::fclose(fp);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

}  // namespace

TEST(ColourTable, IndexNameAndVariableAgree) {
    struct Row {
        int index;
        const char *name;
        const char **var;
    };
    const Row rows[] = {{0, "BLACK", &BLACK},          {1, "RED", &RED},
                        {7, "WHITE", &WHITE},          {8, "UBLACK", &UBLACK},
                        {18, "RVGREEN", &RVGREEN},     {31, "ITWHITE", &ITWHITE},
                        {39, "BOLDWHITE", &BOLDWHITE}, {40, "BOLD", &BOLD},
                        {42, "PYELLOW", &PYELLOW},     {46, "CLEAR", &CLEAR}};
    for (const Row &r : rows) {
        EXPECT_STREQ(colortable[r.index].name, r.name);
        // This compares the addresses of the variables, as their contents are empty alike and
        // would tell nothing.
        EXPECT_EQ(colortable[r.index].current, r.var) << r.name;
    }
    for (const ColorEntry &c : colortable) {
        EXPECT_STREQ(*c.current, "") << c.name;
        EXPECT_STREQ(c.deflt, "") << c.name;
    }
    EXPECT_EQ(colorflag, 0);
}

TEST_F(Colours, PutcolorWritesReferencesOnlyWhileTheFlagIsOn) {
    RVGREEN = "[V]";
    BOLD = "[B]";
    EXPECT_EQ(putcolor_to_string(CREF_RVGREEN), "");
    EXPECT_EQ(putcolor_to_string("plain \xAD text"), "plain \xAD text");
    colorflag = 1;
    EXPECT_EQ(putcolor_to_string(CREF_RVGREEN), "[V]");
    // The byte 0xAD, an X and an index make a reference: 40 is BOLD, as in the table test. With
    // another letter after the byte, as in the next check, the string is written as it stands even
    // while the flag is on.
    EXPECT_EQ(putcolor_to_string("\xAD"
                                 "X40"),
              "[B]");
    EXPECT_EQ(putcolor_to_string("\xADY1"), "\xADY1");
    BOLD = "";
}

TEST_F(Colours, LabelsAndDittoLinesOfTheReportingLevels) {
    struct Case {
        int first;
        const char *first_out;
        const char *ditto_out;
    };
    const Case cases[] = {
        {MSG_WARNING, "***warning*** w\n", "***   \"   *** more\n"},
        {MSG_NOTE, "***note*** w\n", "*** \"  *** more\n"},
        {MSG_USAGE, "***usage*** w\n", "*** \"  *** more\n"},
    };
    // MSG_CONT takes its form from the report before it, so the calls must stay in this order. The
    // ditto line of a warning is as wide as its label, 13 characters, and that of a note 10.
    for (const Case &c : cases) {
        EXPECT_EQ(capture_errmsg(c.first, "w\n"), c.first_out);
        EXPECT_EQ(capture_errmsg(MSG_CONT, "more\n"), c.ditto_out);
        // A ditto line leaves the continuation as it was.
        EXPECT_EQ(capture_errmsg(MSG_CONT, "more\n"), c.ditto_out);
    }
    EXPECT_EQ(capture_errmsg(MSG_CONTNOTE, "x\n"), "*** \"  *** x\n");
    EXPECT_EQ(capture_errmsg(MSG_CONTUSAGE, "x\n"), "*** \"  *** x\n");
}

TEST_F(Colours, LabelsTakeTheirLevelsColoursOnceTheFlagIsOn) {
    set_colours();
    // The level's colour goes before the label and GREEN before the text; a ditto line takes the
    // colour of the report it continues.
    EXPECT_EQ(capture_errmsg(MSG_WARNING, "w\n"), "[Y]***warning*** [G]w\n");
    EXPECT_EQ(capture_errmsg(MSG_CONT, "d\n"), "[Y]***   \"   *** [G]d\n");
    EXPECT_EQ(capture_errmsg(MSG_NOTE, "n\n"), "[C]***note*** [G]n\n");
    EXPECT_EQ(capture_errmsg(MSG_CONT, "d\n"), "[C]*** \"  *** [G]d\n");
    // Colour strings set but the flag off: nothing but label and message.
    colorflag = 0;
    EXPECT_EQ(capture_errmsg(MSG_WARNING, "w\n"), "***warning*** w\n");
}

TEST_F(Colours, AMessageIsWrittenWholeWhateverItsLength) {
    set_colours();
    // Around the room a message is written in one piece with, and far past it.
    for (size_t n : {size_t{0}, size_t{10}, size_t{2026}, size_t{2027}, size_t{2028}, size_t{2031},
                     size_t{2047}, size_t{2048}, size_t{5000}}) {
        // Colours, label and blank take 20 characters and the newline one, so n = 2026, 2027 and
        // 2028 give outputs of 2047, 2048 and 2049 characters. The ditto prefix is 20 long as
        // well.
        const std::string text = std::string(n, 'm') + "\n";
        EXPECT_EQ(capture_errmsg(MSG_WARNING, text.c_str()), "[Y]***warning*** [G]" + text) << n;
        EXPECT_EQ(capture_errmsg(MSG_CONT, text.c_str()), "[Y]***   \"   *** [G]" + text) << n;
    }
}

TEST(Errmsg, FormatsItsValues) {
    ::testing::internal::CaptureStderr();
    errmsg(MSG_WARNING, "unable to open <%s%s%s> for %s %d\n", YELLOW, "a.c", GREEN, "reading", 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "***warning*** unable to open <a.c> for reading 7\n");
}

TEST(Errmsg, CopiesTheMessageToTheTraceHook) {
    static std::string seen;
    // The hook gets the bare label, without asterisks, and its result becomes errmsg's. It uses up
    // the va_list it is handed, so the text on standard error has to be formatted from a list of
    // its own. The lambda can reach seen without a capture because seen is static.
    msgtrace = [](const char *label, const char *fmt, va_list ap) {
        char buf[64];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        seen = std::string(label) + "|" + buf;
        return -1;
    };
    ::testing::internal::CaptureStderr();
    int rc = errmsg(MSG_NOTE, "n=%d\n", 5);
    std::string out = ::testing::internal::GetCapturedStderr();
    msgtrace = nullptr;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(seen, "note|n=5\n");
    EXPECT_EQ(out, "***note*** n=5\n");
}

TEST(ErrmsgDeathTest, ErrorLevelsEndTheProgramWithStatusOne) {
    struct Case {
        int level;
        const char *pattern;
    };
    // The levels -3 and 8 must be reported as severe, so an odd level still ends the program.
    const Case cases[] = {
        {MSG_SEVERE, "^\\*\\*\\*severe error\\*\\*\\* boom 1\n$"},
        {MSG_ERROR, "^\\*\\*\\*error\\*\\*\\* boom 1\n$"},
        {-3, "^\\*\\*\\*severe error\\*\\*\\* boom 1\n$"},
        {8, "^\\*\\*\\*severe error\\*\\*\\* boom 1\n$"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(errmsg(c.level, "boom %d\n", 1), ::testing::ExitedWithCode(1), c.pattern)
            << "level " << c.level;
    }
}

TEST(ErrmsgDeathTest, DittoWithNothingToContinueIsSevere) {
    // A fresh process, so that no earlier report set the continuation.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program anew for the child; a plain fork would inherit
    // the continuation left by earlier tests.
    EXPECT_EXIT(errmsg(MSG_CONT, "first\n"), ::testing::ExitedWithCode(1),
                "^\\*\\*\\*severe error\\*\\*\\* first\n$");
    GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(ErrmsgDeathTest, ErrorResetsTheContinuation) {
    // The empty exitroutine lets MSG_ERROR return, so that the ditto after it can be tried. Had
    // the error not cleared the continuation set by the warning, MSG_CONT would write a ditto line
    // and return, and the child would not exit with status 1. The real exit is put back first, as
    // the severe error needs it. All this happens in the child, so the parent's exitroutine stays
    // as it was.
    EXPECT_EXIT(
        {
            errmsg(MSG_WARNING, "w\n");
            exitroutine = [](int) {};
            errmsg(MSG_ERROR, "e\n");
            exitroutine = std::exit;
            errmsg(MSG_CONT, "d\n");
        },
        ::testing::ExitedWithCode(1),
        "^\\*\\*\\*warning\\*\\*\\* w\n\\*\\*\\*error\\*\\*\\* e\n\\*\\*\\*severe error\\*\\*\\* "
        "d\n$");
}

TEST(OutofmemDeathTest, NullEndsTheProgramNonNullDoesNothing) {
    int x = 0;
    ::testing::internal::CaptureStderr();
    outofmem(&x, "%s: <%s>\n", "fopenv", "a.c");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EXIT(outofmem(nullptr, "%s: <%s>\n", "fopenv", "a.c"), ::testing::ExitedWithCode(1),
                "^\\*\\*\\*out of memory\\*\\*\\* fopenv: <a.c>\n$");
}

TEST_F(Colours, OutofmemPutsNoColoursAroundItsLabel) {
    set_colours();
    EXPECT_EXIT(outofmem(nullptr, "x\n"), ::testing::ExitedWithCode(1),
                "^\\*\\*\\*out of memory\\*\\*\\* x\n$");
}

/// Where failednew keeps what it got, so that the allocation is not left out.
char *volatile kept = nullptr;

/// A new that cannot succeed.
void failednew() {
    // On a 64-bit system this is 2^62 - 1 bytes, far more than can be had but still below the
    // limit on array sizes, so the request reaches operator new and its handler. Being volatile,
    // the size is not known to the compiler.
    volatile std::size_t huge = static_cast<std::size_t>(-1) / 4;
    kept = new char[huge];
}

/// Runs of the handler the allocation tests install.
int handled = 0;

TEST(AllocateAsNew, TriesAgainAfterTheHandlerAndThrowsWithoutOne) {
    const std::new_handler before = std::get_new_handler();
    int tries = 0;
    static int cell = 0;
    // The first two calls give null and run the handler once each; the third gives the cell, hence
    // 3 tries and 2 handler runs.
    auto thirdtime = [&tries]() -> int * { return ++tries < 3 ? nullptr : &cell; };
    handled = 0;
    // A new handler is a plain function without captures, so it counts in a variable outside the
    // test.
    std::set_new_handler([] { ++handled; });
    EXPECT_EQ(kit::allocate_as_new(thirdtime), &cell);
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(handled, 2);
    std::set_new_handler(nullptr);
    EXPECT_THROW(kit::allocate_as_new([]() -> int * { return nullptr; }), std::bad_alloc);
    std::set_new_handler(before);
}

TEST(OutofmemDeathTest, AFailedNewIsReportedWithTheNoteInForce) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator reports a failed new itself";
#else
    // This is done before the death tests, so that it is in force in their children too.
    kit::outofmem_on_new();
    const std::string label = "^\\*\\*\\*out of memory\\*\\*\\* ";
    // Without a note a failed new throws as usual, for the check that names it.
    EXPECT_THROW(failednew(), std::bad_alloc);
    EXPECT_EXIT(kit::outofmem_unnamed(), testing::ExitedWithCode(1),
                label + "allocating memory\n$");
    EXPECT_EXIT(
        {
            kit::AllocNote note("makeLabel");
            failednew();
        },
        testing::ExitedWithCode(1), label + "makeLabel\n$");
    // The inner note ends with its block, before the allocation, so the outer one must be in force
    // again.
    EXPECT_EXIT(
        {
            kit::AllocNote outer("alinor String");
            { kit::AllocNote inner("alinor", "a & b"); }
            failednew();
        },
        testing::ExitedWithCode(1), label + "alinor String\n$");
    // With both notes alive the inner one is reported, its second text set in angle brackets.
    EXPECT_EXIT(
        {
            kit::AllocNote outer("alinor String");
            kit::AllocNote inner("alinor", "a & b");
            failednew();
        },
        testing::ExitedWithCode(1), label + "alinor: <a & b>\n$");
    // This note is a format with a value and brings its own newline, whereas "makeLabel" above had
    // one added.
    EXPECT_EXIT(
        {
            kit::AllocNote note("alinor: failed to allocate a %d (int) buffer\n", 12);
            failednew();
        },
        testing::ExitedWithCode(1), label + "alinor: failed to allocate a 12 \\(int\\) buffer\n$");
#endif
}
