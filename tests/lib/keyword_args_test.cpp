// Value conversion by code, and the keyword pass inside getarg: assignments,
// positional values, "+|" and the prompt for what is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/support.h"

namespace {

// Code 15 calls a function given as the destination. A plain function pointer carries no data, so
// take leaves its argument here.
std::string called_with;
void take(char *s) { called_with = s; }

/// The value a destination holds, rendered by the type its code stores.
std::string render(int code, const void *d) {
    char out[64];
    // Each case must read the type that ga_translate stores for the code, since d itself carries
    // none. Codes 1 and 16 store a single byte, shown as a number: "xyz" under code 1 gives 120,
    // the character code of x. Codes 6 and 14 store text and reach the default.
    switch (code) {
        case 0:
        case 5:
        case 7:
            std::snprintf(out, sizeof out, "%d", *static_cast<const int *>(d));
            break;
        case 1:
        case 16:
            std::snprintf(out, sizeof out, "%d", *static_cast<const unsigned char *>(d));
            break;
        case 2:
            std::snprintf(out, sizeof out, "%g", *static_cast<const double *>(d));
            break;
        case 3:
            std::snprintf(out, sizeof out, "%g", *static_cast<const float *>(d));
            break;
        case 4:
        case 11:
        case 17:
            std::snprintf(out, sizeof out, "%u", *static_cast<const unsigned *>(d));
            break;
        case 8:
            std::snprintf(out, sizeof out, "%ld", *static_cast<const long *>(d));
            break;
        case 9:
        case 10:
        case 18:
            std::snprintf(out, sizeof out, "%lu", *static_cast<const unsigned long *>(d));
            break;
        case 12:
        case 13:
        case 19:
            std::snprintf(out, sizeof out, "%u", *static_cast<const unsigned short *>(d));
            break;
        default:
            return std::string(static_cast<const char *>(d));
    }
    return out;
}

TEST(Translate, CodesStoreByTheirFormat) {
    // Codes 4, 9, 12 and 16 read hexadecimal, 10, 11 and 13 octal: "fffff" is 16^5 - 1 = 1048575,
    // and "777" is 7*64 + 7*8 + 7 = 511. "1ff" under code 16 is also 511, of which a single byte
    // keeps 255. Code 6 stores the whole text, while 14 stops at the blank.
    struct Case {
        int code;
        const char *src;
        const char *stored;
    } cases[] = {
        {0, "42", "42"},
        {0, "12abc", "12"},
        {0, "-3", "-3"},
        {1, "xyz", "120"},
        {2, "2.5", "2.5"},
        {2, "-.5", "-0.5"},
        {3, "+1.25", "1.25"},
        {4, "0x1f", "31"},
        {4, "ff", "255"},
        {5, "+7", "7"},
        {6, "two words", "two words"},
        {7, "9", "9"},
        {8, "-123456789", "-123456789"},
        {9, "fffff", "1048575"},
        {10, "777", "511"},
        {11, "17", "15"},
        {12, "ffff", "65535"},
        {13, "777", "511"},
        {14, "first second", "first"},
        {16, "1ff", "255"},
        {16, "41", "65"},
        {17, "4000000000", "4000000000"},
        {18, "12", "12"},
        {19, "65535", "65535"},
    };
    for (const Case &c : cases) {
        alignas(double) char dest[64] = {};
        EXPECT_EQ(kit::ga_translate(dest, c.code, c.src), 0) << c.code << " " << c.src;
        EXPECT_EQ(render(c.code, dest), c.stored) << c.code << " " << c.src;
    }
    called_with.clear();
    EXPECT_EQ(kit::ga_translate(reinterpret_cast<void *>(take), 15, "hello there"), 0);
    EXPECT_EQ(called_with, "hello there");
}

TEST(Translate, FailedChecksWarnAndStoreNothing) {
    // A sign that suits a decimal code is refused elsewhere: code 0 takes "-3" above, but 11
    // refuses "-7" and 16 refuses "-1". In the last case the control byte 1 appears in the warning
    // as ^A.
    struct Case {
        int code;
        const char *src;
        const char *warning;
    } cases[] = {
        {0, "abc", "ga_translate: src<abc> not decimal\n"},
        {17, ".5", "ga_translate: src<.5> not decimal\n"},
        {11, "-7", "ga_translate: src<-7> not octal\n"},
        {10, "8", "ga_translate: src<8> not octal\n"},
        {4, "g1", "ga_translate: src<g1> not hexadecimal\n"},
        {16, "-1", "ga_translate: src<-1> not hexadecimal\n"},
        {2, "e5", "ga_translate: src<e5> not floating-point\n"},
        {3, "\x01x", "ga_translate: src<^Ax> not floating-point\n"},
    };
    for (const Case &c : cases) {
        alignas(double) char dest[16];
        // The fill is not 0, because a zero stored by mistake would not show against zeroed bytes.
        std::memset(dest, 0x5a, sizeof dest);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kit::ga_translate(dest, c.code, c.src), 1) << c.code << " " << c.src;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("***warning*** ") + c.warning);
        for (char b : dest) EXPECT_EQ(b, 0x5a) << c.code << " " << c.src;
    }
}

