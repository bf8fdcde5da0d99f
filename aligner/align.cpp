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
// A line's bytes are sorted once, 64 at a time, into bit masks (newline,
// NUL, separator, backslash), so that its fields are found without a scan
// that stops at every byte of interest.  A large input is cut into pieces
// of whole lines that up to MOST_THREADS threads take in turn, in both
// passes; the output of pass 2's pieces is written in input order.  Output
// goes through fixed buffers handed on whole.  The buffers live for the
// whole run: a second file reuses the room (and the pages) of the first.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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
/// The most threads that share the passes over a large input, the run's
/// own among them.
constexpr unsigned MOST_THREADS = 12;
/// Pieces whose output pass 2 may hold at once.
constexpr size_t SLOTS = 2 * MOST_THREADS;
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
    const char *s = nullptr;         ///< its text: placed, trimmed and cut
    size_t len = 0;                  ///< bytes of text (a NUL among them ends the fields)
    const char *end = nullptr;       ///< where the fields end: the first NUL, else s + len
    const char *limit = nullptr;     ///< how far from s bytes may be read a block at a time
    bool wide = false;               ///< holds bytes beyond ASCII, so widths are not byte counts
    const uint64_t *seps = nullptr;  ///< its unescaped separators (Worker::seps), if known
    bool owned = false;              ///< s is the copy in State::moved
    bool rule = false;               ///< empty or a rule line: never a row
    bool cut = false;                ///< immune text (State::immune) was cut out of it
    size_t at = 0;                   ///< where the immune text stood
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

/// Writes n bytes to the output stream, or ends the run.
void put_stream(const char *s, size_t n);

/// Output being gathered.  The run's own buffer is handed to the output
/// stream whenever it is full; a buffer that is held (a helper thread's)
/// grows instead and is handed on whole, in the order of the input.
class Out {
public:
    /// Makes the buffer, once: OUT_SIZE bytes, or at least n when held.
    void open(bool held, size_t n = OUT_SIZE) {
        held_ = held;
        if (!buf_ || (held && n > cap_)) resize(std::max(n, OUT_SIZE));
        at_ = buf_.get();
    }
    /// Bytes free in the buffer.
    size_t room() const { return static_cast<size_t>(end_ - at_); }
    /// Hands the gathered output to the stream.
    void flush() {
        if (used() == 0) return;
        put_stream(buf_.get(), used());
        at_ = buf_.get();
    }
    /// Makes room for a byte or more: a held buffer grows, else it is flushed.
    void make_room() {
        if (held_) {
            resize(2 * cap_);
        } else {
            flush();
        }
    }
    /// Appends n bytes; text longer than the run's buffer goes to the
    /// stream directly.
    void put(const char *s, size_t n) {
        if (n > room()) {
            if (held_) {
                resize(std::max(2 * cap_, used() + n));
            } else {
                flush();
                if (n > cap_) {
                    put_stream(s, n);
                    return;
                }
            }
        }
        std::memcpy(at_, s, n);
        at_ += n;
    }
    /// Appends n blanks, a buffer's worth at a time.
    void blanks(size_t n) {
        while (n > room()) {
            n -= room();
            std::memset(at_, ' ', room());
            at_ = end_;
            make_room();
        }
        std::memset(at_, ' ', n);
        at_ += n;
    }
    /// Appends one byte.
    void put_char(char c) {
        if (at_ == end_) make_room();
        *at_++ = c;
    }
    /// Where the next byte goes, for writes of a few bytes after room()
    /// said they fit; advance() counts them.
    char *at() { return at_; }
    void advance(size_t n) { at_ += n; }

private:
    size_t used() const { return static_cast<size_t>(at_ - buf_.get()); }
    /// Makes the buffer n bytes, keeping what it holds.  Never zero-filled,
    /// since every byte handed on was written first.
    void resize(size_t n) {
        size_t have = buf_ ? used() : 0;
        auto fresh = std::make_unique_for_overwrite<char[]>(n);
        if (have) std::memcpy(fresh.get(), buf_.get(), have);
        buf_ = std::move(fresh);
        cap_ = n;
        at_ = buf_.get() + have;
        end_ = buf_.get() + n;
    }

    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    char *at_ = nullptr;
    char *end_ = nullptr;
    bool held_ = false;
};

