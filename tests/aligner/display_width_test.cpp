#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "aligner/aligner.h"

using namespace aligner;

namespace {

width_t width(const std::string &s) { return display_width(s.data(), s.size()); }

}  // namespace

TEST(DisplayWidth, CountsColumnsNotBytes) {
    struct Case {
        const char *text;
        int columns;
    } cases[] = {
        {"", 0},
        {"plain ascii", 11},
        {"caf\xC3\xA9", 4},               // precomposed e acute: 2 bytes, 1 column
        {"e\xCC\x81", 1},                 // e and a combining acute
        {"\xE4\xB8\xAD\xE6\x96\x87", 4},  // two CJK ideographs
        {"\xEF\xBC\xA1", 2},              // fullwidth A
        {"\xED\x95\x9C", 2},              // a Hangul syllable
        {"\xF0\x9F\x98\x80", 2},          // an emoji
        {"\xE2\x80\x8B", 0},              // zero width space
        {"\xC3\xBC\xC3\x9F", 2},          // u umlaut, sharp s
        {"\xFF", 1},                      // never valid
        {"a\xC3", 2},                     // sequence cut short
        {"\xC0\x80", 2},                  // overlong NUL: two bad bytes
        {"\xED\xA0\x80", 3},              // a surrogate: three bad bytes
        {"\xF4\x90\x80\x80", 4},          // beyond U+10FFFF
        {"\xE4\xB8", 2},                  // a wide character cut short
    };
    for (const Case &c : cases) EXPECT_EQ(width(c.text), c.columns) << c.text;
}

TEST(DisplayWidth, DecodeGivesLengthAndCodePoint) {
    char32_t cp = 0;
    EXPECT_EQ(utf8_decode("\xE2\x82\xAC!", 4, &cp), 3u);  // euro sign
    EXPECT_EQ(cp, U'\u20AC');
    EXPECT_EQ(utf8_decode("\xE2\x82\xAC", 2, &cp), 0u);  // stops at the count given
    EXPECT_EQ(utf8_decode("\x80", 1, &cp), 0u);          // a lone continuation byte
}

TEST(DisplayWidth, CodepointTableEdges) {
    EXPECT_EQ(codepoint_width(U'A'), 1);
    EXPECT_EQ(codepoint_width(0x0300), 0);  // first combining mark
    EXPECT_EQ(codepoint_width(0x036F), 0);
    EXPECT_EQ(codepoint_width(0x0370), 1);
    EXPECT_EQ(codepoint_width(0x10FF), 1);
    EXPECT_EQ(codepoint_width(0x1100), 2);  // Hangul jamo start wide
    EXPECT_EQ(codepoint_width(0x3099), 0);  // combining kana mark inside a wide block
    EXPECT_EQ(codepoint_width(0x30A2), 2);
    EXPECT_EQ(codepoint_width(0xFF61), 1);  // halfwidth katakana
    EXPECT_EQ(codepoint_width(0x20000), 2);
    EXPECT_EQ(codepoint_width(0xE0100), 0);
}

TEST(DisplayWidth, ColumnAfterTabsEscapesAndWideText) {
    const std::string ab_tab_c = "ab\tc";
    EXPECT_EQ(column_after(0, ab_tab_c.data(), ab_tab_c.size(), 8), 9);
    EXPECT_EQ(column_after(0, ab_tab_c.data(), ab_tab_c.size(), 3), 4);
    EXPECT_EQ(column_after(5, "\t", 1, 4), 8);
    const std::string colour = "\x1b[31mx\x1b[0m";
    EXPECT_EQ(column_after(0, colour.data(), colour.size(), 8), 1);
    const std::string open = "ab\x1b[3";  // never closed by a letter
    EXPECT_EQ(column_after(0, open.data(), open.size(), 8), 2);
    const std::string wide =
        "\xE4\xB8\xAD"
        "x";
    EXPECT_EQ(column_after(1, wide.data(), wide.size(), 8), 4);
}

// Columns go on past INT_MAX (a huge tab width, a cell of gigabytes) and
// stop at the largest width_t instead of wrapping round to a negative number.
TEST(DisplayWidth, ColumnAfterGoesPastIntAndStopsAtTheTop) {
    constexpr int half = INT_MAX / 2;
    constexpr width_t top = std::numeric_limits<width_t>::max();
    constexpr width_t far = width_t{1} << 40;
    EXPECT_EQ(column_after(0, "\t\t\t", 3, half), 3 * width_t{half});
    EXPECT_EQ(column_after(far, "x\xE4\xB8\xAD\t", 5, 8), far + 8);
    EXPECT_EQ(column_after(top - 1, "x\xE4\xB8\xAD", 4, 8), top);
    EXPECT_EQ(column_after(top - 1, "\t", 1, INT_MAX), top);
    EXPECT_EQ(column_after(top, "\t\t", 2, 8), top);
}

// A field longer than an int counts: its width is its length, on the pure
// ASCII path and on the one that decodes.  Its bytes are untouched anonymous
// pages (NULs, a column each), so it costs address space, not memory.
TEST(DisplayWidth, FieldBeyondTwoGigabytes) {
    constexpr size_t n = (size_t{1} << 31) + 10;
    void *map = mmap(nullptr, n, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *s = static_cast<char *>(map);
    std::memcpy(s + n - 2, "\xC3\xA9", 2);  // an e acute ends it: one column, two bytes
    EXPECT_EQ(display_width(s, n - 2), static_cast<width_t>(n - 2));
    EXPECT_EQ(display_width(s, n), static_cast<width_t>(n - 1));
    munmap(map, n);
}
