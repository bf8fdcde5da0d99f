// The alignment engine: measures the widest field of every column in a first
// pass over a file and writes every line with its fields padded to their
// columns in a second pass, so that the separators line up.  TeX's escapes
// (\&), the line end \\ and \hline rules are understood.
//
// A regular file is mapped, anything else is read whole into one buffer;
// both passes walk that text line by line and work every line out again
// from it, so that the memory a table takes beyond its text does not grow
// with its rows.  The text is never written to: a line that must change (its
// leading white space made blanks, its immune columns cut) is copied first.
// Output goes through one fixed buffer handed on whole.  The buffers live
// for the whole run: a second file reuses the room (and the pages) of the
// first.

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
/// Bytes the scans look at in one step, where that many may be read.
constexpr size_t BLOCK = 16;
/// Room read ahead of a seekable input's size beyond one byte.
constexpr size_t SLACK = 8;

// ---------------------------------------------------------------- one file's table

/// A byte buffer that grows without zero-filling the room it makes: the
/// input is read straight into it, so every byte is written once.
class TextBuf {
public:
    char *data() { return buf_.get(); }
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

private:
    std::unique_ptr<char[]> buf_;
    size_t size_ = 0;
    size_t cap_ = 0;
};

/// One line as both passes see it, worked out from the input's text.
struct Line {
    const char *s = nullptr;      ///< its text: placed, trimmed and cut
    size_t len = 0;               ///< bytes of text (a NUL among them ends the fields)
    const char *end = nullptr;    ///< where the fields end: the first NUL, else s + len
    const char *limit = nullptr;  ///< how far from s bytes may be read a block at a time
    bool wide = false;            ///< holds bytes beyond ASCII, so widths are not byte counts
    bool owned = false;           ///< s is the copy in State::moved
    bool rule = false;            ///< empty or a rule line: never a row
    bool cut = false;             ///< immune text (State::immune) was cut out of it
    size_t at = 0;                ///< where the immune text stood
};

/// Everything one file's alignment keeps between its passes; emptied for
/// every file, its room kept.
struct Table {
    std::vector<width_t> fieldsize;  ///< per column: the widest field's display width
    size_t fieldcnt = 0;             ///< the most fields any row has
    std::string leader;              ///< the first row's indentation, given to every row
    bool hasleader = false;

    /// Empties the table for the next file.
    void clear() {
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
    Table table;             ///< the table of the file being aligned
    TextBuf text;            ///< the input, when it is read and not mapped
    std::vector<char> moved;  ///< the line being worked on, when it is not read in place
    std::string immune;      ///< the text cut out of that line by the immune range
    std::vector<char> nbuf;  ///< one field's text, copied by copy_text
    FILE *outfp = stdout;    ///< where the output goes
    /// Output not yet handed to outfp: obuf_at is where the next byte goes.
    /// Made on first use and never zero-filled, since every byte handed on
    /// was written first.
    std::unique_ptr<char[]> obuf;
    char *obuf_at = nullptr;
    char *obuf_end = nullptr;
};

State state;

// ---------------------------------------------------------------- scanning and writing

/// First character at or after s, before end, that is not white space.
const char *skip_white(const char *s, const char *end) {
    while (s < end && is_white(*s)) ++s;
    return s;
}

/// Nearest position at or before pos that is not white space, never before
/// start.
const char *back_white(const char *pos, const char *start) {
    while (pos > start && is_white(*pos)) --pos;
    return pos;
}

#if defined(__SSE2__)
/// Bit i set where byte i of x equals c.
inline unsigned bytes_equal(__m128i x, char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))));
}
#endif

/// First byte at or after s, before end, that is a separator or a
/// backslash, else end; the bytes up to limit may be read.
inline const char *first_stop(const char *s, const char *end, const char *limit,
                              const SepSet &sep) {
#if defined(__SSE2__)
    if (sep.lone) {
        for (; s < end && limit - s >= static_cast<ptrdiff_t>(BLOCK); s += BLOCK) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            unsigned hits = bytes_equal(x, sep.lone) | bytes_equal(x, '\\');
            if (hits) return std::min(s + std::countr_zero(hits), end);
        }
        if (s >= end) return end;
    }
