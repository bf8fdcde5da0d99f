// The source reader: reads one file line by line and turns it into the events
// the language scanners consume.  For the C family it counts lines, handles
// preprocessor lines (tagging #define names, tracking #if/#else nesting and
// #pragma asm blocks), skips comments and literals that may run over lines,
// and cuts the rest into identifiers and single characters.  TeX, vim and
// Maple files go to their line scanners whole.
//
// The C-family files of a -F list are read ahead: worker threads cut them
// into recorded events (tokens, #define names, assembler lines, the reader's
// own messages) while the main thread replays the events of one file after
// another into the scanner, in list order.  Only the replay touches shared
// state, so the result is the one reading them in turn gives.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

long curline = 0;
long curoffset = 0;
int stringC = 0;

namespace {

/// Size of the line and word buffers; a read takes at most one byte less, so
/// a longer physical line arrives in pieces, each counted as a line.
constexpr int LINESIZE = 1024;

/// Bytes taken from a file at a time.  The window keeps at least one line
/// piece of unread bytes, so a piece never straddles two refills.
constexpr size_t CHUNK = size_t{1} << 16;

struct Recording;
struct Ahead;

/// The read-ahead of the -F list in progress, or null.  It stays reachable
/// until the process ends, so that a worker never outlives what it uses
/// even when the run ends early.
Ahead *ahead = nullptr;
/// The exit handler that stops the workers is registered.
bool stopatexit = false;

/// Everything that lives for the reading of one file.
struct Reader {
    FILE *fp;
    std::unique_ptr<char[]> window{new char[CHUNK]};  ///< bytes read ahead from the file
    Recording *rec = nullptr;  ///< where the events go when read ahead; null when scanned at once
    long line_no = 0;          ///< number of the line last read
    long line_offset = 0;      ///< offset of the line last read by the main loop
    int string_c = 0;          ///< the literal just before the next token was "C"
    bool linecopied = false;   ///< the recording holds a copy of the current line
    size_t linecopy = 0;       ///< where, when it does
    bool buffered = false;     ///< read through the window (files, not standard input)
    long base = 0;             ///< the stream's offset when the file began
    size_t pos = 0;            ///< next unread byte of the window
    size_t end = 0;            ///< bytes held in the window
    bool eof = false;          ///< the stream has nothing more
    int language;
    char line[LINESIZE];
    char word[LINESIZE];
    int ifdepth = 0;
    int elsedepth = 0;
    int asmmode = 0;
    bool lexskipping = true;  ///< lex: outside %{ %} and before the second %%
    int lexmarks = 0;         ///< lex: %% lines seen
    bool ended = false;       ///< end of file met, or the scanner asked to stop
    long consumed = 0;        ///< bytes read so far: the offset where ftell cannot tell (a pipe)
};

/// What a preprocessor directive does.
enum class Directive { define, conditional, otherwise, pragma, endif, error, other };

struct DirectiveName {
    const char *name;
    Directive kind;
};

constexpr DirectiveName directives[] = {
    {"define", Directive::define},      {"ifdef", Directive::conditional},
    {"ifndef", Directive::conditional}, {"if", Directive::conditional},
    {"else", Directive::otherwise},     {"elif", Directive::otherwise},
    {"pragma", Directive::pragma},      {"endif", Directive::endif},
    {"error", Directive::error},
};

// ---------------------------------------------------------------- helpers

/// The identifier classes of the default locale as tables: every token of
/// a file passes through them.
struct WordClasses {
    bool start[256] = {};
    bool body[256] = {};
    constexpr WordClasses() {
        for (int c = 'a'; c <= 'z'; ++c) start[c] = start[c - 'a' + 'A'] = true;
        start[int{'_'}] = start[int{'$'}] = true;
        for (int c = 0; c < 256; ++c) body[c] = start[c] || (c >= '0' && c <= '9');
    }
};
constexpr WordClasses wordclasses;

bool isword(int c) { return wordclasses.body[c]; }
bool iswordstart(int c) { return wordclasses.start[c]; }

/// Keeps at least one line piece of unread bytes in the window, unless the
/// file ends first.
void refill(Reader &r) {
    if (r.eof || r.end - r.pos >= LINESIZE) return;
    const size_t left = r.end - r.pos;
    char *window = r.window.get();
    std::memmove(window, window + r.pos, left);
    r.pos = 0;
    r.end = left;
    while (!r.eof && r.end < LINESIZE) {
        const size_t n = std::fread(window + r.end, 1, CHUNK - r.end, r.fp);
        r.end += n;
        r.eof = n == 0;
    }
}

/// Takes the next line piece from the window, as fgets would: up to and
/// including a newline, at most one byte less than the buffer.
bool windowline(Reader &r) {
    refill(r);
    const size_t avail = std::min(r.end - r.pos, static_cast<size_t>(LINESIZE - 1));
    if (avail == 0) return false;
    const char *from = r.window.get() + r.pos;
    const void *nl = std::memchr(from, '\n', avail);
    const size_t n = nl ? static_cast<size_t>(static_cast<const char *>(nl) - from) + 1 : avail;
    std::memcpy(r.line, from, n);
    r.line[n] = '\0';
    r.pos += n;
    r.consumed += static_cast<long>(n);
    return true;
}

/// Reads the next line (piece) into the buffer; an empty buffer at the end.
/// A file is read through the window in large blocks; standard input line
/// by line, so that nothing beyond what is scanned is taken from it.
bool readline(Reader &r) {
    r.linecopied = false;
    if (r.buffered) {
        if (windowline(r)) return true;
    } else if (std::fgets(r.line, LINESIZE, r.fp)) {
        r.consumed += static_cast<long>(std::strlen(r.line));
        return true;
    }
    r.line[0] = '\0';
    return false;
}

/// The offset of the next line to be read: the stream's own for standard
/// input, else (and where the stream has none, a pipe) the bytes taken
/// since the file began.
long nextoffset(const Reader &r) {
    if (!r.buffered) {
        const long offset = std::ftell(r.fp);
        if (offset >= 0) return offset;
    }
    return r.base + r.consumed;
}

/// The -V trace line of the current line.
void listline(const Reader &r, const char *colour) {
    std::printf("%s%4ld: (%2d,%2d) %s%s", kit::CYAN, r.line_no, r.ifdepth, r.elsedepth, colour,
                r.line);
}

// ---------------------------------------------------------------- events

/// The reader's own messages, said where they arise or recorded with the
/// events of a file read ahead.
enum class Note : uint8_t { instring, incomment, endifs, nonascii };

/// What a recorded event asks of the replay.
enum class Kind : uint8_t { token, define, asmline, note };

/// One event of a file read ahead, with the line number and offset it was
/// met at; text positions are offsets into the recording's text.
struct Event {
    uint32_t line_no;
    uint32_t line_offset;
    uint32_t line;  ///< the line's text
    uint32_t word;  ///< the word's text
    uint32_t elsedepth;
    uint16_t column;  ///< the token's character within the line
    Kind kind;
    uint8_t flag;  ///< a token's "C" literal mark, a note's Note
};

/// A C-family file cut into events by a worker, to be replayed in turn.
struct Recording {
    std::string text;  ///< copies of lines and words, each ended by a NUL
    std::vector<Event> events;
    long end_line = 0;  ///< line number and offset at the end of the file
    long end_offset = 0;
};

/// Says a reader message with the current file and line.
void say(Note note) {
    switch (note) {
        case Note::instring:
            kit::errmsg(kit::MSG_ERROR, "skipstring<%s>: end-of-file while in string\n",
                        kit::printable(curfile));
            break;
        case Note::incomment:
            kit::errmsg(kit::MSG_ERROR, "skipcomment<%s>: end-of-file while inside a comment\n",
                        kit::printable(curfile));
            break;
        case Note::endifs:
            if (settings.warnings)
                kit::errmsg(kit::MSG_WARNING, "labrik <%s:%ld>: too many #endif's\n",
                            kit::printable(curfile), curline);
            break;
        case Note::nonascii:
            kit::errmsg(kit::MSG_ERROR, "<%s%s%s> has non-ascii characters\n", kit::RVGREEN,
                        curfile, kit::GREEN);
            break;
    }
}

/// Hands the reader's position to the modules that read it.
void publish(const Reader &r) {
    curline = r.line_no;
    curoffset = r.line_offset;
    stringC = r.string_c;
}

/// Appends text and its NUL to the recording; where it starts.
uint32_t keep(Recording &rec, const char *text) {
    const size_t at = rec.text.size();
    rec.text.append(text, std::strlen(text) + 1);
    return static_cast<uint32_t>(at);
}

/// Records an event on the current line, copying the line the first time.
Event &record(Reader &r, Kind kind) {
    Recording &rec = *r.rec;
    if (!r.linecopied) {
        r.linecopy = keep(rec, r.line);
        r.linecopied = true;
    }
    Event &e = rec.events.emplace_back();
    e.line_no = static_cast<uint32_t>(r.line_no);
    e.line_offset = static_cast<uint32_t>(r.line_offset);
    e.line = static_cast<uint32_t>(r.linecopy);
    e.word = 0;
    e.elsedepth = static_cast<uint32_t>(r.elsedepth);
    e.column = 0;
    e.kind = kind;
    e.flag = 0;
    return e;
}

/// A reader message: said now, or recorded.
void note(Reader &r, Note n) {
    if (!r.rec) {
        publish(r);
        say(n);
        return;
    }
    record(r, Kind::note).flag = static_cast<uint8_t>(n);
}

/// A #define name: tagged now, or recorded.
void define(Reader &r) {
    if (!r.rec) {
        publish(r);
        makeLabel(r.word, r.line, 12, TTdefine);
        return;
    }
    Event &e = record(r, Kind::define);
    e.word = keep(*r.rec, r.word);
}

/// A line of a #pragma asm block: scanned now, or recorded.
void assembler(Reader &r) {
    if (!r.rec) {
        publish(r);
        asmline(r.line);
        return;
    }
    record(r, Kind::asmline);
}

// ---------------------------------------------------------------- words, literals, comments

/// Copies the identifier at source (after white space) into word and returns
/// the position of its last character; with no identifier there, word is
/// empty and the position is that of the character found.
char *getword(char *source, char *word) {
    char *p = kit::skipwhite(source);
    char *w = word;
    *w = '\0';
    if (!iswordstart(static_cast<unsigned char>(*p))) return p;
    while (isword(static_cast<unsigned char>(*p))) *w++ = *p++;
    char *member = word;
    if (settings.cppmode && p[0] == ':' && p[1] == ':') {
        *w++ = *p++;
        *w++ = *p++;
        if (*p == '~') *w++ = *p++;
        member = w;
        while (isword(static_cast<unsigned char>(*p))) *w++ = *p++;
    }
    *w = '\0';
    if (settings.cppmode && std::strcmp(member, "operator") == 0 && *p &&
        std::strchr("^=-+/<>", *p) &&
        (p[1] == '=' || p[1] == '(' || std::isspace(static_cast<unsigned char>(p[1])))) {
        *w++ = *p++;
        if (*p == '=') *w++ = *p++;
        *w = '\0';
    }
    return p - 1;
}

/// Skips the literal whose quote is at p, reading further lines as needed;
/// returns where scanning goes on: after the closing quote, or at the start
/// of the next line when the literal ends unterminated with its line.
char *skipstring(char *p, Reader &r) {
    const char quote = *p++;
    for (;;) {
        bool escapednewline = false;
        for (; *p; ++p) {
            if (*p == '\\') {
                if (p[1]) {
                    escapednewline = p[1] == '\n';
                    ++p;
                }
                continue;
            }
            if (*p == quote) return p + 1;
        }
        const size_t n = std::strlen(r.line);
        const bool unterminated = n > 0 && r.line[n - 1] == '\n' && !escapednewline;
        ++r.line_no;
        const bool more = readline(r);
        if (unterminated) {
            r.ended = !more;
            return r.line;
        }
        if (!more) {
            note(r, Note::instring);
            r.ended = true;
            return r.line;
        }
        p = r.line;
    }
}

/// Skips the comment whose opening star is at p, reading further lines as
/// needed; returns the position after the closing slash.
char *skipcomment(char *p, Reader &r) {
    ++p;
    for (;;) {
        if (char *end = std::strstr(p, "*/")) return end + 2;
        ++r.line_no;
        if (!readline(r)) {
            note(r, Note::incomment);
            r.ended = true;
            return r.line;
        }
        p = r.line;
    }
}

// ---------------------------------------------------------------- preprocessor lines

/// Consumes the rest of a directive's text: literals and comments that may
/// run on, an assembler comment, a line comment.
void scanrest(char *p, Reader &r) {
    p = kit::skipwhite(p);
    while (*p) {
        const char c = *p;
        if (c == '\'' || (c == '"' && !r.asmmode))
            p = skipstring(p, r);
        else if ((c == ';' && r.asmmode) || (c == '/' && p[1] == '/'))
            return;
        else if (c == '/' && p[1] == '*')
            p = skipcomment(p + 1, r);
        else
            ++p;
        p = kit::skipwhite(p);
    }
}

Directive directiveof(const char *word) {
    for (const DirectiveName &d : directives)
        if (std::strcmp(word, d.name) == 0) return d.kind;
    return Directive::other;
}

/// The position after a word getword has read; where the word is empty
/// nothing was consumed.
char *afterword(char *last, const char *word) { return *word ? last + 1 : last; }

/// Handles one preprocessor line whose '#' is at hash, with its backslash
/// continuations.
void directive(char *hash, Reader &r) {
    if (settings.listing) listline(r, kit::YELLOW);
    char *last = getword(hash + 1, r.word);
    char *rest = afterword(last, r.word);
    switch (directiveof(r.word)) {
        case Directive::define:
            last = getword(rest, r.word);
            define(r);
            rest = afterword(last, r.word);
            break;
        case Directive::conditional:
            ++r.ifdepth;
            break;
        case Directive::otherwise:
            if (r.elsedepth == 0) r.elsedepth = r.ifdepth;
            return;
        case Directive::pragma:
            last = getword(rest, r.word);
            if (std::strcmp(r.word, "asm") == 0)
                r.asmmode = 1;
            else if (std::strcmp(r.word, "endasm") == 0)
                r.asmmode = 0;
            rest = afterword(last, r.word);
            break;
        case Directive::endif:
            if (--r.ifdepth < 0) {
                note(r, Note::endifs);
                r.ifdepth = 0;
                r.elsedepth = 0;
            } else if (r.ifdepth < r.elsedepth) {
                r.elsedepth = 0;
            }
            break;
        case Directive::error:
            return;
        case Directive::other:
            break;
    }
    scanrest(rest, r);
    while (!r.asmmode && !r.ended) {
        const size_t n = std::strlen(r.line);
        if (n < 2 || r.line[n - 2] != '\\') return;
        if (!readline(r)) {
            r.ended = true;
            return;
        }
        ++r.line_no;
        if (settings.listing) listline(r, kit::YELLOW);
        scanrest(r.line, r);
    }
}

// ---------------------------------------------------------------- ordinary text

/// Hands one token to the language's scanner, or records it; false when
/// the scanner asks to stop.  The C scanner clears the "C" literal mark
/// after every token, and a recorded token does the same.
bool feed(Reader &r, char *position) {
    if (r.rec) {
        Event &e = record(r, Kind::token);
        e.column = static_cast<uint16_t>(position - r.line);
        e.flag = static_cast<uint8_t>(r.string_c);
        e.word = keep(*r.rec, r.word);
        r.string_c = 0;
        return true;
    }
    publish(r);
    const bool go = languages[r.language].token(r.word, position, r.line, r.elsedepth) != SCAN_STOP;
    r.string_c = stringC;
    return go;
}

/// Steps over the rest of a number whose first digit the scanner has had:
/// letters, digits, '_', '.' and an exponent's sign.  The tail of 0x12,
/// 10UL or 1e5 is no identifier and must not reach the scanner as one.
char *skipnumber(char *p) {
    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || c == '_' || c == '.') continue;
        if ((c == '+' || c == '-') && std::strchr("eEpP", p[-1])) continue;
        return p;
    }
}

