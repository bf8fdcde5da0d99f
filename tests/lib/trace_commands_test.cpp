// Debug commands: reading command lines into the dbgcmd data base (shown
// with dbgtable), command files, the debug marker on the command line and the
// entry text of main.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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

// mkdtemp overwrites the six X characters in pattern's own buffer, so pattern is the path of the
// new directory afterwards; made only tells whether that worked.
std::string tempdir() {
    std::string pattern = testing::TempDir() + "tracecmdXXXXXX";
    const char *made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return pattern;
}

// Passes one command line to initdbg3 in a private, writable copy, so the strings of the case
// table stay as they are whatever the parser does to its buffer.
void command(const std::string &line) {
    std::string copy = line;
    kit::initdbg3(copy.data());
}

/// The data base as dbgtable writes it, without its heading.
std::string table() {
    // Google Test allows one capture of standard output at a time, so table() can't be called
    // while a test is capturing; such tests call dbgtable themselves.
    CaptureStdout();
    kit::dbgtable("T\n");
    std::string out = GetCapturedStdout();
    const std::string head = "T\nCurrent Debugging Table\n";
    EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
    return out.substr(head.size());
}

// The tracer's state belongs to the process and commands add up from line to line, so each test
// begins and ends with a reset.
class Commands : public testing::Test {
protected:
    void SetUp() override { kit::dbgreset(); }
    void TearDown() override { kit::dbgreset(); }
};

// The lines of one case go into the same data base in order. table and err are the complete
// expected texts, compared exactly, so a case without warnings says so with an empty err.
struct LineCase {
    std::vector<std::string> lines;
    const char *table;
    const char *err;
};

// An unset or negative dtst value shows as -2, so ":-3:4" gives -2,4. In "on f 1 :3:4 g !h +k $x
// _y 9z > out" the detail is 1 and dtst is 3,4; g, $x and _y are listed with a blank mark, !h and
// +k with their own, and 9z is dropped with a warning. "off" forgets whatever follows the name,
// "ondis" with a file but no dtst turns into off, and a second command for a name replaces the
// first one's settings.
const LineCase linecases[] = {
    {{"on f"}, "f on inherit detail=0 dtst=-2,-2\n", ""},
    {{"on f 3"}, "f on inherit detail=3 dtst=-2,-2\n", ""},
    {{"1x f 1", "2x g 1", "3x h", "zz k 4"},
     "f on inherit detail=1 dtst=-2,-2\ng ondis inherit detail=1 dtst=-2,-2\n"
     "h keep inherit detail=0 dtst=-2,-2\nk off inherit detail=0 dtst=-2,-2\n",
     ""},
    {{"ondis f"}, "f ondis inherit detail=0 dtst=-2,-2\n", ""},
    {{"ondis f 2"}, "f ondis inherit detail=2 dtst=-2,-2\n", ""},
    {{"ondis f 2 >trace"}, "f off inherit detail=2 dtst=-2,-2 >trace\n", ""},
    {{"ondis f 2 :5 >trace"}, "f ondis inherit detail=2 dtst=5,-2 >trace\n", ""},
    {{"ondis f 2 : 5 : 6 g"}, "f ondis inherit detail=2 dtst=5,6 preq[   g]\n", ""},
    {{"on f * 1"}, "f on * detail=1 dtst=-2,-2\n", ""},
    {{"on f *"}, "f on inherit detail=1 dtst=-2,-2\n", "***warning*** bad pre-requisite name<*>\n"},
    {{"on f 1 :3:4 g !h +k $x _y 9z > out"},
     "f on inherit detail=1 dtst=3,4 preq[   g !h +k  $x  _y] >out\n",
     "***warning*** bad pre-requisite name<9z>\n"},
    {{"keep f :7"}, "f keep inherit detail=0 dtst=7,-2\n", ""},
    {{"on f 1 :-3:4"}, "f on inherit detail=1 dtst=-2,4\n", ""},
    {{"off f 1 :3 >x"}, "f off inherit detail=0 dtst=-2,-2\n", ""},
    {{"  on f 2   # on g 1", "# only a comment", "   ", ""},
     "f on inherit detail=2 dtst=-2,-2\n",
     ""},
    {{"on f 1 g >a", "ondis f"}, "f ondis inherit detail=0 dtst=-2,-2\n", ""},
    {{"on f 1", "on g 1", "on h 1", "del g"},
     "f on inherit detail=1 dtst=-2,-2\nh on inherit detail=1 dtst=-2,-2\n",
     ""},
    {{"on f 1", "on g 1", "del *"}, "", ""},
    {{"on f 1", "del h"},
     "f on inherit detail=1 dtst=-2,-2\n",
     "***warning*** <h> not in dbgcmd data base, can't delete\n"},
    {{"on", "del"},
     "",
     "***warning*** debug command <on> names no function\n"
     "***warning*** debug command <del> names no function\n"},
};