/// What a thread needs to work lines out and write them.
struct Worker {
    std::vector<char> moved;     ///< the line being worked on, when it is not read in place
    std::string immune;          ///< the text cut out of that line by the immune range
    std::vector<uint64_t> seps;  ///< that line's unescaped separators, a bit a byte
    Out out;                     ///< where its lines are written
};

/// What the engine keeps for the whole run: one table and the buffers, so
/// that every file after the first finds them made.
struct State {
    Table table;             ///< the table of the file being aligned
    TextBuf text;            ///< the input, when it is read and not mapped
    std::vector<char> nbuf;  ///< one field's text, copied by copy_text
    FILE *outfp = stdout;    ///< where the output goes
    /// crew[0] works for the run's own thread, the others for its helpers.
    std::vector<Worker> crew = std::vector<Worker>(MOST_THREADS);
    std::vector<Out> slots = std::vector<Out>(SLOTS);  ///< pass 2's output not yet written
};

/// Never destroyed: a run may end (a failed write, memory run out) in one
/// thread while others still work, and what they use must stay.
State &state = *new State;

/// Writes n bytes to the output stream.  A write that fails (a full disk, a
/// closed pipe) ends the run: `alinor t.tex > new && mv new t.tex` must not
/// go on with half a table.
void put_stream(const char *s, size_t n) {
    if (std::fwrite(s, 1, n, state.outfp) != n) unable_to_write();
}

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
inline const char *scan_sep(const char *s, const char *end, const char *limit, const SepSet &sep) {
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
inline const char *find_sep(const char *s, const char *end, const char *limit, const SepSet &sep) {
    if (settings.trace_on) return texchr(s, sep);
    return scan_sep(s, end, limit, sep);
}

/// The field that starts at b and ends at the separator e (or at end, where
/// the fields end), inlined into the loops that run it for every field.
[[gnu::always_inline]] inline Field field_at(const char *b, const char *e, const char *end) {
    Field f;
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

/// The field that starts at b, its separator found by the separator scan.
[[gnu::always_inline]] inline Field scan_field(const char *b, const char *end, const char *limit,
                                               const SepSet &sep) {
    return field_at(b, find_sep(b, end, limit, sep), end);
}

/// Whether tracer calls are to be made; the output gathered so far goes out
/// first, so that trace lines and output stand in the order they were made.
bool tracing() {
    if (!settings.trace_on) return false;
    state.crew[0].out.flush();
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

/// A size as the int that the out-of-memory messages print.
int clampint(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

/// Inputs at least this large are read in pieces on several threads.
constexpr size_t PIECES_LEAST = size_t{8} << 20;
/// Most threads that read pieces of an input.
constexpr unsigned PIECES_MOST = 8;

/// Reads the len bytes at fd's offset at onto the end of text, in pieces on
/// several threads at once: the copies and the first touches of the fresh
/// memory are shared out.  False, with nothing taken, when a piece comes
/// short (the file changed) or no thread could be started.
bool read_pieces(int fd, off_t at, size_t len, TextBuf &text) {
    const unsigned n = std::min(PIECES_MOST, std::thread::hardware_concurrency());
    if (n < 2 || len < PIECES_LEAST || text.capacity() - text.size() < len) return false;
    char *base = text.data() + text.size();
    std::atomic<bool> whole{true};
    auto piece = [&](size_t from, size_t to) {
        while (from < to) {
            const ssize_t got = pread(fd, base + from, to - from, at + static_cast<off_t>(from));
            if (got <= 0) {
                whole = false;
                return;
            }
            from += static_cast<size_t>(got);
        }
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned i = 1; i < n; ++i)
            threads.emplace_back(piece, len * i / n, len * (i + 1) / n);
    } catch (const std::system_error &) {
        whole = false;
    }
    if (whole) piece(0, len / n);
    for (std::thread &t : threads) t.join();
    if (!whole) return false;
    text.grow(len);
    return true;
}

/// Reads everything from in onto the end of text, in large pieces; false on
/// a read error.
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
            // What a file grew by since is read as any input is, after.
            const size_t len = static_cast<size_t>(end - pos);
            if (read_pieces(fileno(in), pos, len, text)) std::fseek(in, end, SEEK_SET);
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

/// The input of one file: the bytes read from it.  A file is read, not
/// mapped: a mapped file that another process cuts short while it is read
/// would end the run with SIGBUS.
class Input {
public:
    /// Takes in's text from its position on; false when it could not be read.
    bool load(FILE *in) {
        state.text.clear();
        if (!read_all(in, state.text)) return false;
        data_ = state.text.data();
        size_ = state.text.size();
        return true;
    }
    const char *data() const { return data_; }
    size_t size() const { return size_; }

private:
    const char *data_ = nullptr;
    size_t size_ = 0;
};

/// What a look along a line's bytes finds.
struct Look {
    size_t n;    ///< bytes before the newline (or the stop)
    size_t nul;  ///< offset of the first NUL among them, else n
    bool wide;   ///< some of them lie beyond ASCII
};

/// Bytes of a line that one word of bits stands for.
constexpr size_t WORD = 64;

/// The bytes of one word of a line, bit i for byte i.
struct Bits {
    uint64_t end = 0;   ///< a newline, or where the text stops
    uint64_t nul = 0;   ///< a NUL
    uint64_t high = 0;  ///< beyond ASCII
    uint64_t sep = 0;   ///< the lone separator
    uint64_t bs = 0;    ///< a backslash
};

/// Sorts the WORD bytes at q (those before stop; the bytes up to limit may
/// be read) for a lone separator (or none: '\0').
Bits sort_bytes(const char *q, const char *stop, const char *limit, char lone) {
    Bits b;
    size_t i = 0;
#if defined(__SSE2__)
    if (limit - q >= static_cast<ptrdiff_t>(WORD)) {
        for (; i < WORD; i += BLOCK) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + i));
            b.end |= uint64_t{bytes_equal(x, '\n')} << i;
            b.nul |= uint64_t{bytes_equal(x, '\0')} << i;
            b.high |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(x))} << i;
            if (lone) {
                b.sep |= uint64_t{bytes_equal(x, lone)} << i;
                b.bs |= uint64_t{bytes_equal(x, '\\')} << i;
            }
        }
    }