/// Cuts the C-family text from p on into tokens.
void tokens(char *p, Reader &r) {
    p = kit::skipwhite(p);
    while (*p) {
        const char c = *p;
        if (static_cast<unsigned char>(c) >= 0x80) {
            note(r, Note::nonascii);
            r.ended = true;
            return;
        }
        if (c == '"' || c == '\'') {
            r.string_c = c == '"' && p[1] == 'C' && p[2] == '"';
            p = skipstring(p, r);
        } else if (c == '/' && p[1] == '/') {
            return;
        } else if (c == '/' && p[1] == '*') {
            p = skipcomment(p + 1, r);
        } else if (c == '/') {
            ++p;
        } else {
            char *last = getword(p, r.word);
            if (!feed(r, last)) {
                r.ended = true;
                return;
            }
            p = std::isdigit(static_cast<unsigned char>(c)) ? skipnumber(last + 1) : last + 1;
        }
        p = kit::skipwhite(p);
    }
}

/// Lex files: steps over the marker lines and the sections that are not C;
/// true when the line is to be read as C.
bool lexline(Reader &r) {
    char *line = r.line;
    if (line[0] == '%' && line[1] == '{') {
        r.lexskipping = false;
        if (std::strcmp(line, "%{\n") == 0) return false;
        std::memmove(line, line + 2, std::strlen(line + 2) + 1);
    }
    if (line[0] == '%' && line[1] == '}') r.lexskipping = true;
    if (line[0] == '%' && line[1] == '%') {
        if (++r.lexmarks == 2) r.lexskipping = false;
        return false;
    }
    return !r.lexskipping;
}

