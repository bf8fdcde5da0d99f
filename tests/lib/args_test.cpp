// The argument engine in-process: the option scan protocol, '+' words, the
// help words, the record of names, the usage table and wildcard expansion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/support.h"

namespace {

// Everything the callbacks saw, as space-separated events.
std::string events;

// One space goes between events and none before the first, so a test can compare the whole
// sequence with a single literal.
void note(const std::string &e) {
    if (!events.empty()) events += ' ';
    events += e;
}

// t takes the next word, v the rest of its word, d the digits after it,
// k three words (more than remain in the tests), n clears ga_dofiles.
int option(char **cursor, char **argv) {
    // The cursor stands on the option letter itself, so `*cursor + 1` is the rest of the word.
    char letter = **cursor;
    switch (letter) {
        case 't':
            note(std::string("o:t(") + (argv[1] ? argv[1] : "null") + ")");
            // One following word is consumed per call, and the counts add up: in "-tt 1 2 f" both
            // calls see "1", yet "1" and "2" are both gone and only f is left as a name.
            return 1;
        case 'v':
            note(std::string("o:v=") + (*cursor + 1));
            // A negative result ends the word: "-avbc" gives v=bc and no events for b and c.
            return -1;
        case 'd': {
            // The loop leaves the cursor on the last digit, not past it, because the scan steps on
            // by itself after a 0: "-d12x" notes d12 and then x.
            std::string digits;
            while ((*cursor)[1] >= '0' && (*cursor)[1] <= '9') digits += *++*cursor;
            note("o:d" + digits);
            return 0;
        }
        case 'k':
            note("o:k");
            return 3;
        case 'n':
            kit::ga_dofiles = 0;
            note("o:n");
            return 0;
        default:
            note(std::string("o:") + letter);
            return 0;
    }
}

// Where "i" falls in the events shows the order: after the '-' options, before the names and the
// '+' options.
void init(int, kit::ga_keyword *) { note("i"); }

void perfile(char *name) { note(std::string("f:") + name); }

const char *const usage[] = {"use it\n", "", ""};

// An option table for ga_dispatch: t takes the next word, v the rest of its
// word; long words and letters without an entry are noted.
int table_t(char **, char **argv) {
    note(std::string("t(") + (argv[1] ? argv[1] : "null") + ")");
    return 1;
}
int table_v(char **cursor, char **) {
    // When v is the last letter this reads the terminator, so the event is "v=" with nothing after
    // it.
    note(std::string("v=") + (*cursor + 1));
    return -1;
}
int table_long(const char *word) {
    note(std::string("long:") + word);
    return -1;
}
void table_unknown(char letter) { note(std::string("unknown:") + letter); }
constexpr kit::ga_option option_table[] = {{'t', table_t}, {'v', table_v}};

int dispatch(char **cursor, char **argv) {
    return kit::ga_dispatch(option_table, cursor, argv, table_long, table_unknown);
}

/// Runs getarg over the words (no prompt, no wildcards) and returns events.
std::string run(std::vector<std::string> words, const char *const *table = nullptr,
                kit::ga_optfn callback = option) {
    // The pointers lead into `words`, a by-value parameter, so the strings are writable and
    // outlive the call to getarg.
    std::vector<char *> argv{const_cast<char *>("prog")};
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    events.clear();
    // Option n clears this global, so it is set again here; otherwise a later run would hand out
    // no names.
    kit::ga_dofiles = 1;
    // The count leaves out the closing null pointer but includes the program name.
    kit::getarg(static_cast<int>(argv.size()) - 1, argv.data(), 0, nullptr, table, callback, init,
                perfile, 0, nullptr);
    return events;
}

TEST(Getarg, OptionScanProtocol) {
    struct Case {
        std::vector<std::string> words;
        const char *events;
    } cases[] = {
        {{"-abc"}, "o:a o:b o:c i f:stdin"},
        {{"-avbc", "x"}, "o:a o:v=bc i f:x"},
        {{"-t", "4", "f.tex"}, "o:t(4) i f:f.tex"},
        {{"-tt", "1", "2", "f"}, "o:t(1) o:t(1) i f:f"},
        {{"-d12x", "f"}, "o:d12 o:x i f:f"},
        {{"-k", "a"}, "o:k i f:stdin"},
        {{"-5", "-.5", "-", "+", "+3"}, "i f:-5 f:-.5 f:stdin f:+ f:+3"},
        {{"f1", "-x", "f2"}, "o:x i f:f1 f:f2"},
        {{"f1", "+x", "f2"}, "i f:f1 o:x f:f2"},
        {{"+t", "v", "f"}, "i o:t(v) f:f"},
        {{"+x", "+y"}, "i f:stdin"},
        {{"-n", "f"}, "o:n i"},
        {{"--help", "x"}, "o:- o:h o:e o:l o:p i f:x"},
        {{"?", "x"}, "i f:? f:x"},
        {{}, "i f:stdin"},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const std::string &w : c.words) label += w + ' ';
        // The usage table is passed, yet "--help x" and "? x" print no help: with a second word
        // present they are scanned as options and names.
        EXPECT_EQ(run(c.words, usage), c.events) << "words: " << label;
    }
}