TEST_F(Commands, LinesFillTheDataBase) {
    // SetUp runs once for the whole loop, so every case needs its own reset or the entries of the
    // one before would show up in its table.
    for (const LineCase &c : linecases) {
        SCOPED_TRACE(c.lines[0]);
        kit::dbgreset();
        CaptureStderr();
        for (const std::string &line : c.lines) command(line);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(table(), c.table);
    }
}

TEST_F(Commands, TableRepeatsAHeadingThatIsNoWord) {
    command("on f 1");
    command("off g");
    CaptureStdout();
    // The "T\n" heading of the other tests is written once, but this one is formatted and put in
    // front of the title and of each entry.
    kit::dbgtable("-%d-", 1);
    EXPECT_EQ(GetCapturedStdout(),
              "-1-Current Debugging Table\n-1-f on inherit detail=1 dtst=-2,-2\n"
              "-1-g off inherit detail=0 dtst=-2,-2\n");
}

TEST_F(Commands, MarkerAndCommandsAreCutFromTheArguments) {
    std::string dir = tempdir();
    std::string file = dir + "/cmds";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // start() reads it.
    std::ofstream(file) << "# trace the whole program\n\non main 1 # everything\non g 2\n";
    Args args({"p", "x", "-@", "on f 1", file, "5", "on h 1"});
    CaptureStdout();
    args.start();
    // The marker is word 2, so argc drops from 7 to 2 and slot 2 becomes the new null end. The
    // entry line still gives all seven words, with quotes around those that contain blanks.
    EXPECT_EQ(args.argc, 2);
    EXPECT_EQ(args.ptrs[2], nullptr);
    // The table has f from the argument, then main and g from the file, but no h: the words from
    // "5" on are cut without making an entry.
    kit::dbgtable("T\n");
    EXPECT_EQ(GetCapturedStdout(), "main(argc=7,argv<p x -@ \"on f 1\" " + file +
                                       " 5 \"on h 1\">){\nT\nCurrent Debugging Table\n"
                                       "f on inherit detail=1 dtst=-2,-2\n"
                                       "main on inherit detail=1 dtst=-2,-2\n"
                                       "g on inherit detail=2 dtst=-2,-2\n");
}

TEST_F(Commands, MarkerAloneTracesMainAtDetailOne) {
    Args args({"p", "-@", "-x"});
    CaptureStdout();
    // Here "-x" follows the marker, so it is cut as well and adds nothing to the table.
    args.start();
    EXPECT_EQ(args.argc, 1);
    EXPECT_TRUE(kit::dbgactive(1));
    EXPECT_FALSE(kit::dbgactive(2));
    kit::dbgtable("T\n");
    EXPECT_EQ(GetCapturedStdout(),
              "main(argc=3,argv<p -@ -x>){\nT\nCurrent Debugging Table\n"
              "main on inherit detail=1 dtst=-2,-2\n");
}

