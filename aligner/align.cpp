// The alignment engine: reads one file into memory, measures the widest field
// of every column in a first pass and writes every line with its fields
// padded to their columns in a second pass, so that the separators line up.
// TeX's escapes (\&), the line end \\ and \hline rules are understood.
//
// A file is read whole into one buffer and its lines are trimmed and cut in
// place; pass 1 keeps what its field scan found for pass 2, and output goes
// through one fixed buffer handed on whole, so a table of a million rows
// costs a handful of allocations, not millions.  The buffers live for the
// whole run: a second file reuses the room (and the pages) of the first.

#include <algorithm>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "aligner/aligner.h"

namespace aligner {

using kit::is_white;
using kit::printable;

void unable_to_write() {
    kit::errmsg(kit::MSG_ERROR, "unable to write <%s%s%s>\n", kit::RVGREEN, "stdout", kit::GREEN);
    std::exit(1);
}

namespace {

/// Bytes asked of fread at a time when the input's size is not known; the
/// buffer doubles as the input grows.
constexpr size_t READ_CHUNK = size_t{1} << 18;
/// Size of the output buffer: small enough to stay in the cache while it is
/// filled, large enough that the stream gets few large writes.
constexpr size_t OUT_SIZE = size_t{1} << 17;

// ---------------------------------------------------------------- one file's table

/// Bytes kept readable (as NULs) after the input's terminator, so that the
/// separator scan reads whole words up to the last line's end.
constexpr size_t SLACK = 8;

/// A byte buffer that grows without zero-filling the room it makes: the
/// input is read straight into it, so every byte is written once.
class TextBuf {
public:
    char *data() { return buf_.get(); }
    const char *data() const { return buf_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    void clear() { size_ = 0; }
    /// Makes room for n bytes in all, keeping the ones held.
    void reserve(size_t n) {
        if (n <= cap_) return;
        auto fresh = std::make_unique_for_overwrite<char[]>(n);
        if (size_) std::memcpy(fresh.get(), buf_.get(), size_);
        buf_ = std::move(fresh);
        cap_ = n;
    }
    /// Counts n more bytes, written past size() by the caller, as held.
    void grow(size_t n) { size_ += n; }
    void push_back(char c) {
        reserve(size_ + 1);
        buf_[size_++] = c;
    }

private:
    std::unique_ptr<char[]> buf_;
    size_t size_ = 0;
    size_t cap_ = 0;
};

/// One input line: where its text (NUL-terminated) starts in Table::text and
/// its length after trimming and cutting.
struct Line {
    size_t off;
    size_t len;
};

/// Text cut out of a line by the immune range.
struct Immune {
    size_t line;  ///< index of the line it was cut from
    size_t at;    ///< offset in the line where it stood
    size_t off;   ///< where it starts in Table::immune_text
    size_t len;
};

/// Bits of Table::kind.
enum : unsigned char {
    ROW = 1,     ///< written as a row (it has a separator)
    WIDE = 2,    ///< holds bytes beyond ASCII, so widths are not byte counts
    CACHED = 4,  ///< its fields as pass 1 found them are in Table::fields
    MOVED = 8,   ///< its text lives in Table::moved (it grew when its tabs became blanks)
};

/// A field as pass 1's scan found it, kept so that pass 2 need not scan
/// again: the length of its text and where it ended, with the line-end mark.
struct ScannedField {
    uint16_t textlen;
    uint16_t seplen;  ///< from the field's start to its separator or NUL; TEXEND bit
};
constexpr uint16_t TEXEND = 0x8000;
/// Rows at least this long are scanned again instead (lengths must fit).
constexpr size_t CACHE_LIMIT = TEXEND;

/// The fields of the cached rows, in blocks that never move: growing costs
/// no copies and touches no more memory than the fields take.
class FieldStore {
public:
    /// Appends the n fields at f (one row's).
    void append(const ScannedField *f, size_t n) {
        while (n) {
            if (size_ == blocks_.size() * BLOCK) {
                blocks_.push_back(std::make_unique_for_overwrite<ScannedField[]>(BLOCK));
            }
            size_t at = size_ % BLOCK;
            size_t k = std::min(n, BLOCK - at);
            std::memcpy(blocks_[size_ / BLOCK].get() + at, f, k * sizeof *f);
            size_ += k, f += k, n -= k;
        }
    }
    void clear() { size_ = 0; }