/// The scanner's end-of-file call for the file's language.
void endoffile(const Reader &r) { languages[r.language].endoffile(); }

/// Whether a file is to be read (-h passes over other names), with the -v
/// line; sets up the position, the "C" mark and the tree for the file.
bool startfile(const char *filename, int language) {
    if (settings.headersonly && !isheadername(filename)) {
        if (settings.verbose)
            std::fprintf(stderr, "%slabrik %s%s (skipped)\n", kit::CYAN, kit::GREEN, filename);
        return false;
    }
    if (settings.verbose) std::fprintf(stderr, "%slabrik %s%s\n", kit::CYAN, kit::GREEN, filename);
    if (language < 0 || language >= NLANGUAGES) {
        kit::errmsg(kit::MSG_ERROR, "unable to choose correct language base\n");
        return false;
    }
    curline = 0;
    curoffset = 0;
    stringC = 0;  // a literal at the end of a yacc file must not reach the next file
    curtree = *languages[language].tree;
    return true;
}

/// Reads the file to its end, scanning or recording as the reader is set.
void readlines(Reader &r) {
    while (!r.ended) {
        r.line_offset = nextoffset(r);
        if (!readline(r)) break;
        ++r.line_no;
        const LanguageDef &lang = languages[r.language];
        if (lang.lexsections && !lexline(r)) continue;
        if (lang.line) {
            publish(r);
            lang.line(r.line);
            continue;
        }
        char *first = kit::skipwhite(r.line);
        if (*first == '#') {
            directive(first, r);
            continue;
        }
        if (r.asmmode) {
            assembler(r);
            continue;
        }
        if (settings.listing) listline(r, r.elsedepth ? kit::MAGENTA : kit::GREEN);
        tokens(first, r);
    }
}