TEST(Getarg, DispatchThroughOptionTable) {
    struct Case {
        std::vector<std::string> words;
        const char *events;
    } cases[] = {
        {{"-tq", "x", "f"}, "t(x) unknown:q i f:f"},  // an unknown letter takes only itself
        {{"-qv12", "f"}, "unknown:q v=12 i f:f"},
        {{"--tv", "f"}, "long:--tv i f:f"},  // none of a long word's letters is an option
        {{"--", "f"}, "long:-- i f:f"},
        {{"-t-v"}, "t(null) unknown:- v= i f:stdin"},  // only a word's second '-' starts one
        {{"+v3", "f"}, "i v=3 f:f"},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const std::string &w : c.words) label += w + ' ';
        EXPECT_EQ(run(c.words, nullptr, dispatch), c.events) << "words: " << label;
    }
}

TEST(Getarg, SkipMarksConsumedWords) {
    run({"-t", "4", "f", "+x", "g"});
    // Entry 0 stands for the first word after the program name; an option and the words it takes
    // are marked 1, names 0.
    EXPECT_EQ(std::vector<int>(kit::ga_skip, kit::ga_skip + 5), (std::vector<int>{1, 1, 0, 1, 0}));
    // k asks for three words where two remain, and the marks stop at the last word.
    run({"f", "-k", "a", "b"});
    EXPECT_EQ(std::vector<int>(kit::ga_skip, kit::ga_skip + 4), (std::vector<int>{0, 1, 1, 1}));
}

TEST(Getarg, RecordBecomesGetargv) {
    run({"-", "b.c"});
    ASSERT_EQ(kit::ga_getargc, 2);
    // A lone "-" is recorded under the name stdin, and the record starts with the first name, not
    // the program.
    EXPECT_STREQ(kit::ga_getargv[0], "stdin");
    EXPECT_STREQ(kit::ga_getargv[1], "b.c");
    // A run that hands out no name leaves ga_getargv as it was.
    char **before = kit::ga_getargv;
    run({"-n"});
    EXPECT_EQ(kit::ga_getargc, 0);
    EXPECT_EQ(kit::ga_getargv, before);
}

TEST(Getarg, NoCallbacksStillScans) {
    std::vector<char *> argv{const_cast<char *>("prog"), const_cast<char *>("f"), nullptr};
    events.clear();
    kit::getarg(2, argv.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(events, "");
    EXPECT_EQ(kit::ga_getargc, 0);
}

TEST(GetargDeath, HelpWordsShowUsageAndExit) {
    for (const char *word : {"?", "--help"}) {
        // The statement runs in a child process, so clearing the pager variables there leaves this
        // process's environment alone. The empty pattern accepts whatever stderr holds.
        EXPECT_EXIT(
            {
                unsetenv("GAPAGER");
                unsetenv("PAGER");
                run({word}, usage);
            },
            testing::ExitedWithCode(0), "")
            << word;
    }
}

TEST(Usage, TableEndsAtTwoEmptyEntries) {
    unsetenv("GAPAGER");
    unsetenv("PAGER");
    // The single empty entry between a and b prints nothing and does not end the table; the pair
    // after "c\n" does, so "never" stays unprinted.
    const char *const table[] = {"a", "", "b", kit::CREF_GREEN, "c\n", "", "", "never"};
    const char *saved_green = kit::GREEN;
    int saved_flag = kit::colorflag;
    kit::GREEN = "<G>";
    kit::colorflag = 0;
    testing::internal::CaptureStdout();
    kit::ga_usage(table, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc\n");
    // The colour entry follows the flag and the current value of GREEN: nothing at 0, "<G>" at 1.
    kit::colorflag = 1;
    testing::internal::CaptureStdout();
    kit::ga_usage(table, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ab<G>c\n");
    kit::GREEN = saved_green;
    kit::colorflag = saved_flag;
}

TEST(Wildcard, MatchesLastComponentSortedWithoutHidden) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/ga_wild_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    for (const char *f : {"b.c", "a.c", "ab.c", ".h.c", "A.C", "x.h"}) {
        std::ofstream(dir + "/" + f) << "";
    }
    // A directory matches like a file, so d.c is expected among the results.
    ASSERT_EQ(mkdir((dir + "/d.c").c_str(), 0700), 0);
    std::string longname(150, 'n');
    std::ofstream(dir + "/" + longname) << "";

    struct Case {
        std::string pattern;
        std::string events;
    } cases[] = {
        {"/*.c", "f:@/a.c f:@/ab.c f:@/b.c f:@/d.c"},
        {"/?.c", "f:@/a.c f:@/b.c f:@/d.c"},
        {"/a*", "f:@/a.c f:@/ab.c"},
        {"/*b*", "f:@/ab.c f:@/b.c"},
        {"/*.C", "f:@/A.C"},
        {"/n*", "f:@/" + longname},
        {"/nomatch*.q", ""},
        {"/plain.c", "f:@/plain.c"},
    };
    for (const Case &c : cases) {
        events.clear();
        kit::ga_wildcard(perfile, (dir + c.pattern).c_str());
        std::string want;
        // The directory name is known only at run time, so '@' stands for it in the expected
        // events.
        for (char ch : c.events) want += ch == '@' ? dir : std::string(1, ch);
        EXPECT_EQ(events, want) << c.pattern;
    }
    // The result is the one-based place of the first wildcard, here the '?' after "ab", which
    // leaves 0 free to mean none.
    EXPECT_EQ(kit::ga_haswild("ab?c*"), 3);
    EXPECT_EQ(kit::ga_haswild("abc"), 0);
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