    /// Hands out the fields in order, from the first.
    class Reader {
    public:
        explicit Reader(const FieldStore &store) : store_(store) {}
        const ScannedField &next() {
            if (at_ == end_) {
                at_ = store_.blocks_[block_++].get();
                end_ = at_ + BLOCK;
            }
            return *at_++;
        }

    private:
        const FieldStore &store_;
        size_t block_ = 0;
        const ScannedField *at_ = nullptr;
        const ScannedField *end_ = nullptr;
    };

private:
    static constexpr size_t BLOCK = size_t{1} << 16;
    std::vector<std::unique_ptr<ScannedField[]>> blocks_;
    size_t size_ = 0;
};

/// Everything one file's alignment needs; emptied for every file, its room kept.
struct Table {
    TextBuf text;                     ///< the whole input; lines are trimmed and cut in place
    std::vector<char> moved;          ///< lines that no longer fit in their place
    std::vector<Line> lines;          ///< every line, in input order
    std::vector<unsigned char> kind;  ///< per line: ROW, WIDE, CACHED, MOVED bits
    FieldStore fields;                ///< the fields of the CACHED rows, in order
    std::vector<Immune> immunes;      ///< cut texts, in line order
    std::string immune_text;          ///< the cut texts back to back
    std::vector<width_t> fieldsize;   ///< per column: the widest field's display width
    size_t fieldcnt = 0;              ///< the most fields any row has
    std::string leader;               ///< the first row's indentation, given to every row
    bool hasleader = false;