#endif
    for (; i < WORD && q + i < limit; ++i) {
        auto c = static_cast<unsigned char>(q[i]);
        uint64_t bit = uint64_t{1} << i;
        if (c == '\n') b.end |= bit;
        if (c == '\0') b.nul |= bit;
        if (c >= 0x80) b.high |= bit;
        if (lone && c == static_cast<unsigned char>(lone)) b.sep |= bit;
        if (lone && c == '\\') b.bs |= bit;
    }
    if (stop - q < static_cast<ptrdiff_t>(WORD)) b.end |= uint64_t{1} << (stop - q);
    return b;
}

/// The bits of the bytes that a backslash escapes, among a word's
/// backslashes bs: the byte after every backslash not itself escaped.
/// carry: the word's first byte is escaped (by the word before); set for
/// the word after.  Runs of backslashes are told apart by the parity of
/// where they start, so that no backslash is looked at alone.
uint64_t escaped_bits(uint64_t bs, uint64_t &carry) {
    constexpr uint64_t even = 0x5555555555555555u;
    bs &= ~carry;
    uint64_t follows = bs << 1 | carry;
    uint64_t odd_starts = bs & ~even & ~follows;
    uint64_t sum;
    carry = __builtin_add_overflow(odd_starts, bs, &sum) ? 1 : 0;
    return (even ^ (sum << 1)) & follows;
}

