// The debug tracer: which functions print under which commands, the shape of
// the trace, trace files, armed frames, jumps, message copies and the errors
// that end the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/support.h"
#include "lib/trace_internal.h"
#include "tests/lib/trace_args.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

/// Starts the tracer with "-@" and the given command lines.
void startwith(std::vector<std::string> cmds) {
    // Each command is one word of the vector, so the argc in main's entry line is 2 plus the
    // number of commands. args is gone when this returns; tests that look at argc or the pointers
    // afterwards build their own Args.
    std::vector<std::string> words = {"p", "-@"};
    words.insert(words.end(), cmds.begin(), cmds.end());
    Args args(words);
    args.start();
}

// Returns the whole file with its newlines, or an empty string when it can't be opened.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The result is pattern itself, which mkdtemp edits in place.
std::string tempdir() {
    std::string pattern = testing::TempDir() + "traceXXXXXX";
    const char *made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return pattern;
}

// Commands and stack outlive a test unless they are reset, and a test may stop with functions
// still entered.
class Trace : public testing::Test {
protected:
    void SetUp() override { kit::dbgreset(); }
    void TearDown() override { kit::dbgreset(); }
};

/// main calls f, which calls g, which calls k; each writes one line at
/// detail 1.
void chain() {
    kit::edbg("f(a)");
    kit::dprintf(1, "in f\n");
    kit::edbg("g(b)");
    kit::dprintf(1, "in g\n");
    kit::edbg("k(c)");
    kit::dprintf(1, "in k\n");
    kit::rdbg("k");
    kit::rdbg("g");
    kit::rdbg("f");
    // Closes the entry that initdbg made for main, not one made here, so chain() needs a started
    // tracer and can run once per start.
    kit::rdbg("main");
}

// trace is all that reaches standard output, so it includes main's entry and return lines whenever
// main is on.
struct ChainCase {
    const char *what;
    std::vector<std::string> cmds;
    const char *trace;
};

// Starts at the left edge because main and f are silent in the cases that use it: only shown
// functions add a bar to the margin.
const char *const G_AND_K = "g(b){\n|in g\n|k(c){\n||in k\n||return k }\n|return g }\n";

// Prerequisites are looked up on the call stack, whether or not the function found there prints.
// When g is entered the stack is main, f: "on g 1 f" and "on g 1 +h +f" print, "on g 1 !f" and "on
// g 1 +h +q" don't. In the last case g takes over f's settings together with the star, so k,
// called from g, stays silent.
const ChainCase chaincases[] = {
    {"named function, callees take over its settings",
     {"on f 1"},
     "f(a){\n|in f\n|g(b){\n||in g\n||k(c){\n|||in k\n|||return k }\n||return g }\n"
     "|return f }\n"},
    {"star keeps the settings to the function", {"on f * 1"}, "f(a){\n|in f\n|return f }\n"},
    {"on main gives detail 0: entries and returns only",
     {"on main"},
     "main(argc=3,argv<p -@ \"on main\">){\n|f(a){\n||g(b){\n|||k(c){\n||||return k }\n"
     "|||return g }\n||return f }\n|return main }\n"},
    {"off function under traced main stops its callees too",
     {"on main 1", "off f"},
     "main(argc=4,argv<p -@ \"on main 1\" \"off f\">){\n|return main }\n"},
    {"blank prerequisite not on the stack: function and callees off",
     {"on main 1", "on g 1 h"},
     "main(argc=4,argv<p -@ \"on main 1\" \"on g 1 h\">){\n|f(a){\n||in f\n||return f }\n"
     "|return main }\n"},
    {"blank prerequisite on the stack", {"on g 1 f"}, G_AND_K},
    {"! prerequisite on the stack", {"on g 1 !f"}, ""},
    {"! prerequisite not on the stack", {"on g 1 !h"}, G_AND_K},
    {"+ prerequisite, one of them on the stack", {"on g 1 +h +f"}, G_AND_K},
    {"+ prerequisites, none on the stack", {"on g 1 +h +q"}, ""},
    {"keep takes the caller's settings, inherit mark included",
     {"on f * 1", "keep g"},
     "f(a){\n|in f\n|g(b){\n||in g\n||return g }\n|return f }\n"},
};