/// Hands a recorded file's events to the scanners, in the order met.
void replay(Recording &rec) {
    char *text = rec.text.data();
    for (const Event &e : rec.events) {
        curline = e.line_no;
        curoffset = e.line_offset;
        char *line = text + e.line;
        switch (e.kind) {
            case Kind::token:
                stringC = e.flag;
                runhdrfsa(text + e.word, line + e.column, line, static_cast<int>(e.elsedepth));
                break;
            case Kind::define:
                makeLabel(text + e.word, line, 12, TTdefine);
                break;
            case Kind::asmline:
                asmline(line);
                break;
            case Kind::note:
                say(static_cast<Note>(e.flag));
                break;
        }
    }
    curline = rec.end_line;
    curoffset = rec.end_offset;
}

// ---------------------------------------------------------------- reading ahead

/// Files larger than this are read when their turn comes: a file's events
/// take several times its size.
constexpr uintmax_t AHEAD_FILE_MAX = uintmax_t{1} << 20;
/// Files and bytes of source read ahead and not yet replayed, beyond which
/// the workers wait (they overshoot by at most a file each): the main
/// thread needs only a short lead, and every file held costs memory.
constexpr size_t AHEAD_FILES = 12;
constexpr size_t AHEAD_BUDGET = size_t{256} << 10;
/// Most worker threads.
constexpr unsigned AHEAD_WORKERS = 3;
/// Replayed recordings are kept for reuse, unless they grew past these
/// sizes: reusing their buffers spares the allocator the churn of a buffer
/// made on one thread and released on another.
constexpr size_t AHEAD_SPARE_TEXT = size_t{1} << 16;
constexpr size_t AHEAD_SPARE_EVENTS = size_t{1} << 13;