/// Looks at the bytes from p up to the first newline or stop; the bytes up
/// to limit (not before stop) may be read.  With a lone separator, seps
/// gets the bits of the separators that no backslash escapes.
Look look(const char *p, const char *stop, const char *limit, char lone,
          std::vector<uint64_t> &seps) {
    seps.clear();
    uint64_t carry = 0;
    bool wide = false;
    size_t nul = SIZE_MAX;
    for (const char *q = p;; q += WORD) {
        Bits b = sort_bytes(q, stop, limit, lone);
        uint64_t before = b.end ? (b.end & (0 - b.end)) - 1 : ~uint64_t{0};
        wide = wide || (b.high & before) != 0;
        auto at = static_cast<size_t>(q - p);
        if (nul == SIZE_MAX && (b.nul & before)) nul = at + std::countr_zero(b.nul & before);
        if (lone) seps.push_back(b.sep & ~escaped_bits(b.bs, carry) & before);
        if (b.end) {
            size_t n = at + std::countr_zero(b.end);
            return {n, std::min(nul, n), wide};
        }
    }
}

/// Trailing white space off (a form feed stays); the new length.
size_t trimmed(const char *p, size_t n) {
    while (n && is_white(p[n - 1]) && p[n - 1] != '\f') --n;
    return n;
}

/// Makes the line's text the copy in Worker::moved, if it is not that
/// already; the copy is NUL-terminated and may be read a block at a time.
void own(Worker &wk, Line &ln) {
    std::vector<char> &m = wk.moved;
    if (!ln.owned) m.assign(ln.s, ln.s + ln.len);
    m.resize(ln.len + 1 + BLOCK);
    m[ln.len] = '\0';
    ln.s = m.data();
    ln.limit = m.data() + m.size();
    ln.owned = true;
}

/// Finds where the fields of the copied line end, whether it is wide and
/// where its separators stand.
void look_again(Worker &wk, Line &ln, char lone) {
    Look l = look(ln.s, ln.s + ln.len, ln.limit, lone, wk.seps);
    ln.end = ln.s + l.nul;
    ln.wide = l.wide;
    ln.seps = lone ? wk.seps.data() : nullptr;
}

/// Cuts the immune columns out of the line, when it reaches them.
void cut_immune(Worker &wk, Line &ln, char lone, bool traced) {
    size_t first = static_cast<size_t>(settings.immunefirst);
    size_t last = settings.immunelast > 0 ? static_cast<size_t>(settings.immunelast) : ln.len;
    if (ln.len < last || ln.len < first || first > last) return;
    own(wk, ln);
    size_t cut = last - first + 1;
    char *s = wk.moved.data();
    wk.immune.assign(s + first - 1, cut);
    std::memmove(s + first - 1, s + last, ln.len - last + 1);
    ln.len -= cut;
    ln.cut = true;
    ln.at = first - 1;
    look_again(wk, ln, lone);
    if (traced && tracing()) kit::dprintf(2, "immune<%s>\n", printable(wk.immune.c_str()));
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
Line place_line(Worker &wk, const char *p, const Look &l, const char *limit, size_t index,
                bool traced, const SepSet &sep, char lone) {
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
        std::vector<char> &m = wk.moved;
        m.clear();
        m.insert(m.end(), cols, ' ');
        m.insert(m.end(), p + w, p + l.n);
        ln.s = m.data();
        ln.len = cols + l.n - w;
        ln.owned = true;
    }
    ln.len = trimmed(ln.s, ln.len);
    if (ln.owned || settings.trace_on) {
        own(wk, ln);
        look_again(wk, ln, lone);
    } else {
        ln.end = ln.s + std::min(l.nul, ln.len);
        ln.wide = l.wide;
        ln.seps = lone ? wk.seps.data() : nullptr;
    }
    if (traced) {
        grow_nbuf(ln.len);
        if (tracing()) kit::dprintf(2, "line %zu<%s>\n", index + 1, printable(ln.s));
    }
    if (ln.len == 0 || is_hline(ln, sep)) {
        ln.rule = true;
        return ln;
    }
    if (settings.immunefirst > 0) cut_immune(wk, ln, lone, traced);
    return ln;
}

