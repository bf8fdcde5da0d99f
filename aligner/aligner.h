// alinor's shared state: the settings the option callback sets and the engine
// reads, the engine's pieces (separator scan, field scan, line reader,
// measuring and printing) and the display widths of UTF-8 text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/support.h"

namespace aligner {

/// Display widths and columns: a field may be wider than an int can count.
using width_t = std::int64_t;

// ---------------------------------------------------------------- settings (options.cpp)

/// alinor's settings: the option letters and TABSPC set them, the engine reads them.
struct Settings {
    std::string texsep = "&";  ///< -s, -S: every character of it separates two fields
    int fillmode = 1;          ///< -f: 1 writes the missing ending fields of short rows as blanks
    int leftjustify = 1;       ///< -r: 0 right-justifies the fields
    int pflag = 0;             ///< -p: keep each line's leading white space (as tabs and blanks)
    int tabspc = 8;            ///< TABSPC, -t: tab width for -p; at least 1
    int immunefirst = -1;      ///< -c: first immune column, from 1; 0 or less: no range
    int immunelast = -1;       ///< -c: last immune column, from 1; 0: to the end of the line
    /// True when the command line carries the debug marker; every tracer call of
    /// the program is made only then, so a plain run pays nothing for them.
    bool trace_on = false;
};

/// The settings of this run.
extern Settings settings;

/// The whole program: tracer, colour file, defaults, TABSPC, getarg.
int alinor_main(int argc, char **argv);
/// The option callback handed to getarg.
int dooption(char **cursor, char **argv);
/// The usage-text table shown for ? and --help.
extern const char *const usage[];

// ---------------------------------------------------------------- engine (align.cpp)

/// A separator set: its text and a membership table for fast scanning.
struct SepSet {
    std::string text;                ///< the separator characters as given
    std::array<bool, 256> member{};  ///< which bytes separate fields
    std::array<bool, 256>
        stop{};             ///< the members, the backslash and the NUL: where a scan looks closer
    bool haswhite = false;  ///< some separator is white space
    char lone = '\0';       ///< the only separator, when it is one and not the backslash
    explicit SepSet(const std::string &chars);
    /// Whether c separates fields (the NUL never does).
    bool is(char c) const { return member[static_cast<unsigned char>(c)]; }
};

/// First unescaped separator of s, or its terminating NUL.
const char *texchr(const char *s, const SepSet &sep);

/// Copies n characters of src into dest and terminates it; returns dest.
/// The trace and its commands call it Strncpy.
char *copy_text(char *dest, const char *src, size_t n);

/// What the field scan finds for a field that starts at b.
struct Field {
    size_t textlen = 0;            ///< characters of text from b; 0 when empty
    bool empty = true;             ///< no text (also for a separator or the end at b)
    bool texend = false;           ///< a line-ending \\ was taken off this field
    const char *cursep = nullptr;  ///< the separator that ends the field, or the NUL
    const char *snxt = nullptr;    ///< where the next field starts
};

/// Finds the end, the text and the next start of the field that starts at b.
Field field_scan(const char *b, const SepSet &sep);

/// Widens fieldsize to the widths of line's fields (display columns).  The
/// trace, its commands and its error message call it UpdateFieldCnt.
void widen_fieldsize(const char *line, std::vector<width_t> &fieldsize, size_t fieldcnt,
                     const SepSet &sep);

/// Aligns everything readable from in as one table and writes it to out.
void align_stream(FILE *in, FILE *out);

/// The per-file callback: aligns one file ("stdin": standard input) onto
/// standard output; a file that cannot be opened draws a warning.
void alinor(char *name);
/// Reports "unable to write <stdout>" at the error level, which ends the
/// run with status 1.
[[noreturn]] void unable_to_write();

// ---------------------------------------------------------------- display widths
// (display_width.cpp)

/// Display columns of one code point: 0 for combining marks, 2 for East
/// Asian wide and fullwidth characters, 1 otherwise.
int codepoint_width(char32_t cp);

/// Length of the valid UTF-8 sequence at s (at most n bytes) and its code
/// point; 0 when the byte at s starts no valid sequence.
size_t utf8_decode(const char *s, size_t n, char32_t *cp);

/// Display columns of n bytes: valid UTF-8 by code point, any other byte 1.
width_t display_width(const char *s, size_t n);

/// Column reached after writing n bytes from column col: tabs move to the
/// next multiple of tab, an escape sequence (ESC up to a letter) takes no
/// room, everything else takes its display width; columns stop at the
/// largest width_t.
width_t column_after(width_t col, const char *s, size_t n, int tab);

}  // namespace aligner