/// The read-ahead of one -F list: its names, what the workers made of
/// them, and where the workers and the main thread are in it.
struct Ahead {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Recording>> made;  ///< by name; null: read it in turn
    std::vector<size_t> sizes;                     ///< source bytes behind each recording
    std::vector<bool> ready;
    size_t next_job = 0;        ///< next name a worker takes
    size_t next_take = 0;       ///< next name the main thread takes
    size_t inflight = 0;        ///< source bytes recorded and not yet taken
    size_t inflight_files = 0;  ///< files taken by workers and not yet by the main thread
    bool stopping = false;
    std::mutex mu;
    std::condition_variable wake_workers, wake_main;
    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<Recording>> spares;  ///< replayed recordings, for reuse
    std::unique_ptr<Recording> taken;                ///< the recording readahead_take handed out
};

/// Reads a file into events; false when it must be read in its turn: not C
/// or lex, not a plain file of modest size, not openable under its name.
bool recordfile(const std::string &name, Recording &rec, size_t &size) {
    const int language = language_of(name.c_str());
    if (name == "stdin" || !languages[language].readahead) return false;
    if (settings.headersonly && !isheadername(name.c_str())) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) return false;
    const uintmax_t bytes = std::filesystem::file_size(name, ec);
    if (ec || bytes > AHEAD_FILE_MAX) return false;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(name.c_str(), "r"), std::fclose);
    if (!fp) return false;
    rec.text.clear();
    rec.events.clear();
    rec.text.reserve(static_cast<size_t>(bytes) + 64);
    Reader r;
    r.fp = fp.get();
    r.language = language;
    r.buffered = true;
    r.rec = &rec;
    readlines(r);
    // Offsets are kept in 32 bits: a file that grew past that while it was
    // read goes back to being read in its turn.
    if (r.consumed > static_cast<long>(UINT32_MAX) || rec.text.size() > UINT32_MAX) return false;
    rec.end_line = r.line_no;
    rec.end_offset = r.line_offset;
    size = static_cast<size_t>(r.consumed);
    return true;
}