/// Calls each(line) for every line that starts in [p, stop), in order;
/// the input's bytes end at end.  traced: pass 1 over the whole input,
/// which traces what it finds.
template <class Each>
void each_line(Worker &wk, const char *p, const char *stop, const char *end, const SepSet &sep,
               bool traced, Each each) {
    // Separators are found by their bits where the set is one character and
    // no trace is to name every scan.
    char lone = settings.trace_on ? '\0' : sep.lone;
    for (size_t index = 0; p < stop; ++index) {
        Look l = look(p, end, end, lone, wk.seps);
        each(place_line(wk, p, l, end, index, traced, sep, lone));
        if (l.n == static_cast<size_t>(end - p)) break;  // the last line has no newline
        p += l.n + 1;
    }
}

/// The first unescaped separator of the line at or after b, else its end.
inline const char *next_sep(const Line &ln, const char *b, const SepSet &sep) {
    if (!ln.seps) return find_sep(b, ln.end, ln.limit, sep);
    auto i = static_cast<size_t>(b - ln.s);
    auto n = static_cast<size_t>(ln.end - ln.s);
    uint64_t m = ln.seps[i / WORD] & (~uint64_t{0} << (i % WORD));
    for (size_t k = i / WORD;;) {
        if (m) {
            size_t at = k * WORD + std::countr_zero(m);
            return at < n ? ln.s + at : ln.end;
        }
        if (++k * WORD >= n) return ln.end;
        m = ln.seps[k];
    }
}

