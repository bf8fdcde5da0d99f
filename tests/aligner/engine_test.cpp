#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "aligner/aligner.h"
#include "tests/aligner/align_text.h"

using namespace aligner;

namespace {

/// Puts the settings back to their defaults around every test.
class Engine : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
    void TearDown() override { settings = Settings{}; }
};

/// What an output stream was given, without its blanks: every other byte
/// with its offset, and the count of all bytes.
struct Marks {
    uint64_t bytes = 0;
    std::vector<std::pair<uint64_t, char>> marks;
};

/// The write function of a stream into Marks: runs of blanks are compared
/// a block at a time, so that gigabytes of padding pass quickly.
ssize_t mark_write(void *cookie, const char *buf, size_t n) {
    static const std::string blanks(size_t{1} << 16, ' ');
    auto &m = *static_cast<Marks *>(cookie);
    for (size_t at = 0; at < n; at += blanks.size()) {
        const size_t k = std::min(n - at, blanks.size());
        if (std::memcmp(buf + at, blanks.data(), k) == 0) continue;
        for (size_t i = at; i < at + k; ++i) {
            if (buf[i] != ' ') m.marks.emplace_back(m.bytes + i, buf[i]);
        }
    }
    m.bytes += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

TEST_F(Engine, TexchrStopsAtUnescapedSeparators) {
    struct Case {
        const char *text;
        const char *seps;
        size_t at;  // offset of the result; strlen(text) for none
    } cases[] = {
        {"a & b", "&", 2},   {"a \\& b & c", "&", 7},  // the escaped one is text
        {"a\\\\&b", "&", 3},                           // an escaped backslash escapes nothing more
        {"ab\\", "&", 3},                              // a backslash at the end escapes nothing
        {"x\\y", "\\", 1},                             // a backslash that is a separator separates
        {"a|b&c", "&|", 1},  {"a&b", "", 3},           // an empty set has no separator
    };
    for (const Case &c : cases) {
        SepSet sep(c.seps);
        EXPECT_EQ(static_cast<size_t>(texchr(c.text, sep) - c.text), c.at) << c.text;
    }
}

TEST_F(Engine, FieldScanFindsTextEndAndNextStart) {
    struct Case {
        const char *b;
        size_t textlen;
        bool empty;
        bool texend;
        char cursep;
        const char *next;
    } cases[] = {
        {"a  & b", 1, false, false, '&', "b"},
        {"bb \\\\", 2, false, true, '\0', ""},  // the TeX line end comes off
        {"x\\\\", 1, false, true, '\0', ""},
        {"\\\\", 0, true, true, '\0', ""},       // nothing but the line end
        {"& x", 0, true, false, '&', "x"},       // starts at a separator
        {"a\\", 2, false, false, '\0', ""},      // one backslash is text
        {"a\\ & b", 2, false, false, '&', "b"},  // white space before & is not text
        {"c", 1, false, false, '\0', ""},
    };
    SepSet sep("&");
    for (const Case &c : cases) {
        Field f = field_scan(c.b, sep);
        EXPECT_EQ(f.textlen, c.textlen) << c.b;
        EXPECT_EQ(f.empty, c.empty) << c.b;
        EXPECT_EQ(f.texend, c.texend) << c.b;
        EXPECT_EQ(*f.cursep, c.cursep) << c.b;
        EXPECT_STREQ(f.snxt, c.next) << c.b;
    }
}

TEST_F(Engine, WidenFieldsizeMeasuresDisplayWidths) {
    SepSet sep("&");
    std::vector<width_t> sizes(3, 0);
    widen_fieldsize("  ab & \xE4\xB8\xAD & ", sizes, 3, sep);  // nothing measured after the last &
    EXPECT_EQ(sizes, (std::vector<width_t>{2, 2, 0}));
    widen_fieldsize("a & x\xCC\x81yz & \\\\", sizes, 3, sep);
    EXPECT_EQ(sizes, (std::vector<width_t>{2, 3, 0}));
    settings.pflag = 1;  // the kept indentation counts into the first field
    widen_fieldsize("    a & b", sizes, 3, sep);
    EXPECT_EQ(sizes, (std::vector<width_t>{5, 3, 0}));
    widen_fieldsize("      & b", sizes, 3, sep);  // only white space: through its last blank
    EXPECT_EQ(sizes, (std::vector<width_t>{6, 3, 0}));
}

TEST_F(Engine, WidenFieldsizeRefusesMoreFieldsThanCounted) {
    SepSet sep("&");
    std::vector<width_t> sizes(1, 0);
    EXPECT_EXIT(widen_fieldsize("a & b", sizes, 1, sep), ::testing::ExitedWithCode(1),
                "UpdateFieldCnt: \\[ifield=1\\] >= \\[fieldcnt=1\\]: bnxt<b>");
}

TEST_F(Engine, KeptIndentationAndJustification) {
    struct Case {
        int right;
        const char *in;
        const char *out;
    } cases[] = {
        // a first field of white space only is written as its blanks and a blank
        {0, "   & x\nabcde & y\n", "      & x\nabcde & y\n"},
        {1, "  a & b\nxyzw & c\n", "   a & b\nxyzw & c\n"},
        // a tab beyond the column: the text after it is padded to the rest
        {0, "\t\tq & r\nx & y\n", "\t\tq & r\nx                 & y\n"},
    };
    settings.pflag = 1;
    for (const Case &c : cases) {
        settings.leftjustify = !c.right;
        EXPECT_EQ(align_text(c.in), c.out) << c.in;
    }
}

TEST_F(Engine, BlankSeparatorsCountEveryBlankButFieldsSkipThem) {
    settings.texsep.assign(1, ' ');
    // "a  b" counts three fields (two blanks), while its field walk meets two:
    // the widths come from the walk, the number of columns from the count.
    EXPECT_EQ(align_text("a  b\nccc d e\n"), "a     b    \nccc   d   e\n");
}

// A column wider than an int counts: with -p the first field's width is the
// column its tabs reach, so three tabs of a huge tab width make a column of
// over three billion, and the short row below is padded to all of it.
TEST_F(Engine, PadsAColumnWiderThanAnInt) {
    settings.pflag = 1;
    settings.tabspc = INT_MAX / 2;
    const uint64_t column = 3 * uint64_t{INT_MAX / 2} + 1;  // after x, three tabs and y
    std::string text = "x\t\t\ty & a\nb & c\n";
    FILE *in = fmemopen(text.data(), text.size(), "r");
    Marks sink;
    FILE *out = fopencookie(&sink, "w", {nullptr, mark_write, nullptr, nullptr});
    ASSERT_TRUE(in && out);
    align_stream(in, out);
    std::fclose(in);
    std::fclose(out);
    const std::vector<std::pair<uint64_t, char>> expect = {
        {0, 'x'},           {1, '\t'},           {2, '\t'}, {3, '\t'}, {4, 'y'}, {6, '&'},
        {8, 'a'},           {9, '\n'},           // row 1 as it was
        {10, 'b'},          {11 + column, '&'},  // row 2: b padded to the column
        {13 + column, 'c'}, {14 + column, '\n'},
    };
    EXPECT_EQ(sink.marks, expect);
    EXPECT_EQ(sink.bytes, 15 + column);
}