/// Whether a worker may go on: to stop, or to take the next name, which the
/// budget allows, or which the main thread waits for.
bool mayrun(const Ahead &a) {
    return a.stopping || a.next_job >= a.names.size() || a.next_job == a.next_take ||
           (a.inflight < AHEAD_BUDGET && a.inflight_files < AHEAD_FILES);
}

/// A worker: takes the next name while the budget allows, records it.  A
/// worker is woken one at a time, and wakes the next when the budget allows
/// more, rather than all of them waking for each file taken.
void work(Ahead &a) {
    std::unique_lock<std::mutex> lock(a.mu);
    for (;;) {
        a.wake_workers.wait(lock, [&a] { return mayrun(a); });
        if (a.stopping || a.next_job >= a.names.size()) return;
        const size_t job = a.next_job++;
        ++a.inflight_files;
        if (mayrun(a)) a.wake_workers.notify_one();
        std::unique_ptr<Recording> rec;
        if (!a.spares.empty()) {
            rec = std::move(a.spares.back());
            a.spares.pop_back();
        }
        lock.unlock();
        if (!rec) rec = std::make_unique<Recording>();
        size_t size = 0;
        const bool recorded = recordfile(a.names[job], *rec, size);
        lock.lock();
        if (recorded) {
            a.sizes[job] = size;
            a.inflight += size;
            a.made[job] = std::move(rec);
        } else {
            a.spares.push_back(std::move(rec));
        }
        a.ready[job] = true;
        a.wake_main.notify_one();
    }
}

