/*
 * Checks string helpers against tables of inputs with expected text or offsets: rendering of
 * unprintable bytes, white space, scanning, tokens, screen columns and reading lines. Several
 * helpers return a buffer from a small ring, so a result lasts only for a few further calls; the
 * tests fix the ring sizes by comparing addresses. Some tests change library globals (MAGENTA,
 * GREEN, tabshift) and set them again at the end, because later tests in the same process share
 * them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "lib/support.h"

using namespace kit;

TEST(Printable, RendersControlsAndHighBytes) {
    struct Case {
        const char *in;
        const char *out;
    };
    // A control character becomes ^ and the character 64 higher, so tab (9) gives ^I; bytes from
    // 128 up become ~ and the decimal value, so \xC8 gives ~200. 0x1F and 0x7F pass through
    // unchanged. The literal with \x7f is split because a hex escape would otherwise swallow the b
    // as another digit.
    const Case cases[] = {
        {"\tA\xC8\x1F", "^IA~200\x1F"},
        {"\x01\n\x1b\x1e", "^A^J^[^^"},
        {"a\x7f"
         "b",
         "a\x7f"
         "b"},
        {"\xE9t\xFF", "~233t~255"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_STREQ(printable(c.in), c.out) << c.out;
    EXPECT_STREQ(printable(nullptr), "null");
    // These addresses cannot be read, so they have to be recognised by value before any
    // dereference.
    EXPECT_STREQ(printable(reinterpret_cast<const char *>(1)), "bad-ptr");
    EXPECT_STREQ(printable(reinterpret_cast<const char *>(-1)), "bad-ptr");
}

TEST(Printable, RingOfFiveAndLongStrings) {
    char *first = printable("one");
    char *others[4];
    for (char *&p : others) p = printable("x");
    for (char *p : others) EXPECT_NE(p, first);
    EXPECT_STREQ(first, "one");
    // Five results are valid at once; the sixth call gets the first buffer back.
    EXPECT_EQ(printable("six"), first);

    std::string plain(1000, 'w');
    EXPECT_EQ(printable(plain.c_str()), plain);
    std::string controls(700, '\x02');
    std::string rendered;
    // Each control character takes two places, so the buffer must grow for the 1400 characters of
    // output, not for the 700 of input.
    for (int i = 0; i < 700; ++i) rendered += "^B";
    EXPECT_EQ(printable(controls.c_str()), rendered);
    // A grown buffer keeps rendering short strings correctly.
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(printable("ok"), "ok");
}

TEST(Printablechar, RendersOneCharacter) {
    struct Case {
        int c;
        const char *out;
    };
    // Here a control character is a backslash and the character 64 higher: 10 gives \J. 0xE9 and
    // -23 give the same text, so a char may be passed whether or not it was sign-extended.
    const Case cases[] = {{0, "\\@"},     {1, "\\A"},     {10, "\\J"},     {27, "\\["},
                          {31, "\\_"},    {' ', " "},     {'a', "a"},      {126, "~"},
                          {127, "\\x7f"}, {200, "\\xc8"}, {0xE9, "\\xe9"}, {-23, "\\xe9"}};
    for (const Case &c : cases) EXPECT_STREQ(printablechar(c.c), c.out) << c.c;
    char *first = printablechar('a');
    for (int i = 0; i < 4; ++i) EXPECT_NE(printablechar('b'), first);
    EXPECT_STREQ(first, "a");
    EXPECT_EQ(printablechar('c'), first);
}

TEST(WhiteSpace, IsWhiteIsIsspaceOfTheCLocale) {
    // The scanners that called isspace now call is_white: the same answer
    // for every byte, in the locale the programs never leave.
    for (int c = 0; c < 256; ++c) {
        // isspace gets the int, which stays within 0 to 255 as it requires. It may return any
        // nonzero value, hence the comparison with 0.
        EXPECT_EQ(kit::is_white(static_cast<char>(c)), std::isspace(c) != 0) << c;
    }
}

TEST(WhiteSpace, TrimrightSkipwhiteSkipwhiteback) {
    struct Trim {
        const char *in;
        const char *out;
    };
    // Trimming stops at a form feed, so "abc\f \n" keeps it, although skipwhite below steps over
    // \f and \v as well.
    const Trim trims[] = {{"abc \t\n", "abc"}, {"abc\f \n", "abc\f"},    {"   ", ""}, {"", ""},
                          {"a b", "a b"},      {"\r\v x \r\n", "\r\v x"}};
    for (const Trim &t : trims) {
        std::string s = t.in;
        trimright(s.data());
        EXPECT_STREQ(s.c_str(), t.out);
    }

    const char blanks[] = "   ";
    EXPECT_EQ(skipwhite(blanks), blanks + 3);
    const char lead[] = " \t\n\v\f\rx ";
    EXPECT_EQ(skipwhite(lead), lead + 6);
    EXPECT_EQ(skipwhite("x"), std::string("x"));

    const char text[] = "ab \t\n";
    EXPECT_EQ(skipwhiteback(text + 4, text), text + 1);
    EXPECT_EQ(skipwhiteback(text + 1, text), text + 1);
    const char allwhite[] = "  \t ";
    // With nothing but white space the result is the start of the text, itself a blank, so a
    // caller cannot assume it points at a visible character.
    EXPECT_EQ(skipwhiteback(allwhite + 3, allwhite), allwhite);
    EXPECT_EQ(skipwhiteback(allwhite, allwhite), allwhite);
}

TEST(Findany, FirstCharacterOfTheSet) {
    const char s[] = "name(arg,x)";
    // The earliest match in the text wins, not the first in the set: ( at 4 comes before the comma
    // at 8.
    EXPECT_EQ(findany(s, ",("), s + 4);
    EXPECT_EQ(findany(s, ")"), s + 10);
    EXPECT_EQ(findany(s, "qz"), nullptr);
    EXPECT_EQ(findany(s, ""), nullptr);
    EXPECT_EQ(findany("", "a"), nullptr);
}

TEST(Stpnxt, StepsOverWhatTheConversionsRead) {
    struct Case {
        const char *in;
        const char *fmt;
        int end;  // offset of the returned position
    };
    // In "  one  two" %s skips two blanks and reads to 5, then %b skips blanks to 7. A conversion
    // that fails still skips leading blanks: "  abc" with %d gives 2. Width and precision do not
    // limit the reading, so %5.2s takes all of abc. Only a lower-case 0x counts as a prefix, so
    // 0X1F ends after the 0.
    const Case cases[] = {
        {"  one  two", "%s%b", 7},
        {"42x", "%d%b", 2},
        {"abc", "%d", 0},
        {"  abc", "%d", 2},
        {"word", "%s%b", 4},
        {"abc", "%b", 0},
        {"-17 rest", "%d%b", 4},
        {"a b", "%s %s%b", 3},
        {"  -12.5e+3 z", "%f%b", 11},
        {"3.25E7", "%g", 4},
        {"1e", "%e", 2},
        {"0x1Fg", "%x", 4},
        {"0X1F", "%x", 1},
        {"0778", "%o", 3},
        {"+9", "%u", 2},
        {"a,b", "%c,%c", 3},
        {"a;b", "%c,%c", 1},
        {" x", "%c", 1},
        {"100%", "%d%%", 4},
        {"12 x", "%d%%", 3},
        {"abc def", "%5.2s%b", 4},
        {"123 x", "%-ld%b", 4},
        {"abc", "%hs", 3},
        {"abc", "%c%c%c%c", 3},
        {"ab", "", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(stpnxt(c.in, c.fmt), c.in + c.end) << '"' << c.in << "\" with " << c.fmt;
    }
    EXPECT_EQ(stpnxt(static_cast<const char *>(nullptr), "%s"), nullptr);
}

TEST(Stpnxt, UnknownConversionWarnsAndEndsTheScan) {
    MAGENTA = "[M]";
    GREEN = "[G]";
    const char in[] = "12 x";
    ::testing::internal::CaptureStderr();
    const char *r1 = stpnxt(in, "%d%q");
    const char *r2 = stpnxt(in, "%*d");
    std::string out = ::testing::internal::GetCapturedStderr();
    MAGENTA = GREEN = "";
    // The scan stops where the unknown code is met: behind 12 in the first call, at the start in
    // the second.
    EXPECT_EQ(r1, in + 2);
    EXPECT_EQ(r2, in);
    EXPECT_EQ(out,
              "***warning*** unknown stpnxt code <[M]q[G]>\n"
              "***warning*** unknown stpnxt code <[M]*[G]>\n");
}

TEST(Fmtbuf, GrowsAndKeepsItsRing) {
    std::string big(3000, 'z');
    EXPECT_EQ(fmtbuf("<%s>", big.c_str()), "<" + big + ">");

    char *a = fmtbuf("%d", 1);
    const char *none = nullptr;
    // A null format hands back the latest result without taking a new buffer.
    EXPECT_EQ(fmtbuf(none), a);
    char *b = fmtbuf("%d", 2);
    char *c = fmtbuf("%d", 3);
    char *d = fmtbuf("%s %s", "pager", "usage.tmp");
    EXPECT_TRUE(a != b && b != c && c != d && a != c && a != d && b != d);
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(d, "pager usage.tmp");
    EXPECT_EQ(fmtbuf(none), d);
    // The null format did not move the ring: the fifth call reuses a.
    EXPECT_EQ(fmtbuf("%d", 5), a);
}

TEST(Nexttoken, SplitsWithoutTouchingTheSource) {
    char tok[16];
    const char src[] = "name(arg";
    EXPECT_EQ(nexttoken(src, tok, sizeof tok, "("), src + 4);
    EXPECT_STREQ(tok, "name");
    // A null source continues from the position kept by the previous call. The end returned here
    // is the terminating NUL at offset 8; only the next call reports that no token is left.
    EXPECT_EQ(nexttoken(nullptr, tok, sizeof tok, "("), src + 8);
    EXPECT_STREQ(tok, "arg");
    EXPECT_EQ(nexttoken(nullptr, tok, sizeof tok, "("), nullptr);
    EXPECT_STREQ(tok, "");
    EXPECT_EQ(nexttoken(nullptr, tok, sizeof tok, "("), nullptr);

    // A token longer than the buffer is cut; the rest comes next.
    char small[4];
    const char letters[] = "abcdef";
    // Four bytes hold three characters and the NUL, so the token is cut at offset 3 and the scan
    // resumes there, not at the next separator.
    EXPECT_EQ(nexttoken(letters, small, sizeof small, " "), letters + 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(nexttoken(nullptr, small, sizeof small, " "), letters + 6);
    EXPECT_STREQ(small, "def");

    // Only separators, and a null separator set, leave nothing to continue.
    EXPECT_EQ(nexttoken(",,;", tok, sizeof tok, ",;"), nullptr);
    nexttoken("a b", tok, sizeof tok, " ");
    EXPECT_EQ(nexttoken(nullptr, tok, sizeof tok, nullptr), nullptr);
    // Valid separators do not bring back the b that was still unread, since the call with the null
    // set dropped the position.
    EXPECT_EQ(nexttoken(nullptr, tok, sizeof tok, " "), nullptr);
}

TEST(Strcolumn, TabsAndEscapeSequences) {
    struct Case {
        int tab;
        int col;
        const char *s;
        int out;
    };
    // A tab moves to the next multiple of tabshift: "ab\tc" goes from 2 to 8 and ends at 9, and a
    // tab at column 8 goes to 16. Escape sequences take no columns, even one cut off at the end of
    // the string.
    const Case cases[] = {
        {8, 0, "ab\tc", 9},    {8, 0, "\x1b[31mab\x1b[0m", 2},
        {8, 0, "ab\x1b[3", 2}, {8, 3, "", 3},
        {8, 5, nullptr, 5},    {8, 7, "\t", 8},
        {8, 8, "\t", 16},      {4, 0, "a\tb", 5},
        {1, 2, "\t\t", 4},
    };
    for (const Case &c : cases) {
        tabshift = c.tab;
        EXPECT_EQ(strcolumn(c.col, c.s), c.out) << (c.s ? printable(c.s) : "null");
    }
    tabshift = 8;
}

TEST(Printablen, CountedBuffersWithNulBytes) {
    // The length decides where the text ends, so the NUL is rendered as ^@ and B still follows.
    EXPECT_STREQ(printablen("A\0B", 3), "A^@B");
    EXPECT_STREQ(printablen("\t\x7f\xC8\x1e\x1f", 5), "^I\x7f~200^^\x1f");
    EXPECT_STREQ(printablen(nullptr, 5), "");
    EXPECT_STREQ(printablen("xyz", 0), "");
    std::string high(600, '\xFF');
    std::string rendered;
    for (int i = 0; i < 600; ++i) rendered += "~255";
    EXPECT_EQ(printablen(high.data(), 600), rendered);
    char *first = printablen("a", 1);
    for (int i = 0; i < 3; ++i) EXPECT_NE(printablen("b", 1), first);
    // This ring has four buffers, one fewer than that of printable: the fifth call reuses the
    // first.
    EXPECT_EQ(printablen("c", 1), first);
}

TEST(Rdline, SkipsCommentsAndEmptyLines) {
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // An unescaped # starts a comment, while \# stands for a plain #. Blanks before the comment
    // are dropped, so the fourth line gives "a # b". The last line has no newline and must still
    // be returned.
    std::fputs("# note\n\n   \t\na \\# b # c\n#\\# all comment\np\\#q\\#r#s\nx\\#", fp);
    std::rewind(fp);
    char buf[64];
    const char *expected[] = {"a # b", "p#q#r", "x#"};
    for (const char *e : expected) {
        ASSERT_EQ(rdline(buf, sizeof buf, fp), buf);
        EXPECT_STREQ(buf, e);
    }
    EXPECT_EQ(rdline(buf, sizeof buf, fp), nullptr);
    std::fclose(fp);
}