TEST_F(Trace, CommandsDecideWhichFunctionsPrint) {
    for (const ChainCase &c : chaincases) {
        SCOPED_TRACE(c.what);
        kit::dbgreset();
        // The capture has to be running before startwith, which already writes main's entry line.
        CaptureStdout();
        startwith(c.cmds);
        chain();
        EXPECT_EQ(GetCapturedStdout(), c.trace);
    }
}

TEST_F(Trace, NoMarkerTracesNothing) {
    Args args({"p", "file"});
    CaptureStdout();
    args.start();
    // Without the marker the arguments are left alone. The stack is kept all the same, so the
    // returns in chain() find their entries and raise no error.
    EXPECT_EQ(args.argc, 2);
    EXPECT_FALSE(kit::dbgactive(1));
    EXPECT_EQ(kit::dprintf(1, "x\n"), 0);
    chain();
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(Trace, OnMainTracesEverythingAtDetailOne) {
    CaptureStdout();
    startwith({"on main 1"});
    EXPECT_TRUE(kit::dbgactive(1));
    EXPECT_FALSE(kit::dbgactive(2));
    kit::edbg("f(x=%d)", 7);
    // dprintf returns the detail it was asked for when it prints and 0 when it doesn't.
    EXPECT_EQ(kit::dprintf(1, "one %s\n", "line"), 1);
    EXPECT_EQ(kit::dprintf(2, "hidden\n"), 0);
    // The first word of the format names the function and must match the entry; the rest is only
    // printed.
    kit::rdbg("f %d", 0);
    kit::rdbg("main 0");
    EXPECT_EQ(GetCapturedStdout(),
              "main(argc=3,argv<p -@ \"on main 1\">){\n|f(x=7){\n||one line\n||return f 0 }\n"
              "|return main 0 }\n");
}

TEST_F(Trace, DiagnosticLineHandling) {
    // Longer than any ordinary line, to show that dprintf doesn't cut its text.
    std::string longtext(3000, 'x');
    CaptureStdout();
    startwith({"on main 1"});
    kit::edbg("f()");
    kit::dprintf(1, "\n\n");             // newlines only: written, next line indented
    kit::dprintf(1, "open");             // line left open
    kit::dprintf(1, " %s\n", "closed");  // continues without indentation
    // The null format writes no newline. It only makes the next text start with a margin again, so
    // the result is "||a||b" on one line.
    kit::dprintf(1, "a");
    kit::dprintf(-1, nullptr);  // a new line begins
    kit::dprintf(1, "b\n");
    kit::dprintf(1, "\nc");  // began with a newline: next is indented
    // Although c left its line open, d gets a margin too, because the text before it began with a
    // newline: the output is a newline and then "||c||d".
    kit::dprintf(1, "d\n");
    kit::dprintf(1, "%s\n", longtext.c_str());
    kit::rdbg("f");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(),
              "main(argc=3,argv<p -@ \"on main 1\">){\n|f(){\n\n\n"
              "||open closed\n||a||b\n\n||c||d\n||" +
                  longtext + "\n||return f }\n|return main }\n");
}

TEST_F(Trace, AfterMainReturnsDprintfStillUsesMainsSettings) {
    std::string dir = tempdir();
    CaptureStdout();
    // main's own entry line goes to the file as well, so standard output stays empty until main
    // has returned.
    startwith({"on main 1 >" + dir + "/t"});
    kit::dprintf(1, "to file\n");
    kit::rdbg("main");
    // The file of main no longer applies here, but its detail of 1 does: this text goes to
    // standard output and detail 2 is still refused.
    kit::dprintf(1, "after\n");
    EXPECT_EQ(kit::dprintf(2, "too deep\n"), 0);
    EXPECT_EQ(GetCapturedStdout(), "after\n");
    EXPECT_EQ(slurp(dir + "/t"),
              "main(argc=3,argv<p -@ \"on main 1 >" + dir + "/t\">){\n|to file\n|return main }\n");
}