/// The field of the line that starts at b.
[[gnu::always_inline]] inline Field line_field(const Line &ln, const char *b, const SepSet &sep) {
    return field_at(b, next_sep(ln, b, sep), ln.end);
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
    Field f = line_field(ln, b, sep);
    if (f.cursep == ln.end) return 1;  // one field and no separator: nothing is measured
    size_t i = 0;
    for (;;) {
        if (i == t.fieldsize.size()) t.fieldsize.push_back(0);
        width_t w = field_width(s, b, f, ln.wide);
        if (w > t.fieldsize[i]) t.fieldsize[i] = w;
        ++i;
        b = f.snxt;
        if (b == ln.end) break;
        f = line_field(ln, b, sep);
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
void put_padded(Out &o, const char *text, size_t n, width_t tw, width_t width, bool left) {
    size_t pad = width > tw ? static_cast<size_t>(width - tw) : 0;
    if (pad <= BLANKS && n + BLANKS <= o.room()) {  // the usual case: both in at once
        char *at = o.at();
        char *from = at;
        if (!left) std::memcpy(at, blanks, BLANKS), at += pad;
        std::memcpy(at, text, n);
        at += n;
        if (left) std::memcpy(at, blanks, BLANKS), at += pad;
        o.advance(static_cast<size_t>(at - from));
        return;
    }
    if (!left) o.blanks(pad);
    o.put(text, n);
    if (left) o.blanks(pad);
}

/// The separator that ended a field, set off by blanks; a blank stands in
/// for it at the end of the line.
void put_sep(Out &o, const char *cursep, const char *end) {
    if (o.room() < 3) o.make_room();
    char *at = o.at();
    at[0] = ' ';
    at[1] = cursep != end ? *cursep : ' ';
    at[2] = ' ';
    o.advance(3);
}

/// A field with text, padded to its column.
void put_field(Out &o, const char *s, size_t n, width_t width, bool wide) {
    width_t tw = text_width(s, n, wide);
    if (settings.trace_on) s = copy_text(state.nbuf.data(), s, n);
    put_padded(o, s, n, tw, width, settings.leftjustify);
}

/// The first field of a line whose leading white space is kept: the white
/// space is written again as tabs and blanks, the text padded to the rest of
/// the column.
void put_kept_field(Out &o, const Line &ln, const Field &f, width_t width, const SepSet &sep) {
    const char *s = ln.s;
    size_t w = 0;
    while (s + w < ln.end && is_white(s[w])) ++w;
    width_t blnkcol = column_after(0, s, w, settings.tabspc);
    width_t fsiz = width - blnkcol;
    for (width_t i = blnkcol / settings.tabspc; i > 0; --i) o.put_char('\t');
    o.blanks(static_cast<size_t>(blnkcol % settings.tabspc));
    const char *text = s + w;
    bool more = text < ln.end;
    size_t n = f.textlen > w ? f.textlen - w : (more ? 1 : 0);
    bool useblank = f.textlen <= w && more && sep.is(*text);
    if (settings.leftjustify ? fsiz <= 0 : fsiz == 0) {
        if (fsiz < 0) kit::errmsg(kit::MSG_WARNING, "alinor: bad fsiz=%" PRId64 "\n", fsiz);
        // No room is left for text that takes no columns (an escape
        // sequence, a combining mark): it is written unpadded, not dropped.
        if (!useblank && n)
            o.put(settings.trace_on ? copy_text(state.nbuf.data(), text, n) : text, n);
        return;
    }
    width_t target = fsiz < 0 ? -fsiz : fsiz;
    bool left = settings.leftjustify || fsiz < 0;
    if (useblank) {
        put_padded(o, " ", 1, 1, target, left);
        return;
    }
    width_t tw = column_after(blnkcol, text, n, settings.tabspc) - blnkcol;
    if (settings.trace_on) text = copy_text(state.nbuf.data(), text, n);
    put_padded(o, text, n, tw, target, left);
}

/// The immune text cut out of the line being written.
void put_immune(Worker &wk) { wk.out.put(wk.immune.data(), wk.immune.size()); }

/// A line without separators (or a rule line): written as it was read, with
/// its immune text back where it was cut from.
void put_plain(Worker &wk, const Line &ln) {
    Out &o = wk.out;
    if (!ln.cut) {
        o.put(ln.s, ln.len);
    } else {
        o.put(ln.s, ln.at);
        put_immune(wk);
        o.put(ln.s + ln.at, ln.len - ln.at);
    }
    o.put_char('\n');
}

/// A row: the leader, then every column padded, its separators lined up.
void put_row(Worker &wk, const Table &t, const SepSet &sep, const Line &ln) {
    Out &o = wk.out;
    if (!settings.pflag) o.put(t.leader.data(), t.leader.size());
    const char *line = ln.s;
    const char *end = ln.end;
    const char *s = line;
    bool immune = ln.cut;
    bool doubleslash = false;
    for (size_t i = 0; i < t.fieldcnt; ++i) {
        if (immune && static_cast<size_t>(s - line) >= ln.at) {
            put_immune(wk);
            immune = false;
        }
        Field f;
        if (s != end) {
            if (!settings.pflag) s = skip_white(s, end);
            f = line_field(ln, s, sep);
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
            if (more) put_padded(o, " ", 1, 1, width, settings.leftjustify);
        } else if (settings.pflag && s == line) {
            put_kept_field(o, ln, f, width, sep);
        } else {
            put_field(o, s, f.textlen, width, ln.wide);
        }
        if (!last && more) put_sep(o, f.cursep, end);
        if (settings.fillmode ? last && doubleslash : f.texend) o.put(" \\\\", 3);
        s = f.snxt;
    }
    if (immune) put_immune(wk);
    o.put_char('\n');
}

/// Writes a line: as a row when it has a separator, else as it was read.
void print_line(Worker &wk, const Table &t, const SepSet &sep, const Line &ln) {
    // (the untraced scan: pass 1 has traced this line's separators)
    bool row = !ln.rule && (ln.seps ? next_sep(ln, ln.s, sep)
                                    : scan_sep(ln.s, ln.end, ln.limit, sep)) != ln.end;
    if (row) {
        put_row(wk, t, sep, ln);
    } else {
        put_plain(wk, ln);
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

// ---------------------------------------------------------------- the passes over many threads

/// Inputs smaller than this are aligned by the run's own thread alone.
constexpr size_t SHARED_LEAST = size_t{1} << 16;
/// The bounds of the size of a piece, the input a thread takes at a time.
constexpr size_t PIECE_LEAST = size_t{1} << 14;
constexpr size_t PIECE_MOST = size_t{1} << 18;
/// The most output a piece may come to for the second pass to be shared:
/// a piece's output is held until the pieces before it are written.
constexpr size_t HELD_MOST = size_t{1} << 24;

/// Whole lines of the input: those that start in [begin, stop).
struct Piece {
    const char *begin;
    const char *stop;
    size_t lines = 0;  ///< counted by pass 1
};

/// What one thread's share of pass 1 found.
struct Part {
    Table table;
    size_t leader_piece = SIZE_MAX;  ///< the piece its leader came from
};

/// The passes shared by threads, each taking the next piece of the input
/// when done with one.  In pass 2 a piece's output is held in one of a ring
/// of SLOTS buffers until the pieces before it are written; the thread that
/// finishes the first piece not yet written writes it and those after it
/// that are ready.
class Crew {
public:
    Crew(const char *data, size_t size, const SepSet &sep) : end_(data + size), sep_(sep) {
        size_t want = std::clamp(size / (4 * MOST_THREADS), PIECE_LEAST, PIECE_MOST);
        for (const char *p = data; p < end_;) {
            const char *stop = p + std::min(want, static_cast<size_t>(end_ - p));
            if (stop < end_) {
                auto *nl = static_cast<const char *>(std::memchr(stop, '\n', end_ - stop));
                stop = nl ? nl + 1 : end_;
            }
            pieces_.push_back({p, stop});
            p = stop;
        }
    }

    /// Both passes; the threads that cannot be started are done without.
    void run(Table &t) {
        auto want = static_cast<unsigned>(std::min<size_t>(
            {std::max(std::thread::hardware_concurrency(), 1u), MOST_THREADS, pieces_.size()}));
        std::latch gate(1);
        std::vector<std::jthread> helpers;
        try {
            for (unsigned w = 1; w < want; ++w) {
                helpers.emplace_back([this, w, &gate] {
                    gate.wait();
                    share(w);
                });
            }
        } catch (const std::system_error &) {
        }
        threads_ = static_cast<unsigned>(helpers.size()) + 1;
        parts_.resize(threads_);
        measured_.emplace(threads_);
        gate.count_down();
        pass1(0);
        measured_->arrive_and_wait();
        if (ranout_) kit::outofmem(nullptr, "%s\n", "alinor String");
        merge(t);
        table_ = &t;
        shared_print_ = held_size(t) <= HELD_MOST;
        next_ = 0;
        made_.count_down();
        if (shared_print_) {
            pass2(0);
        } else {
            Worker &wk = state.crew[0];
            wk.out.open(false);
            each_line(wk, pieces_.front().begin, end_, end_, sep_, false,
                      [&](const Line &ln) { print_line(wk, t, sep_, ln); });
        }
    }

private:
    /// A helper thread's part.
    void share(unsigned w) {
        pass1(w);
        measured_->count_down();
        made_.wait();
        if (shared_print_) pass2(w);
    }

    void pass1(unsigned w) {
        Worker &wk = state.crew[w];
        Part &part = parts_[w];
        part = Part{};
        try {
            for (size_t k = next_++; k < pieces_.size() && !ranout_; k = next_++) {
                Piece &pc = pieces_[k];
                each_line(wk, pc.begin, pc.stop, end_, sep_, false, [&](const Line &ln) {
                    ++pc.lines;
                    record(part.table, sep_, ln);
                });
                if (part.table.hasleader && part.leader_piece == SIZE_MAX) part.leader_piece = k;
            }
        } catch (const std::bad_alloc &) {
            ranout_ = true;
        }
    }

    void pass2(unsigned w) {
        Worker &wk = state.crew[w];
        for (size_t k = next_++; k < pieces_.size(); k = next_++) {
            {
                std::unique_lock lock(mutex_);
                freed_.wait(lock, [&] { return k < written_ + SLOTS; });
            }
            std::swap(wk.out, state.slots[k % SLOTS]);
            if (!ranout_) {
                try {
                    wk.out.open(true);
                    const Piece &pc = pieces_[k];
                    each_line(wk, pc.begin, pc.stop, end_, sep_, false,
                              [&](const Line &ln) { print_line(wk, *table_, sep_, ln); });
                } catch (const std::bad_alloc &) {
                    ranout_ = true;
                }
            }
            std::swap(wk.out, state.slots[k % SLOTS]);
            finished(k);
        }
    }

    /// Counts piece k's output as ready and writes what may be written.
    void finished(size_t k) {
        std::lock_guard lock(mutex_);
        ready_[k % SLOTS] = true;
        while (written_ < pieces_.size() && ready_[written_ % SLOTS]) {
            if (ranout_) kit::outofmem(nullptr, "%s\n", "alinor String");
            state.slots[written_ % SLOTS].flush();
            ready_[written_ % SLOTS] = false;
            ++written_;
        }
        freed_.notify_all();
    }

    /// The table of the whole input from the parts: the widest of every
    /// column, the most fields and the first leader.
    void merge(Table &t) {
        const Part *lead = nullptr;
        for (const Part &part : parts_) {
            const Table &p = part.table;
            if (p.fieldsize.size() > t.fieldsize.size()) t.fieldsize.resize(p.fieldsize.size(), 0);
            for (size_t i = 0; i < p.fieldsize.size(); ++i) {
                t.fieldsize[i] = std::max(t.fieldsize[i], p.fieldsize[i]);
            }
            t.fieldcnt = std::max(t.fieldcnt, p.fieldcnt);
            if (part.leader_piece != SIZE_MAX &&
                (!lead || part.leader_piece < lead->leader_piece)) {
                lead = &part;
            }
        }
        if (lead) {
            t.leader = lead->table.leader;
            t.hasleader = true;
        }
    }

    /// The most output a piece can come to (a row's fields, padding and
    /// separators, its cut text and its own bytes).
    size_t held_size(const Table &t) {
        size_t row = t.leader.size() + 8;
        for (size_t i = 0; i < t.fieldcnt; ++i) {
            if (t.fieldsize[i] > static_cast<width_t>(HELD_MOST)) return SIZE_MAX;
            row += static_cast<size_t>(t.fieldsize[i]) + 4;
            if (row > HELD_MOST) return SIZE_MAX;
        }
        size_t most = 0;
        for (const Piece &pc : pieces_) {
            auto bytes = static_cast<size_t>(pc.stop - pc.begin);
            if (pc.lines > HELD_MOST / row) return SIZE_MAX;
            most = std::max(most, 2 * bytes + pc.lines * row);
        }
        return most;
    }

    const char *end_;
    const SepSet &sep_;
    std::vector<Piece> pieces_;
    std::vector<Part> parts_;
    unsigned threads_ = 1;
    std::atomic<size_t> next_{0};
    std::atomic<bool> ranout_{false};
    std::optional<std::latch> measured_;  ///< counts the threads still in pass 1
    std::latch made_{1};                  ///< opened when the table is made
    std::mutex mutex_;                    ///< guards written_ and ready_
    std::condition_variable freed_;       ///< a slot was written
    size_t written_ = 0;                  ///< the pieces written
    std::array<bool, SLOTS> ready_{};     ///< per slot: its piece's output is ready
    const Table *table_ = nullptr;
    bool shared_print_ = false;
};

/// Whether the passes over the input may be shared by threads: never while
/// traced or while leading white space is kept (which may warn), so that
/// messages stand in order.
bool shared(size_t size) {
    return size >= SHARED_LEAST && !settings.trace_on && !settings.pflag &&
           std::thread::hardware_concurrency() > 1;
}

/// Both passes; false (nothing written) when the input could not be read.
bool align(FILE *in, FILE *to) {
    SepSet sep(settings.texsep);
    state.outfp = to;
    kit::AllocNote note("alinor String");
    Worker &own_worker = state.crew[0];
    try {
        Input input;
        if (!input.load(in)) return false;
        Table &t = state.table;
        t.clear();
        const char *end = input.data() + input.size();
        if (shared(input.size())) {
            Crew(input.data(), input.size(), sep).run(t);
        } else {
            own_worker.out.open(false);
            each_line(own_worker, input.data(), end, end, sep, true,
                      [&](const Line &ln) { record(t, sep, ln); });
            trace_widths(t);
            each_line(own_worker, input.data(), end, end, sep, false,
                      [&](const Line &ln) { print_line(own_worker, t, sep, ln); });
        }
    } catch (const std::bad_alloc &) {
        kit::outofmem(nullptr, "%s\n", "alinor String");
    }
    own_worker.out.flush();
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