TEST_F(Commands, MainEntryTextIsWrittenAsItStands) {
    // The conversions in this word must come out as plain characters; used as a format they would
    // ask for arguments that don't exist.
    Args args({"p", "100%d %s", "-@"});
    CaptureStdout();
    args.start();
    EXPECT_EQ(GetCapturedStdout(), "main(argc=3,argv<p \"100%d %s\" -@>){\n");
}

TEST_F(Commands, MainEntryTextStopsEarlyForLongArguments) {
    // The first long word is written whole, while the second and the closing ">)" are left out and
    // the line ends in " {".
    std::string a(600, 'a'), b(600, 'b');
    Args args({"p", a, b, "-@"});
    CaptureStdout();
    args.start();
    EXPECT_EQ(GetCapturedStdout(), "main(argc=4,argv<p " + a + " {\n");
}

TEST_F(Commands, LongCommandFileLinesAreReadWhole) {
    std::string dir = tempdir();
    std::string file = dir + "/cmds";
    std::string preqs;
    // The names with their blanks come to 10*6 + 90*7 + 50*8 = 1090 characters, which is why the
    // table must be longer than 1000.
    for (int i = 0; i < 150; ++i) preqs += " name" + std::to_string(i);
    std::ofstream(file) << "on f 1" << preqs << " >" << dir << "/out\n";
    kit::initdbg2(file.c_str());
    std::string t = table();
    EXPECT_GT(t.size(), 1000u);
    // The last name and the file name stand at the very end of the line, so finding both shows
    // that nothing was cut off.
    EXPECT_NE(t.find(" name149] >" + dir + "/out\n"), std::string::npos) << t;
}

TEST_F(Commands, CommandForTheCurrentFunctionAppliesAtOnce) {
    Args args({"p", "-@", "on main 1"});
    CaptureStdout();
    args.start();
    kit::edbg("f()");
    command("on f * 3");  // printing at detail 3 from here on
    EXPECT_EQ(kit::dprintf(3, "deep\n"), 3);
    kit::rdbg("f");
    kit::edbg("g()");
    command("off g");  // takes effect at g's next entry
    EXPECT_EQ(kit::dprintf(1, "still on\n"), 1);
    kit::rdbg("g");
    // This second entry finds g switched off, so the expected trace has only one g(){ line.
    kit::edbg("g()");
    EXPECT_EQ(kit::dprintf(1, "now off\n"), 0);
    kit::rdbg("g");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(),
              "main(argc=3,argv<p -@ \"on main 1\">){\n|f(){\n||deep\n"
              "||return f }\n|g(){\n||still on\n||return g }\n|return main }\n");
}

TEST_F(Commands, SwitchingOnAnUnshownFunctionKeepsTheMargin) {
    Args args({"p", "-@", "on g 1"});
    CaptureStdout();
    args.start();
    // Only g has a command, so the entries of main and f are silent and add no margin. The return
    // of f must not take one away either: g(){ has to start at the left edge.
    kit::edbg("f()");
    command("on f 1");  // its entry line was never shown; its return is
    kit::dprintf(1, "in f\n");
    kit::rdbg("f");
    kit::edbg("g()");
    kit::dprintf(1, "in g\n");
    kit::rdbg("g");
    kit::rdbg("main");
    EXPECT_EQ(GetCapturedStdout(), "in f\nreturn f }\ng(){\n|in g\n|return g }\n");
}

TEST_F(Commands, ErrorsEndTheProgram) {
    // EXPECT_EXIT runs its statement in a child process, so the exit doesn't end the test run. The
    // message is a regular expression, hence the escaped stars.
    EXPECT_EXIT(
        {
            Args args({"p", "-@", "missing-command-file"});
            args.start();
        },
        testing::ExitedWithCode(1),
        "\\*\\*\\*error\\*\\*\\* unable to open <missing-command-file>\n");
    // A negative detail ends the program, unlike a bad prerequisite or a missing name, which only
    // warn.
    EXPECT_EXIT(command("on f -1"), testing::ExitedWithCode(1),
                "\\*\\*\\*error\\*\\*\\* f has detail -1 < 0!\n");
}

}  // namespace