TEST_F(Trace, TraceFilesAreSharedAndTruncatedOnce) {
    std::string dir = tempdir();
    std::string file = dir + "/t";
    // The old text must be gone from the result, since a trace file is emptied when it is first
    // opened.
    std::ofstream(file) << "old contents\n";
    CaptureStdout();
    // Both commands have to end up on one stream. If h opened the file afresh, the lines of f and
    // g would be lost.
    startwith({"on f 1 >" + file, "on h 1 >" + file});
    kit::edbg("f()");
    kit::edbg("g()");  // unnamed: writes where f writes
    kit::dprintf(1, "in g\n");
    kit::rdbg("g");
    kit::rdbg("f");
    kit::edbg("h()");
    kit::rdbg("h");
    kit::edbg("u()");  // main is off: nothing
    kit::dprintf(1, "lost\n");
    kit::rdbg("u");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(slurp(file), "f(){\n|g(){\n||in g\n||return g }\n|return f }\nh(){\n|return h }\n");
}

TEST_F(Trace, CallerStreamComesBackAfterReturn) {
    std::string dir = tempdir();
    CaptureStdout();
    // Only f and what it calls write to the file; main stays on standard output, and its stream
    // must be back in use once f has returned.
    startwith({"on main 1", "on f 1 >" + dir + "/f"});
    kit::edbg("f()");
    kit::dprintf(1, "in f\n");
    kit::rdbg("f");
    kit::dprintf(1, "back in main\n");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(), "main(argc=4,argv<p -@ \"on main 1\" \"on f 1 >" + dir +
                                       "/f\">){\n|back in main\n|return main }\n");
    // The margin follows the depth of shown functions across all streams, so f's entry carries
    // main's bar although main's line is not in this file.
    EXPECT_EQ(slurp(dir + "/f"), "|f(){\n||in f\n||return f }\n");
}

TEST_F(Trace, UnopenableTraceFileFallsBackToStandardOutput) {
    CaptureStdout();
    CaptureStderr();
    // The command itself is accepted; the file is opened when f is entered, and that is where the
    // warning comes from. Tracing then goes on as if no file had been named.
    startwith({"on f 1 >/nonexistent-dir/t"});
    kit::edbg("f()");
    kit::dprintf(1, "shown\n");
    kit::rdbg("f");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStderr(), "***warning*** edbg: unable to open </nonexistent-dir/t>\n");
    EXPECT_EQ(GetCapturedStdout(), "f(){\n|shown\n|return f }\n");
}

TEST_F(Trace, ArmedFramesAndSwitching) {
    CaptureStdout();
    startwith({"on main 1", "ondis f 1"});
    // f is armed: the entry line is formatted with its arguments now but held back, so it can
    // still appear as "f(1){" if the function is switched on later.
    kit::edbg("f(%d)", 1);
    EXPECT_EQ(kit::dprintf(1, "hidden\n"), 0);
    EXPECT_FALSE(kit::dbgactive(1));

    kit::edbg("g()");  // called while f is armed: off, not armed
    // Switching has no effect here, because g is off and holds no entry line.
    EXPECT_EQ(kit::dbgswitch(1), 0);
    kit::dprintf(1, "hidden in g\n");
    kit::rdbg("g");

    // The result is 1 although detail 2 was asked for: it tells whether the function now prints,
    // not at what detail.
    EXPECT_EQ(kit::dbgswitch(2), 1);  // shows the kept entry line
    EXPECT_EQ(kit::dprintf(2, "shown\n"), 2);
    EXPECT_EQ(kit::dbgswitch(0), 0);
    kit::dprintf(1, "hidden again\n");
    kit::rdbg("f");  // its entry was shown, so its return is too
    kit::dprintf(1, "main\n");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(),
              "main(argc=4,argv<p -@ \"on main 1\" \"ondis f 1\">){\n"
              "|f(1){\n||shown\n||return f }\n|main\n|return main }\n");
}

