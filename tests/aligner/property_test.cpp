// Generated tables, thousands of them: whatever the settings, aligning only
// moves white space around, and the separators of the rows stand in one
// display column each.  The same tables also run through the traced path
// (every tracer call made, all of them switched off), which must write the
// same bytes as the plain one.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "aligner/aligner.h"
#include "tests/aligner/align_text.h"

using namespace aligner;

namespace {

/// Cell pieces: words, escaped ampersands, a line break inside a cell is
/// not allowed, so only inline text; accented, combining and wide letters.
const char *const pieces[] = {
    "a",         "bb",     "ccc",      "x1",       "12.5",         "$x$",
    "\\&",       "\\&\\&", "\xC3\xA9", "\xC3\xBC", "\xE4\xB8\xAD", "\xE6\x96\x87\xE5\xAD\x97",
    "e\xCC\x81", "q r",
};

/// Display columns of the code points the pieces use, independent of the
/// program's own tables.
const std::map<char32_t, int> known_widths = {
    {0xE9, 1}, {0xFC, 1}, {0x4E2D, 2}, {0x6587, 2}, {0x5B57, 2}, {0x301, 0},
};

std::string cell(std::mt19937 &rng) {
    std::string c;
    int n = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < n; ++i) c += pieces[rng() % std::size(pieces)];
    return c;
}

std::string white(std::mt19937 &rng, bool tabs) {
    static const char *const blanks[] = {"", " ", "  ", "\t", " \t ", "\t\t"};
    return blanks[rng() % (tabs ? 6 : 3)];
}

std::string table(std::mt19937 &rng) {
    static const char *const seps[] = {"&", " & ", "  &", "& ", " &  "};
    std::string t;
    int lines = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int l = 0; l < lines; ++l) {
        switch (rng() % 10) {
            case 0:
                t += white(rng, true) + "\\hline\n";
                continue;
            case 1:
                t += "\\hline\\hline\n";
                continue;
            case 2:
                t += white(rng, true) + "\n";
                continue;
            case 3:
                t += white(rng, true) + "no separator " + cell(rng) + "\n";
                continue;
            default:
                break;
        }
        std::string row = white(rng, true);
        int cells = std::uniform_int_distribution<int>(1, 5)(rng);
        for (int c = 0; c < cells; ++c) {
            if (c) row += seps[rng() % std::size(seps)];
            row += cell(rng);
        }
        if (rng() % 2) row += seps[rng() % std::size(seps)];  // a row may end at a separator
        if (rng() % 2) row += white(rng, false) + "\\\\";
        t += row + white(rng, false) + "\n";
    }
    return t;
}

std::string squeeze(const std::string &s) {
    std::string r;
    for (char c : s) {
        if (!std::isspace(static_cast<unsigned char>(c))) r += c;
    }
    return r;
}

/// Display columns of the unescaped separators of one output line.
std::vector<int> separator_columns(const std::string &line, int tab) {
    std::vector<int> cols;
    int col = 0;
    for (size_t i = 0; i < line.size();) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c == '\\' && i + 1 < line.size()) {
            col += 1;
            ++i;
            c = static_cast<unsigned char>(line[i]);
            if (c < 0x80) {
                col += 1;
                ++i;
                continue;
            }
        }
        if (c == '&') {
            cols.push_back(col++);
            ++i;
        } else if (c == '\t') {
            col = (col / tab + 1) * tab;
            ++i;
        } else if (c < 0x80) {
            ++col, ++i;
        } else {
            size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            char32_t cp = c & (0x3F >> (len - 1));
            for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (line[i + k] & 0x3F);
            col += known_widths.at(cp);
            i += len;
        }
    }
    return cols;
}

/// The traced path with every function off, for comparison.
std::string run_traced(const std::string &text) {
    static bool started = [] {
        static char prog[] = "alinor", marker[] = "-@", off[] = "off main";
        static char *argv[] = {prog, marker, off, nullptr};
        int argc = 3;
        kit::initdbg(&argc, argv);
        return true;
    }();
    (void)started;
    settings.trace_on = true;
    std::string r = align_text(text);
    settings.trace_on = false;
    return r;
}

}  // namespace

TEST(AlignProperty, OnlyWhiteSpaceMovesAndSeparatorsLineUp) {
    int checked_rows = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        std::mt19937 rng(seed);
        settings = Settings{};
        settings.fillmode = static_cast<int>(rng() % 2);
        settings.leftjustify = static_cast<int>(rng() % 2);
        settings.pflag = rng() % 3 == 0;
        settings.tabspc = std::uniform_int_distribution<int>(1, 8)(rng);

        std::string in = table(rng);
        std::string out = align_text(in);
        SCOPED_TRACE("seed " + std::to_string(seed) + " fill " + std::to_string(settings.fillmode) +
                     " left " + std::to_string(settings.leftjustify) + " p " +
                     std::to_string(settings.pflag) + " tab " + std::to_string(settings.tabspc) +
                     "\n" + in + "----\n" + out);
        ASSERT_EQ(squeeze(out), squeeze(in));

        std::vector<int> where;  // the column of the k-th separator, from the first row with one
        size_t start = 0;
        while (start < out.size()) {
            size_t nl = out.find('\n', start);
            ASSERT_NE(nl, std::string::npos) << "every line ends with a newline";
            std::vector<int> cols =
                separator_columns(out.substr(start, nl - start), settings.tabspc);
            for (size_t k = 0; k < cols.size(); ++k) {
                if (k == where.size()) where.push_back(cols[k]);
                ASSERT_EQ(cols[k], where[k]) << "separator " << k;
            }
            checked_rows += !cols.empty();
            start = nl + 1;
        }
        ASSERT_EQ(run_traced(in), out);
    }
    EXPECT_GT(checked_rows, 5000);  // the generator does make rows
    settings = Settings{};
}