    /// Empties the table for the next file.
    void clear() {
        text.clear();
        moved.clear();
        lines.clear();
        kind.clear();
        fields.clear();
        immunes.clear();
        immune_text.clear();
        fieldsize.clear();
        fieldcnt = 0;
        leader.clear();
        hasleader = false;
    }
};

// ---------------------------------------------------------------- run-wide state

/// What the engine keeps for the whole run: one table and the buffers, so
/// that every file after the first finds them made.
struct State {
    Table table;                          ///< the table of the file being aligned
    std::vector<ScannedField> rowfields;  ///< the row being measured, before it joins Table::fields
    std::vector<char> nbuf;               ///< one field's text, copied by copy_text
    FILE *outfp = stdout;                 ///< where the output goes
    /// Output not yet handed to outfp: obuf_at is where the next byte goes.
    /// Made on first use and never zero-filled, since every byte handed on
    /// was written first.
    std::unique_ptr<char[]> obuf;
    char *obuf_at = nullptr;
    char *obuf_end = nullptr;
};

State state;

// ---------------------------------------------------------------- scanning and writing

/// First character of s that is not white space.
const char *skip_white(const char *s) {
    while (is_white(*s)) ++s;
    return s;
}

/// Nearest position at or before pos that is not white space, never before
/// start.
const char *back_white(const char *pos, const char *start) {
    while (pos > start && is_white(*pos)) --pos;
    return pos;
}

/// The separator scan itself: a member of the set is tested first, so a
/// backslash in the set separates; any other backslash escapes the
/// character after it (unless it ends the text).
[[gnu::always_inline]] inline const char *scan_sep(const char *s, const SepSet &sep) {
    for (;; ++s) {
        while (!sep.stop[static_cast<unsigned char>(*s)]) ++s;
        if (!*s || sep.is(*s)) return s;
        if (s[1]) ++s;
    }
}

/// First byte at or after s that is the lone separator, a backslash or a
/// NUL, eight bytes at a time while the bytes up to limit may be read.
inline const char *first_stop(const char *s, const char *limit, const SepSet &sep) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    const uint64_t sepbytes = ones * static_cast<unsigned char>(sep.lone);
    const uint64_t slashes = ones * static_cast<unsigned char>('\\');
    // High bit of every byte of x that is zero (and maybe of bytes above the
    // first such one, which the lowest set bit never names).
    auto zeros = [](uint64_t x) { return (x - ones) & ~x & highs; };
    for (; limit - s >= 8; s += 8) {
        uint64_t word;
        std::memcpy(&word, s, 8);
        uint64_t hits = zeros(word ^ sepbytes) | zeros(word ^ slashes) | zeros(word);
        if (hits) return s + std::countr_zero(hits) / 8;
    }
    while (!sep.stop[static_cast<unsigned char>(*s)]) ++s;
    return s;
}

/// scan_sep for a set of one separator other than the backslash, where the
/// bytes from s up to limit may be read (limit lies past the line's NUL).
inline const char *scan_lone_sep(const char *s, const char *limit, const SepSet &sep) {
    for (;; ++s) {
        s = first_stop(s, limit, sep);
        if (*s != '\\') return s;
        if (s[1]) ++s;
    }
}

/// texchr without its trace when no trace is asked for: the path every
/// field takes.  limit, when known, is where the readable bytes after s's
/// line end.
inline const char *find_sep(const char *s, const SepSet &sep, const char *limit = nullptr) {
    if (settings.trace_on) return texchr(s, sep);
    if (std::endian::native == std::endian::little && limit && sep.lone) {
        return scan_lone_sep(s, limit, sep);
    }
    return scan_sep(s, sep);
}

/// The field scan, inlined into the loops that run it for every field;
/// limit, when known, is where the readable bytes after b's line end.
[[gnu::always_inline]] inline Field scan_field(const char *b, const SepSet &sep,
                                               const char *limit = nullptr) {
    Field f;
    const char *e = find_sep(b, sep, limit);
    f.cursep = e;
    const char *send = e > b ? back_white(e - 1, b) : b;
    size_t n = static_cast<size_t>(send - b) + 1;
    if (*e) {
        f.snxt = skip_white(e + 1);
    } else {
        f.snxt = e;
        if (n >= 2 && send[0] == '\\' && send[-1] == '\\') {
            f.texend = true;
            n = n == 2 ? 0 : static_cast<size_t>(back_white(send - 2, b) - b) + 1;
        }
    }
    f.empty = e == b || n == 0;
    f.textlen = f.empty ? 0 : n;
    return f;
}

/// Writes n bytes to the output stream.  A write that fails (a full disk, a
/// closed pipe) ends the run: `alinor t.tex > new && mv new t.tex` must not
/// go on with half a table.
void put_stream(const char *s, size_t n) {
    if (std::fwrite(s, 1, n, state.outfp) != n) unable_to_write();
}

/// Hands the gathered output to the stream.
void flush_out() {
    if (state.obuf_at == state.obuf.get()) return;
    put_stream(state.obuf.get(), static_cast<size_t>(state.obuf_at - state.obuf.get()));
    state.obuf_at = state.obuf.get();
}

/// Makes the output buffer, once.
void open_out() {
    if (state.obuf) return;
    state.obuf = std::make_unique_for_overwrite<char[]>(OUT_SIZE);
    state.obuf_at = state.obuf.get();
    state.obuf_end = state.obuf_at + OUT_SIZE;
}

/// Bytes free in the output buffer.
size_t out_room() { return static_cast<size_t>(state.obuf_end - state.obuf_at); }

/// Appends n bytes to the output; text longer than the buffer goes to the
/// stream directly.
void out(const char *s, size_t n) {
    if (n > out_room()) {
        flush_out();
        if (n > OUT_SIZE) {
            put_stream(s, n);
            return;
        }
    }
    std::memcpy(state.obuf_at, s, n);
    state.obuf_at += n;
}

/// Appends n blanks to the output, a buffer's worth at a time.
void out_blanks(size_t n) {
    while (n > out_room()) {
        n -= out_room();
        std::memset(state.obuf_at, ' ', out_room());
        state.obuf_at = state.obuf_end;
        flush_out();
    }
    std::memset(state.obuf_at, ' ', n);
    state.obuf_at += n;
}

/// Appends one byte to the output.
void out_char(char c) {
    if (state.obuf_at == state.obuf_end) flush_out();
    *state.obuf_at++ = c;
}

/// Whether tracer calls are to be made; the output gathered so far goes out
/// first, so that trace lines and output stand in the order they were made.
bool tracing() {
    if (!settings.trace_on) return false;
    flush_out();
    return true;
}

/// A rule line: only \hline or \hline\hline after white space, while '&'
/// separates fields.
bool is_hline(const char *s, const SepSet &sep) {
    if (!sep.is('&')) return false;
    s = skip_white(s);
    if (*s != '\\') return false;
    return std::strcmp(s, "\\hline") == 0 || std::strcmp(s, "\\hline\\hline") == 0;
}

/// Whether any of the n bytes at s lies beyond ASCII.
bool has_wide(const char *s, size_t n) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {  // eight bytes at a time
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        acc |= word;
    }
    for (; i < n; ++i) acc |= static_cast<unsigned char>(s[i]);
    return (acc & 0x8080808080808080u) != 0;
}

/// Display width of n bytes; for ASCII text simply n.
width_t text_width(const char *s, size_t n, bool wide) {
    return wide ? display_width(s, n) : static_cast<width_t>(n);
}

/// Width of a measured field: display columns, and for the first field of a
/// line whose leading white space is kept, the column its text ends at.  Text
/// of zero width (combining marks only) still takes a column so that it lines
/// up with the blank an empty field is written as.
width_t field_width(const char *line, const char *b, const Field &f, bool wide) {
    if (f.empty) return 0;
    width_t w;
    if (settings.pflag && b == line) {
        size_t through = f.textlen;
        if (f.textlen == 1 && is_white(*b)) through = static_cast<size_t>(f.cursep - b);
        w = column_after(0, b, through, settings.tabspc);
    } else {
        w = text_width(b, f.textlen, wide);
    }
    return w > 0 ? w : 1;
}

// ---------------------------------------------------------------- pass 1

/// Reads everything from in onto the end of text, in large pieces; false on
/// a read error.
/// A size as the int that the out-of-memory messages print.
int clampint(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

bool read_all(FILE *in, TextBuf &text) {
    // A seekable input says how much text is coming: room for it at once,
    // with the terminator and the slack after it.
    long pos = std::ftell(in);
    if (pos >= 0 && std::fseek(in, 0, SEEK_END) == 0) {
        long end = std::ftell(in);
        std::fseek(in, pos, SEEK_SET);
        // (a directory claims an endless size: no room is made for that)
        if (end > pos && static_cast<size_t>(end - pos) < (size_t{1} << 62)) {
            const size_t want = static_cast<size_t>(end - pos) + 1 + SLACK;
            kit::AllocNote note("attempted to realloc to %d bytes\n", clampint(want));
            text.reserve(want);
        }
    }
    for (;;) {
        size_t have = text.size();
        size_t room = text.capacity() - have;
        if (room == 0) {
            const size_t want = have + std::max(have, READ_CHUNK);
            kit::AllocNote note("attempted to realloc to %d bytes\n", clampint(want));
            text.reserve(want);
            room = text.capacity() - have;
        }
        size_t got = std::fread(text.data() + have, 1, room, in);
        text.grow(got);
        if (got < room) return !std::ferror(in);
    }
}

/// Keeps nbuf twice as long as the longest line; only the traced path
/// copies fields into it.
void grow_nbuf(size_t len) {
    if (settings.trace_on && state.nbuf.size() < 2 * len + 2) state.nbuf.resize(2 * len + 2);
}

/// The text of line i.
const char *line_text(const Table &t, size_t i) {
    return ((t.kind[i] & MOVED) ? t.moved.data() : t.text.data()) + t.lines[i].off;
}

/// Cuts the immune columns out of line index (text s), when it reaches them.
void cut_immune(Table &t, size_t index, char *s) {
    Line &ln = t.lines[index];
    size_t first = static_cast<size_t>(settings.immunefirst);
    size_t last = settings.immunelast > 0 ? static_cast<size_t>(settings.immunelast) : ln.len;
    if (ln.len < last || ln.len < first || first > last) return;
    size_t cut = last - first + 1;
    t.immunes.push_back({index, first - 1, t.immune_text.size(), cut});
    t.immune_text.append(s + first - 1, cut);
    std::memmove(s + first - 1, s + last, ln.len - last + 1);
    ln.len -= cut;
    if (tracing())
        kit::dprintf(2, "immune<%s>\n", printable(t.immune_text.c_str() + t.immunes.back().off));
}

/// One more than the number of separators in s.
size_t count_fields(const char *s, const SepSet &sep) {
    size_t count = 1;
    for (const char *q = find_sep(s, sep); *q; q = find_sep(q + 1, sep)) ++count;
    return count;
}

/// Counts and measures the fields of s in one walk, widening t.fieldsize
/// to them when s is a row (it has a separator) and returning the count.
/// Only while no separator is white space: the walk then meets every
/// separator that count_fields counts, and measures as widen_fieldsize does.
/// With cache, every field of a row is also appended to t.fields.  The bytes
/// from s up to limit may be read.
size_t measure_fields(Table &t, const char *s, size_t len, const char *limit, const SepSet &sep,
                      bool wide, bool cache) {
    const char *b = settings.pflag ? s : skip_white(s);
    if (!*b) return 0;
    Field f = scan_field(b, sep, limit);
    if (!*f.cursep) return 1;  // one field and no separator: nothing is measured
    if (cache && state.rowfields.size() <= len)
        state.rowfields.resize(len + 1);  // a field takes a byte or more
    ScannedField *row = state.rowfields.data();
    size_t i = 0;
    for (;;) {
        if (i == t.fieldsize.size()) t.fieldsize.push_back(0);
        width_t w = field_width(s, b, f, wide);
        if (w > t.fieldsize[i]) t.fieldsize[i] = w;
        if (cache) {
            auto at = static_cast<uint16_t>(f.cursep - b);
            row[i] = {static_cast<uint16_t>(f.textlen),
                      static_cast<uint16_t>(f.texend ? at | TEXEND : at)};
        }
        ++i;
        b = f.snxt;
        if (!*b) break;
        f = scan_field(b, sep, limit);
    }
    if (cache) t.fields.append(row, i);
    return i + (*f.cursep ? 1 : 0);
}

/// Trailing white space off (a form feed stays); the new length.
size_t trimmed(const char *p, size_t n) {
    while (n && is_white(p[n - 1]) && p[n - 1] != '\f') --n;
    return n;
}

/// With pflag, leading white space becomes as many blanks as the columns it
/// covers: in place while it does not grow (no tab in it), else in moved.
/// Returns the line's text, trimmed and terminated.
char *place_line(Table &t, size_t index, char *p, size_t n) {
    Line &ln = t.lines[index];
    size_t w = 0;
    if (settings.pflag) {
        while (w < n && is_white(p[w])) ++w;
    }
    size_t cols = w ? static_cast<size_t>(column_after(0, p, w, settings.tabspc)) : 0;
    if (cols == w) {
        std::memset(p, ' ', w);
        ln.len = trimmed(p, n);
        p[ln.len] = '\0';
        return p;
    }
    t.kind[index] |= MOVED;
    ln.off = t.moved.size();
    t.moved.insert(t.moved.end(), cols, ' ');
    t.moved.insert(t.moved.end(), p + w, p + n);
    ln.len = trimmed(t.moved.data() + ln.off, cols + n - w);
    t.moved.resize(ln.off + ln.len);
    t.moved.push_back('\0');
    return t.moved.data() + ln.off;
}

/// Stores the line at p (n bytes, its newline left out; p[n] is free for the
/// terminator) and measures its fields.
void record(Table &t, const SepSet &sep, char *p, size_t n) {
    size_t index = t.lines.size();
    t.lines.push_back({static_cast<size_t>(p - t.text.data()), n});
    t.kind.push_back(0);
    char *s = place_line(t, index, p, n);
    size_t len = t.lines[index].len;
    grow_nbuf(len);
    if (tracing()) kit::dprintf(2, "line %zu<%s>\n", index + 1, printable(s));
    if (len == 0 || is_hline(s, sep)) return;

    if (settings.immunefirst > 0) cut_immune(t, index, s);

    len = t.lines[index].len;  // the immune cut may have shortened it
    bool wide = has_wide(s, len);
    bool quick = !settings.trace_on && !sep.haswhite;
    bool cache = quick && len < CACHE_LIMIT;
    // A line in place may be read to the end of the input's slack, a moved
    // one only up to its NUL.
    const char *limit =
        (t.kind.back() & MOVED) ? s + len + 1 : t.text.data() + t.text.size() + SLACK;
    size_t count =
        quick ? measure_fields(t, s, len, limit, sep, wide, cache) : count_fields(s, sep);
    if (count > t.fieldcnt) {
        t.fieldsize.resize(count, 0);
        t.fieldcnt = count;
    }
    if (count < 2) return;
    t.kind.back() |= static_cast<unsigned char>(ROW | (wide ? WIDE : 0) | (cache ? CACHED : 0));
    if (!quick) widen_fieldsize(s, t.fieldsize, t.fieldcnt, sep);

    if (t.hasleader || settings.pflag) return;
    const char *first = skip_white(s);
    if (find_sep(first, sep) == first) return;
    t.leader.assign(s, static_cast<size_t>(first - s));
    t.hasleader = true;
    if (tracing()) kit::dprintf(1, "leader<%s>\n", printable(t.leader.c_str()));
}

/// Pass 1 over the whole input; false when the input could not be read.
bool read_table(FILE *in, Table &t, const SepSet &sep) {
    if (!read_all(in, t.text)) return false;
    size_t size = t.text.size();
    t.text.reserve(size + 1 + SLACK);
    t.text.push_back('\0');  // room for the last line's terminator
    std::memset(t.text.data() + size + 1, 0, SLACK);
    char *begin = t.text.data();
    size_t nlines = 0;
    for (const char *q = begin;
         (q = static_cast<const char *>(std::memchr(q, '\n', size - (q - begin)))); ++q) {
        ++nlines;
    }
    t.lines.reserve(nlines + 1);
    t.kind.reserve(nlines + 1);
    char *p = begin;
    char *end = begin + size;
    while (p < end) {
        auto *nl = static_cast<char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        char *stop = nl ? nl : end;
        record(t, sep, p, static_cast<size_t>(stop - p));
        p = stop + 1;
    }
    return true;
}

// ---------------------------------------------------------------- pass 2

/// A short padding is written as a whole block of blanks, a copy of fixed
/// size, of which the bytes past the padding are overwritten next.
constexpr size_t BLANKS = 32;
constexpr char blanks[BLANKS + 1] = "                                ";

/// Writes text of display width tw padded with blanks to width columns.
void put_padded(const char *text, size_t n, width_t tw, width_t width, bool left) {
    size_t pad = width > tw ? static_cast<size_t>(width - tw) : 0;
    if (pad <= BLANKS && n + BLANKS <= out_room()) {  // the usual case: both in at once
        char *at = state.obuf_at;
        if (!left) std::memcpy(at, blanks, BLANKS), at += pad;
        std::memcpy(at, text, n);
        at += n;
        if (left) std::memcpy(at, blanks, BLANKS), at += pad;
        state.obuf_at = at;
        return;
    }
    if (!left) out_blanks(pad);
    out(text, n);
    if (left) out_blanks(pad);
}

/// The separator that ended a field, set off by blanks; a blank stands in
/// for it at the end of the line.
void put_sep(char c) {
    if (out_room() < 3) flush_out();
    state.obuf_at[0] = ' ';
    state.obuf_at[1] = c ? c : ' ';
    state.obuf_at[2] = ' ';
    state.obuf_at += 3;
}

/// A field with text, padded to its column.
void put_field(const char *s, size_t n, width_t width, bool wide) {
    width_t tw = text_width(s, n, wide);
    if (settings.trace_on) s = copy_text(state.nbuf.data(), s, n);
    put_padded(s, n, tw, width, settings.leftjustify);
}

/// The first field of a line whose leading white space is kept: the white
/// space is written again as tabs and blanks, the text padded to the rest of
/// the column.
void put_kept_field(const char *s, const Field &f, width_t width, const SepSet &sep) {
    size_t w = 0;
    while (is_white(s[w])) ++w;
    width_t blnkcol = column_after(0, s, w, settings.tabspc);
    width_t fsiz = width - blnkcol;
    for (width_t i = blnkcol / settings.tabspc; i > 0; --i) out_char('\t');
    out_blanks(static_cast<size_t>(blnkcol % settings.tabspc));
    const char *text = s + w;
    size_t n = f.textlen > w ? f.textlen - w : (*text ? 1 : 0);
    bool useblank = f.textlen <= w && sep.is(*text);
    if (settings.leftjustify ? fsiz <= 0 : fsiz == 0) {
        if (fsiz < 0) kit::errmsg(kit::MSG_WARNING, "alinor: bad fsiz=%" PRId64 "\n", fsiz);
        // No room is left for text that takes no columns (an escape
        // sequence, a combining mark): it is written unpadded, not dropped.
        if (!useblank && n)
            out(settings.trace_on ? copy_text(state.nbuf.data(), text, n) : text, n);
        return;
    }
    width_t target = fsiz < 0 ? -fsiz : fsiz;
    bool left = settings.leftjustify || fsiz < 0;
    if (useblank) {
        put_padded(" ", 1, 1, target, left);
        return;
    }
    width_t tw = column_after(blnkcol, text, n, settings.tabspc) - blnkcol;
    if (settings.trace_on) text = copy_text(state.nbuf.data(), text, n);
    put_padded(text, n, tw, target, left);
}

/// A line without separators (or a rule line): written as it was read, with
/// its immune text back where it was cut from.
void put_plain(const Table &t, const char *s, size_t len, const Immune *im) {
    if (!im) {
        out(s, len);
    } else {
        out(s, im->at);
        out(t.immune_text.data() + im->off, im->len);
        out(s + im->at, len - im->at);
    }
    out_char('\n');
}

/// The field that pass 1 found at b, where pass 2 now stands.
Field cached_field(const char *b, const ScannedField &sf) {
    Field f;
    f.textlen = sf.textlen;
    f.empty = sf.textlen == 0;
    f.texend = (sf.seplen & TEXEND) != 0;
    f.cursep = b + (sf.seplen & ~TEXEND);
    f.snxt = *f.cursep ? skip_white(f.cursep + 1) : f.cursep;
    return f;
}

/// A row: the leader, then every column padded, its separators lined up.
/// cache walks Table::fields when the row is cached.
void put_row(const Table &t, const SepSet &sep, const char *line, const Immune *im,
             unsigned char kind, FieldStore::Reader &cache) {
    bool wide = (kind & WIDE) != 0;
    bool cached = (kind & CACHED) != 0;
    if (!settings.pflag) out(t.leader.data(), t.leader.size());
    const char *s = line;
    bool doubleslash = false;
    for (size_t i = 0; i < t.fieldcnt; ++i) {
        if (im && static_cast<size_t>(s - line) >= im->at) {
            out(t.immune_text.data() + im->off, im->len);
            im = nullptr;
        }
        Field f;
        if (*s) {
            if (!settings.pflag) s = skip_white(s);
            f = cached ? cached_field(s, cache.next()) : scan_field(s, sep);
            doubleslash = doubleslash || f.texend;
        } else {
            // Past the row's last field: nothing ends here but the line, even
            // when the last field ended at a separator.
            f.cursep = f.snxt = s;
        }
        width_t width = t.fieldsize[i];
        bool last = i == t.fieldcnt - 1;
        // Without fill a row ends after its last field; a separator that ends
        // a field counts as more to come, so that a row ending at separators
        // keeps every one of them, each in its column.
        bool more = settings.fillmode || *f.snxt || *f.cursep;
        if (f.empty) {
            if (more) put_padded(" ", 1, 1, width, settings.leftjustify);
        } else if (settings.pflag && s == line) {
            put_kept_field(s, f, width, sep);
        } else {
            put_field(s, f.textlen, width, wide);
        }
        if (!last && more) put_sep(*f.cursep);
        if (settings.fillmode ? last && doubleslash : f.texend) out(" \\\\", 3);
        s = f.snxt;
    }
    if (im) out(t.immune_text.data() + im->off, im->len);
    out_char('\n');
}

/// Pass 2: every line in order, its immune text and cached fields with it.
void print_table(const Table &t, const SepSet &sep) {
    size_t next_immune = 0;
    FieldStore::Reader cache(t.fields);
    for (size_t i = 0; i < t.lines.size(); ++i) {
        const Line &ln = t.lines[i];
        const char *s = line_text(t, i);
        const Immune *im = nullptr;
        if (next_immune < t.immunes.size() && t.immunes[next_immune].line == i) {
            im = &t.immunes[next_immune++];
        }
        if (t.kind[i] & ROW) {
            put_row(t, sep, s, im, t.kind[i], cache);
        } else {
            put_plain(t, s, ln.len, im);
        }
    }
}

/// Lists the column widths between the passes when alinor is traced.
void trace_widths(const Table &t) {
    if (!tracing() || !kit::dbgactive(1)) return;
    kit::dprintf(1, "fieldcnt=%zu\n", t.fieldcnt);
    for (size_t i = 0; i < t.fieldcnt; ++i) {
        kit::dprintf(1, "fieldsize[%zu]=%" PRId64 "\n", i, t.fieldsize[i]);
    }
}

/// Both passes; false (nothing written) when the input could not be read.
bool align(FILE *in, FILE *to) {
    SepSet sep(settings.texsep);
    state.outfp = to;
    kit::AllocNote note("alinor String");
    try {
        open_out();
        Table &t = state.table;
        t.clear();
        if (!read_table(in, t, sep)) return false;
        trace_widths(t);
        print_table(t, sep);
    } catch (const std::bad_alloc &) {
        kit::outofmem(nullptr, "%s\n", "alinor String");
    }
    flush_out();
    if (std::fflush(to) != 0 || std::ferror(to)) unable_to_write();
    return true;
}

}  // namespace

// ---------------------------------------------------------------- public pieces

SepSet::SepSet(const std::string &chars) : text(chars) {
    stop['\0'] = stop['\\'] = true;
    for (char c : chars) {
        if (c == '\0' || member[static_cast<unsigned char>(c)]) continue;
        member[static_cast<unsigned char>(c)] = true;
        stop[static_cast<unsigned char>(c)] = true;
        haswhite = haswhite || is_white(c);
    }
    if (chars.size() == 1 && chars[0] != '\\') lone = chars[0];
}

const char *texchr(const char *s, const SepSet &sep) {
    bool tr = tracing();
    if (tr) kit::edbg("texchr(str<%s>,sep<%s>)", printable(s), printable(sep.text.c_str()));
    const char *p = scan_sep(s, sep);
    if (tr) kit::rdbg("texchr <%s>", printable(p));
    return p;
}

char *copy_text(char *dest, const char *src, size_t n) {
    bool tr = tracing();
    if (tr) {
        kit::edbg("Strncpy(%ss1,s2<%s>,nbytes=%d)", "", kit::printablen(src, static_cast<int>(n)),
                  static_cast<int>(n));
    }
    if (n) std::memcpy(dest, src, n);
    dest[n] = '\0';
    if (tr) kit::rdbg("Strncpy <%s>", printable(dest));
    return dest;
}

Field field_scan(const char *b, const SepSet &sep) { return scan_field(b, sep); }

void widen_fieldsize(const char *line, std::vector<width_t> &fieldsize, size_t fieldcnt,
                     const SepSet &sep) {
    bool tr = tracing();
    if (tr)
        kit::edbg("UpdateFieldCnt(buf<%s>,fieldsize[],fieldcnt=%zu)", printable(line), fieldcnt);
    const char *b = settings.pflag ? line : skip_white(line);
    for (size_t i = 0; *b; ++i) {
        if (i >= fieldcnt || i >= fieldsize.size()) {
            kit::errmsg(kit::MSG_ERROR,
                        "UpdateFieldCnt: [ifield=%zu] >= [fieldcnt=%zu]: bnxt<%s>\n", i, fieldcnt,
                        printable(b));
            break;
        }
        Field f = scan_field(b, sep);
        width_t w = field_width(line, b, f, true);
        width_t &size = fieldsize[i];
        if (w > size) size = w;
        if (tracing()) {
            kit::dprintf(2, "field %zu: width %" PRId64 ", column %" PRId64 "\n", i, w, size);
        }
        b = f.snxt;
    }
    if (tr) kit::rdbg("UpdateFieldCnt");
}

void align_stream(FILE *in, FILE *out) { align(in, out); }

void alinor(char *name) {
    bool tr = tracing();
    if (tr) kit::edbg("alinor(filename<%s>)", printable(name));
    bool isstdin = std::strcmp(name, "stdin") == 0;
    FILE *fp = isstdin ? stdin : std::fopen(name, "r");
    bool ok = fp && align(fp, stdout);
    if (!ok) {
        kit::errmsg(kit::MSG_WARNING, "unable to open <%s%s%s> for reading\n", kit::YELLOW, name,
                    kit::GREEN);
    }
    if (fp && !isstdin) std::fclose(fp);
    if (tr) kit::rdbg("alinor");
}

}  // namespace aligner