TEST_F(Trace, ArmedFrameNeverSwitchedOnWritesNothing) {
    CaptureStdout();
    startwith({"on main 1", "ondis f 1"});
    kit::edbg("f()");
    // The entry was never shown, so the return is dropped too, and the text after it has just
    // main's one bar.
    kit::rdbg("f");
    kit::dprintf(1, "main\n");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(),
              "main(argc=4,argv<p -@ \"on main 1\" \"ondis f 1\">){\n"
              "|main\n|return main }\n");
}

TEST_F(Trace, LongJumpsUnwindTheStack) {
    // The tracer is given only the addresses of these two ints, which stand for jump buffers; no
    // real jump takes place.
    int outer, inner;
    CaptureStdout();
    startwith({"on f 1"});
    kit::edbg("f()");
    kit::dsetjmp(&outer);
    kit::edbg("g()");
    kit::dsetjmp(&inner);
    kit::edbg("h()");
    // The text starts with the name of the function that jumps. h gets that text on its return
    // line, g is closed as "skipped", and f, which recorded outer, stays entered.
    kit::dlongjmp(&outer, "h %d", 3);  // back to f, past g
    kit::dprintf(1, "in f\n");
    // Records inner again, now for f. The earlier record was made in g, whose frame the jump has
    // just removed.
    kit::dsetjmp(&inner);
    const char *none = "";
    kit::dlongjmp(&inner, none);  // within f itself, no text
    kit::rdbg("f");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(),
              "f(){\n|g(){\n||h(){\n|||longjmp return h : h 3}\n"
              "||longjmp return g: skipped}\n|in f\n|longjmp within f}\n"
              "|return f }\n");
}

TEST_F(Trace, StackAndFrameSettings) {
    CaptureStdout();
    // The star keeps the settings to f, so g is listed as inactive with detail 0 and dtst -2,-2.
    startwith({"on f * 2 :5:7"});
    kit::edbg("f()");
    kit::dbgframe("at %s\n", "f");
    // g prints no entry, but dbgframe and dbgstack write all the same. Their lines carry no
    // margin, and the stack is listed from main to the current function.
    kit::edbg("g()");
    kit::dbgframe("%s", "");
    kit::dbgstack();
    kit::rdbg("g");
    kit::rdbg("f");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(),
              "f(){\nat f\n      f: active no-inherit dtl=2 dtst=5,7\n"
              "      g: inactive no-inherit dtl=0 dtst=-2,-2\n"
              "main | f | g\n|return f }\n");
}

TEST_F(Trace, WarningsBeforeTheFirstEntry) {
    struct Case {
        std::function<void()> call;
        const char *err;
    };
    int jb;
    const Case cases[] = {
        {[] { EXPECT_EQ(kit::dprintf(1, "x\n"), 0); },
         "***warning*** attempt to dprintf before edbg\n"},
        {[&jb] { kit::dsetjmp(&jb); }, "***warning*** attempt to dsetjmp prior to use of edbg\n"},
        {[&jb] { kit::dlongjmp(&jb, "f"); }, "***warning*** attempt to dlongjmp before edbg\n"},
    };
    for (const Case &c : cases) {
        // A reset without a start leaves the tracer with no entry for main, which is the state
        // these warnings need. rdbg is not among the cases because there it ends the program.
        kit::dbgreset();
        CaptureStderr();
        c.call();
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
}

TEST_F(Trace, MessagesAreCopiedIntoAPrintingTrace) {
    CaptureStdout();
    CaptureStderr();
    // Standard error gets both messages in any case. Inside f the copy in the trace takes the
    // margin of a diagnostic line; quiet has detail 0, which shows its entry and return but lets
    // no copy through.
    startwith({"on main 1", "on quiet"});
    kit::edbg("f()");
    kit::errmsg(kit::MSG_WARNING, "odd <%s>\n", "x");
    kit::dprintf(1, "next\n");
    kit::rdbg("f");
    kit::edbg("quiet()");  // detail 0: no copy
    kit::errmsg(kit::MSG_NOTE, "not copied\n");
    kit::rdbg("quiet");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStderr(), "***warning*** odd <x>\n***note*** not copied\n");
    EXPECT_EQ(GetCapturedStdout(),
              "main(argc=4,argv<p -@ \"on main 1\" \"on quiet\">){\n"
              "|f(){\n||***warning*** odd <x>\n||next\n||return f }\n"
              "|quiet(){\n||return quiet }\n|return main }\n");
}