// Runs getarg with a table of two int entries a and b (code 0) over words.
struct KeywordRun {
    int a = -1;
    int b = -1;
    std::vector<std::string> files;
    std::vector<int> skip;
};

// The file callback gets nothing but the name, so run_keywords points this at its own list before
// it calls getarg.
std::vector<std::string> *files_seen;
void perfile(char *name) { files_seen->push_back(name); }

// words comes by value because argv points into these strings, which must be writable and live
// until getarg returns. For three words argv holds five pointers, the program name and the closing
// null included, and the count passed is 4.
KeywordRun run_keywords(std::vector<std::string> words) {
    KeywordRun r;
    kit::ga_keyword keys[] = {{&r.a, 0, nullptr, "a"}, {&r.b, 0, nullptr, "b"}};
    std::vector<char *> argv{const_cast<char *>("prog")};
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    files_seen = &r.files;
    kit::ga_dofiles = 1;
    kit::getarg(static_cast<int>(argv.size()) - 1, argv.data(), 2, keys, nullptr, nullptr, nullptr,
                perfile, 0, nullptr);
    // ga_skip has one entry for each word after the program name, 1 where the keyword pass used
    // the word up.
    r.skip.assign(kit::ga_skip, kit::ga_skip + words.size());
    return r;
}

TEST(Keywords, AssignmentsThenPositionalValues) {
    KeywordRun r = run_keywords({"b=2", "5", "f.c"});
    // b already has its value from "b=2", so the positional 5 goes to a.
    EXPECT_EQ(r.a, 5);
    EXPECT_EQ(r.b, 2);
    EXPECT_EQ(r.files, (std::vector<std::string>{"f.c"}));
    EXPECT_EQ(r.skip, (std::vector<int>{1, 1, 0}));

    // A failed assignment leaves its word to the positional pass, which
    // fails too, so it ends up a file name.
    r = run_keywords({"a=x", "7", "8", "g"});
    EXPECT_EQ(r.a, 7);
    EXPECT_EQ(r.b, 8);
    EXPECT_EQ(r.files, (std::vector<std::string>{"a=x", "g"}));
}

/// In a child: answers the prompt from a file and exits 0 when the run
/// over "5 +| f.c" gave a=5, the answer b=9, and left f.c to the walk.
void bar_then_prompt() {
    char path[] = "/tmp/ga_kw_XXXXXX";
    int fd = mkstemp(path);
    // Status 2 means the setup failed and 3 a wrong result, so a failing run tells the two apart.
    if (fd < 0 || write(fd, "9\n", 2) != 2) std::exit(2);
    close(fd);
    if (!std::freopen(path, "r", stdin)) std::exit(2);
    // The open stream keeps the file readable once its name is gone, so this has to come after
    // freopen and leaves nothing in /tmp.
    unlink(path);
    // "+|" counts as used though it gives no value, and f.c after it is not tried for b.
    KeywordRun r = run_keywords({"5", "+|", "f.c"});
    bool ok = r.a == 5 && r.b == 9 && r.files == std::vector<std::string>{"f.c"} &&
              r.skip == std::vector<int>{1, 1, 0};
    std::exit(ok ? 0 : 3);
}

TEST(KeywordsDeath, BarEndsPositionalValuesAndPromptsForTheRest) {
    // The anchored pattern also fixes that the prompt goes to standard error and that nothing else
    // is written there.
    EXPECT_EXIT(bar_then_prompt(), testing::ExitedWithCode(0), "^Enter b: $");
}

}  // namespace