/// Stops the workers and waits for them; the files they still hold go.
void stopworkers() {
    Ahead *a = ahead;
    if (!a) return;
    {
        std::lock_guard<std::mutex> lock(a->mu);
        a->stopping = true;
    }
    a->wake_workers.notify_all();
    for (std::thread &t : a->workers) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
    a->workers.clear();
}

}  // namespace

void readahead_start(std::vector<std::string> names) {
    readahead_stop();
    const unsigned cores = std::thread::hardware_concurrency();
    if (settings.listing || cores < 2 || names.empty()) return;
    if (!stopatexit) stopatexit = std::atexit(stopworkers) == 0;
    ahead = new Ahead;
    ahead->made.resize(names.size());
    ahead->sizes.resize(names.size());
    ahead->ready.resize(names.size());
    ahead->names = std::move(names);
    const unsigned n = std::min(cores - 1, AHEAD_WORKERS);
    for (unsigned i = 0; i < n; ++i) ahead->workers.emplace_back(work, std::ref(*ahead));
}

bool readahead_take(const char *name) {
    Ahead *a = ahead;
    if (!a) return false;
    std::unique_lock<std::mutex> lock(a->mu);
    if (a->next_take >= a->names.size() || a->names[a->next_take] != name) return false;
    const size_t i = a->next_take;
    a->wake_main.wait(lock, [a, i] { return bool(a->ready[i]); });
    a->taken = std::move(a->made[i]);
    a->inflight -= a->sizes[i];
    --a->inflight_files;
    ++a->next_take;
    lock.unlock();
    a->wake_workers.notify_one();
    return a->taken != nullptr;
}

void readahead_scan(char *filename, int language) {
    Ahead *a = ahead;
    if (!a || !a->taken) return;
    std::unique_ptr<Recording> rec = std::move(a->taken);
    if (startfile(filename, language)) {
        replay(*rec);
        runhdrfsa(nullptr, nullptr, nullptr, 0);
    }
    if (rec->text.capacity() > AHEAD_SPARE_TEXT || rec->events.capacity() > AHEAD_SPARE_EVENTS)
        return;
    std::lock_guard<std::mutex> lock(a->mu);
    a->spares.push_back(std::move(rec));
}

void readahead_stop() {
    stopworkers();
    delete ahead;
    ahead = nullptr;
}

void scanfile(FILE *fp, char *filename, int language) {
    if (!startfile(filename, language)) return;
    Reader r;
    r.fp = fp;
    r.language = language;
    r.buffered = fp != stdin;
    if (r.buffered) r.base = std::max(std::ftell(fp), 0L);
    readlines(r);
    publish(r);
    endoffile(r);
}

}  // namespace tagger