TEST_F(Trace, MessagesAreNotCopiedWhileOff) {
    Args args({"p"});
    CaptureStdout();
    CaptureStderr();
    // Without the marker main is entered but off, so the message goes to standard error alone.
    args.start();
    kit::errmsg(kit::MSG_WARNING, "plain\n");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStderr(), "***warning*** plain\n");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(Trace, NamesAreCutTo65Characters) {
    std::string name(80, 'n');
    CaptureStdout();
    // The command has the 65 character name and the function one of 80, so the two match only if
    // edbg cuts the name before looking it up. The printed lines keep all 80 characters.
    startwith({"on " + name.substr(0, 65) + " 1"});
    std::string fmt = name + "(x)";
    kit::edbg(fmt.c_str(), 0);
    kit::rdbg(name.c_str(), 0);  // the longer word still matches the cut name
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(), fmt + "{\n|return " + name + " }\n");
}

using TraceDeath = Trace;

TEST_F(TraceDeath, ErrorsEndTheProgram) {
    struct Case {
        const char *what;
        std::function<void()> call;
        const char *err;
    };
    int jb;
    // Every call runs in a child process and does its own start there, so the cases can't affect
    // each other and the loop needs no reset.
    const Case cases[] = {
        {"rdbg before initdbg", [] { kit::rdbg("f"); },
         "\\*\\*\\*error\\*\\*\\* attempt to rdbg before initdbg\n"},
        {"rdbg with a null format",
         [] {
             // The entry line this writes goes to standard output, while a death test matches only
             // standard error.
             startwith({"on main 1"});
             kit::rdbg(nullptr);
         },
         "\\*\\*\\*error\\*\\*\\* rdbg: fmt is null\n"},
        {"illegal name",
         [] {
             startwith({"on main 1"});
             // The byte 0xe9 is 233 in decimal, which the message shows as ~233. The parenthesis
             // ends the hex escape.
             kit::edbg("f\xe9(x)");
         },
         "\\*\\*\\*error\\*\\*\\* edbg<f~233> has illegal \"function\" name\n"},
        {"unrecorded jump buffer",
         [&jb] {
             startwith({"on main 1"});
             kit::edbg("f()");
             // jb was never given to dsetjmp, so no function on the stack can be found for it.
             kit::dlongjmp(&jb, "f");
         },
         "\\*\\*\\*error\\*\\*\\* setjmp/longjmp mismatch in <f>\n"},
        {"long jump from the wrong function",
         [&jb] {
             startwith({"on main 1"});
             kit::edbg("f()");
             kit::dsetjmp(&jb);
             // The buffer is known, but the text names g while f is the current function. The
             // error is worded as for a wrong rdbg.
             kit::dlongjmp(&jb, "g");
         },
         "\\*\\*\\*error\\*\\*\\* edbg<f> rdbg<g> mismatch\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(1), c.err);
    }
}

TEST_F(TraceDeath, ReturnNameMismatchWritesTheStack) {
    // The path is chosen in the parent, which reads what the child wrote there after the child has
    // ended.
    std::string file = tempdir() + "/t";
    EXPECT_EXIT(
        {
            startwith({"on main 1 >" + file});
            kit::edbg("f(a)");
            kit::errmsg(kit::MSG_NOTE, "hello\n");
            kit::rdbg("g");
        },
        testing::ExitedWithCode(1), "\\*\\*\\*error\\*\\*\\* edbg<f> rdbg<g> mismatch\n");
    // The return line comes out with the wrong name before the error ends the program. The stack,
    // still holding f, and then a copy of the error follow; that copy has main's margin, as f's
    // bar is already taken back.
    EXPECT_EQ(slurp(file), "main(argc=3,argv<p -@ \"on main 1 >" + file +
                               "\">){\n|f(a){\n||***note*** hello\n||return g }\nmain | f\n"
                               "|***error*** edbg<f> rdbg<g> mismatch\n");
}

}  // namespace