#endif
    while (s < end && !sep.stop[static_cast<unsigned char>(*s)]) ++s;
    return s;
}

/// The separator scan itself: a member of the set is tested first, so a
/// backslash in the set separates; any other backslash escapes the
/// character after it (unless it ends the text).  The first unescaped
/// separator in [s, end), else end.
inline const char *scan_sep(const char *s, const char *end, const char *limit,
                            const SepSet &sep) {
    for (;;) {
        s = first_stop(s, end, limit, sep);
        if (s == end || sep.is(*s)) return s;
        if (end - s <= 1) return end;
        s += 2;
    }
}

/// The NUL-terminated text at s as a range: its end.
const char *c_end(const char *s) { return s + std::strlen(s); }

/// texchr without its trace when no trace is asked for: the path every
/// field takes.  A traced line is NUL-terminated at end.
inline const char *find_sep(const char *s, const char *end, const char *limit,
                            const SepSet &sep) {
    if (settings.trace_on) return texchr(s, sep);
    return scan_sep(s, end, limit, sep);
}

/// The field scan, inlined into the loops that run it for every field:
/// the field starts at b, the fields end at end.
[[gnu::always_inline]] inline Field scan_field(const char *b, const char *end, const char *limit,
                                               const SepSet &sep) {
    Field f;
    const char *e = find_sep(b, end, limit, sep);
    f.cursep = e;
    const char *send = e > b ? back_white(e - 1, b) : b;
    size_t n = static_cast<size_t>(send - b) + 1;
    if (e != end) {
        f.snxt = skip_white(e + 1, end);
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
bool is_hline(const Line &ln, const SepSet &sep) {
    if (!sep.is('&')) return false;
    const char *s = skip_white(ln.s, ln.end);
    auto rest = static_cast<size_t>(ln.end - s);
    return (rest == 6 && std::memcmp(s, "\\hline", 6) == 0) ||
           (rest == 12 && std::memcmp(s, "\\hline\\hline", 12) == 0);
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

/// Widens fieldsize to the widths of the fields of line, up to end.
void widen(const char *line, const char *end, const char *limit, std::vector<width_t> &fieldsize,
           size_t fieldcnt, const SepSet &sep) {
    bool tr = tracing();
    if (tr)
        kit::edbg("UpdateFieldCnt(buf<%s>,fieldsize[],fieldcnt=%zu)", printable(line), fieldcnt);
    const char *b = settings.pflag ? line : skip_white(line, end);
    for (size_t i = 0; b != end; ++i) {
        if (i >= fieldcnt || i >= fieldsize.size()) {
            kit::errmsg(kit::MSG_ERROR,
                        "UpdateFieldCnt: [ifield=%zu] >= [fieldcnt=%zu]: bnxt<%s>\n", i, fieldcnt,
                        printable(b));
            break;
        }
        Field f = scan_field(b, end, limit, sep);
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

// ---------------------------------------------------------------- the lines

/// Reads everything from in onto the end of text, in large pieces; false on
/// a read error.
/// A size as the int that the out-of-memory messages print.
int clampint(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

bool read_all(FILE *in, TextBuf &text) {
    // A seekable input says how much text is coming: room for it at once,
    // counted (as the out-of-memory report names it) with a byte for a
    // terminator and SLACK more.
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

/// The input of one file: a mapping of it, or the bytes read from it.
class Input {
public:
    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input() {
        if (map_) munmap(map_, maplen_);
    }
    /// Takes in's text from its position on; false when it could not be read.
    bool load(FILE *in, FILE *to) { return map(in, to) || read(in); }
    const char *data() const { return data_; }
    size_t size() const { return size_; }

private:
    /// Maps in when it is a regular file with text from its position on and
    /// not the file the output goes to; leaves in at its end, as reading it
    /// would.
    bool map(FILE *in, FILE *to) {
        int fd = fileno(in);
        struct stat st, out;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        int ofd = fileno(to);
        if (ofd >= 0 && fstat(ofd, &out) == 0 && out.st_dev == st.st_dev &&
            out.st_ino == st.st_ino) {
            return false;
        }
        off_t pos = ftello(in);
        if (pos < 0 || st.st_size <= pos) return false;
        auto len = static_cast<size_t>(st.st_size);
        void *p = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED) return false;
        map_ = p;
        maplen_ = len;
        data_ = static_cast<const char *>(p) + pos;
        size_ = len - static_cast<size_t>(pos);
        std::fseek(in, 0, SEEK_END);
        return true;
    }
    bool read(FILE *in) {
        state.text.clear();
        if (!read_all(in, state.text)) return false;
        data_ = state.text.data();
        size_ = state.text.size();
        return true;
    }

    void *map_ = nullptr;
    size_t maplen_ = 0;
    const char *data_ = nullptr;
    size_t size_ = 0;
};

/// What a look along a line's bytes finds.
struct Look {
    size_t n;   ///< bytes before the newline (or the stop)
    size_t nul;  ///< offset of the first NUL among them, else n
    bool wide;  ///< some of them lie beyond ASCII
};

/// Looks at the bytes from p up to the first newline or stop; the bytes up
/// to limit (not before stop) may be read.
Look look(const char *p, const char *stop, const char *limit) {
    const char *q = p;
    const char *nul = nullptr;
    bool wide = false;
#if defined(__SSE2__)
    for (; limit - q >= static_cast<ptrdiff_t>(BLOCK); q += BLOCK) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        unsigned ends = bytes_equal(x, '\n');
        if (stop - q < static_cast<ptrdiff_t>(BLOCK)) ends |= 1u << (stop - q);
        unsigned zeros = bytes_equal(x, '\0');
        auto highs = static_cast<unsigned>(_mm_movemask_epi8(x));
        if (ends) {
            unsigned before = (ends & (0u - ends)) - 1;
            zeros &= before, highs &= before;
        }
        wide = wide || highs != 0;
        if (zeros && !nul) nul = q + std::countr_zero(zeros);
        if (ends) {
            q += std::countr_zero(ends);
            auto n = static_cast<size_t>(q - p);
            return {n, nul ? static_cast<size_t>(nul - p) : n, wide};
        }
    }
#endif
    for (; q < stop && *q != '\n'; ++q) {
        wide = wide || static_cast<unsigned char>(*q) >= 0x80;
        if (!*q && !nul) nul = q;
    }
    auto n = static_cast<size_t>(q - p);
    return {n, nul ? static_cast<size_t>(nul - p) : n, wide};
}

/// Trailing white space off (a form feed stays); the new length.
size_t trimmed(const char *p, size_t n) {
    while (n && is_white(p[n - 1]) && p[n - 1] != '\f') --n;
    return n;
}

/// Makes the line's text the copy in State::moved, if it is not that
/// already; the copy is NUL-terminated and may be read a block at a time.
void own(Line &ln) {
    std::vector<char> &m = state.moved;
    if (!ln.owned) m.assign(ln.s, ln.s + ln.len);
    m.resize(ln.len + 1 + BLOCK);
    m[ln.len] = '\0';
    ln.s = m.data();
    ln.limit = m.data() + m.size();
    ln.owned = true;
}

/// Finds where the fields of the copied line end and whether it is wide.
void look_again(Line &ln) {
    Look l = look(ln.s, ln.s + ln.len, ln.limit);
    ln.end = ln.s + l.nul;
    ln.wide = l.wide;
}

/// Cuts the immune columns out of the line, when it reaches them.
void cut_immune(Line &ln, bool traced) {
    size_t first = static_cast<size_t>(settings.immunefirst);
    size_t last = settings.immunelast > 0 ? static_cast<size_t>(settings.immunelast) : ln.len;
    if (ln.len < last || ln.len < first || first > last) return;
    own(ln);
    size_t cut = last - first + 1;
    char *s = state.moved.data();
    state.immune.assign(s + first - 1, cut);
    std::memmove(s + first - 1, s + last, ln.len - last + 1);
    ln.len -= cut;
    ln.cut = true;
    ln.at = first - 1;
    look_again(ln);
    if (traced && tracing()) kit::dprintf(2, "immune<%s>\n", printable(state.immune.c_str()));
}

/// Keeps nbuf twice as long as the longest line; only the traced path
/// copies fields into it.
void grow_nbuf(size_t len) {
    if (settings.trace_on && state.nbuf.size() < 2 * len + 2) state.nbuf.resize(2 * len + 2);
}

/// Works out line number index (the bytes at p that l looked at) as both
/// passes see it; the bytes up to limit may be read.  With pflag its
/// leading white space becomes as many blanks as the columns it covers; a
/// traced line is copied, so that it is NUL-terminated.  traced: pass 1,
/// which traces what it finds.
Line place_line(const char *p, const Look &l, const char *limit, size_t index, bool traced,
                const SepSet &sep) {
    Line ln;
    ln.s = p;
    ln.len = l.n;
    ln.limit = limit;
    size_t w = 0;
    if (settings.pflag) {
        while (w < l.n && is_white(p[w])) ++w;
    }
    if (std::any_of(p, p + w, [](char c) { return c != ' '; })) {
        auto cols = static_cast<size_t>(column_after(0, p, w, settings.tabspc));
        std::vector<char> &m = state.moved;
        m.clear();
        m.insert(m.end(), cols, ' ');
        m.insert(m.end(), p + w, p + l.n);
        ln.s = m.data();
        ln.len = cols + l.n - w;
        ln.owned = true;
    }
    ln.len = trimmed(ln.s, ln.len);
    if (ln.owned || settings.trace_on) {
        own(ln);
        look_again(ln);
    } else {
        ln.end = ln.s + std::min(l.nul, ln.len);
        ln.wide = l.wide;
    }
    if (traced) {
        grow_nbuf(ln.len);
        if (tracing()) kit::dprintf(2, "line %zu<%s>\n", index + 1, printable(ln.s));
    }
    if (ln.len == 0 || is_hline(ln, sep)) {
        ln.rule = true;
        return ln;
    }
    if (settings.immunefirst > 0) cut_immune(ln, traced);
    return ln;
}

/// Calls each(line) for every line of the input, in order.
template <class Each>
void each_line(const Input &in, const SepSet &sep, bool traced, Each each) {
    const char *p = in.data();
    const char *end = p + in.size();
    for (size_t index = 0; p < end; ++index) {
        Look l = look(p, end, end);
        each(place_line(p, l, end, index, traced, sep));
        if (l.n == static_cast<size_t>(end - p)) break;  // the last line has no newline
        p += l.n + 1;
    }
}

// ---------------------------------------------------------------- pass 1

/// One more than the number of separators in the line.
size_t count_fields(const Line &ln, const SepSet &sep) {
    size_t count = 1;
    for (const char *q = find_sep(ln.s, ln.end, ln.limit, sep); q != ln.end;
         q = find_sep(q + 1, ln.end, ln.limit, sep)) {
        ++count;
    }
    return count;
}

/// Counts and measures the fields of the line in one walk, widening
/// t.fieldsize to them when it is a row (it has a separator) and returning
/// the count.  Only while no separator is white space: the walk then meets
/// every separator that count_fields counts, and measures as widen does.
size_t measure_fields(Table &t, const Line &ln, const SepSet &sep) {
    const char *s = ln.s;
    const char *b = settings.pflag ? s : skip_white(s, ln.end);
    if (b == ln.end) return 0;
    Field f = scan_field(b, ln.end, ln.limit, sep);
    if (f.cursep == ln.end) return 1;  // one field and no separator: nothing is measured
    size_t i = 0;
    for (;;) {
        if (i == t.fieldsize.size()) t.fieldsize.push_back(0);
        width_t w = field_width(s, b, f, ln.wide);
        if (w > t.fieldsize[i]) t.fieldsize[i] = w;
        ++i;
        b = f.snxt;
        if (b == ln.end) break;
        f = scan_field(b, ln.end, ln.limit, sep);
    }
    return i + (f.cursep != ln.end ? 1 : 0);
}

/// Measures the fields of a line and takes the leader from the first row
/// that has one.
void record(Table &t, const SepSet &sep, const Line &ln) {
    if (ln.rule) return;
    bool quick = !settings.trace_on && !sep.haswhite;
    size_t count = quick ? measure_fields(t, ln, sep) : count_fields(ln, sep);
    if (count > t.fieldcnt) {
        t.fieldsize.resize(count, 0);
        t.fieldcnt = count;
    }
    if (count < 2) return;
    if (!quick) widen(ln.s, ln.end, ln.limit, t.fieldsize, t.fieldcnt, sep);

    if (t.hasleader || settings.pflag) return;
    const char *first = skip_white(ln.s, ln.end);
    if (find_sep(first, ln.end, ln.limit, sep) == first) return;
    t.leader.assign(ln.s, static_cast<size_t>(first - ln.s));
    t.hasleader = true;
    if (tracing()) kit::dprintf(1, "leader<%s>\n", printable(t.leader.c_str()));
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
void put_sep(const char *cursep, const char *end) {
    if (out_room() < 3) flush_out();
    state.obuf_at[0] = ' ';
    state.obuf_at[1] = cursep != end ? *cursep : ' ';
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
void put_kept_field(const Line &ln, const Field &f, width_t width, const SepSet &sep) {
    const char *s = ln.s;
    size_t w = 0;
    while (s + w < ln.end && is_white(s[w])) ++w;
    width_t blnkcol = column_after(0, s, w, settings.tabspc);
    width_t fsiz = width - blnkcol;
    for (width_t i = blnkcol / settings.tabspc; i > 0; --i) out_char('\t');
    out_blanks(static_cast<size_t>(blnkcol % settings.tabspc));
    const char *text = s + w;
    bool more = text < ln.end;
    size_t n = f.textlen > w ? f.textlen - w : (more ? 1 : 0);
    bool useblank = f.textlen <= w && more && sep.is(*text);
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

/// The immune text cut out of the line being written.
void put_immune() { out(state.immune.data(), state.immune.size()); }

/// A line without separators (or a rule line): written as it was read, with
/// its immune text back where it was cut from.
void put_plain(const Line &ln) {
    if (!ln.cut) {
        out(ln.s, ln.len);
    } else {
        out(ln.s, ln.at);
        put_immune();
        out(ln.s + ln.at, ln.len - ln.at);
    }
    out_char('\n');
}

/// A row: the leader, then every column padded, its separators lined up.
void put_row(const Table &t, const SepSet &sep, const Line &ln) {
    if (!settings.pflag) out(t.leader.data(), t.leader.size());
    const char *line = ln.s;
    const char *end = ln.end;
    const char *s = line;
    bool immune = ln.cut;
    bool doubleslash = false;
    for (size_t i = 0; i < t.fieldcnt; ++i) {
        if (immune && static_cast<size_t>(s - line) >= ln.at) {
            put_immune();
            immune = false;
        }
        Field f;
        if (s != end) {
            if (!settings.pflag) s = skip_white(s, end);
            f = scan_field(s, end, ln.limit, sep);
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
        bool more = settings.fillmode || f.snxt != end || f.cursep != end;
        if (f.empty) {
            if (more) put_padded(" ", 1, 1, width, settings.leftjustify);
        } else if (settings.pflag && s == line) {
            put_kept_field(ln, f, width, sep);
        } else {
            put_field(s, f.textlen, width, ln.wide);
        }
        if (!last && more) put_sep(f.cursep, end);
        if (settings.fillmode ? last && doubleslash : f.texend) out(" \\\\", 3);
        s = f.snxt;
    }
    if (immune) put_immune();
    out_char('\n');
}

/// Writes a line: as a row when it has a separator, else as it was read.
void print_line(const Table &t, const SepSet &sep, const Line &ln) {
    if (!ln.rule && scan_sep(ln.s, ln.end, ln.limit, sep) != ln.end) {
        put_row(t, sep, ln);
    } else {
        put_plain(ln);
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
        Input input;
        if (!input.load(in, to)) return false;
        Table &t = state.table;
        t.clear();
        each_line(input, sep, true, [&](const Line &ln) { record(t, sep, ln); });
        trace_widths(t);
        each_line(input, sep, false, [&](const Line &ln) { print_line(t, sep, ln); });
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
    const char *end = c_end(s);
    const char *p = scan_sep(s, end, end, sep);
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

Field field_scan(const char *b, const SepSet &sep) {
    const char *end = c_end(b);
    return scan_field(b, end, end, sep);
}

void widen_fieldsize(const char *line, std::vector<width_t> &fieldsize, size_t fieldcnt,
                     const SepSet &sep) {
    const char *end = c_end(line);
    widen(line, end, end, fieldsize, fieldcnt, sep);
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
