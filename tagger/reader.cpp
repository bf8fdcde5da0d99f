// The source reader: reads one file line by line and turns it into the events
// the language scanners consume, sent to a sink (reader_events.h).  For the C
// family it counts lines, handles preprocessor lines (#define names, #if/#else
// nesting, #pragma asm blocks), skips comments and literals that may run over
// lines, steps over __attribute__ lists as over comments, and cuts the rest
// into identifiers and single characters.  TeX, vim and Maple files go to
// their line scanners whole.  Every physical line is read whole, however
// long, without a byte order mark at the start of the file and without the
// CR of a CR LF line end.  The direct sink here calls the scanners at once,
// on whatever thread reads (scan_ahead.cpp reads on worker threads too, and
// reads a large file in parts, each from the state where the one before is
// expected to leave the reader).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tagger/reader_events.h"
#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

thread_local long curline = 0;
thread_local long curoffset = 0;
thread_local int stringC = 0;

namespace {

/// Room the line and word buffers start with: most lines fit, longer ones
/// make them grow.
constexpr size_t LINE_RESERVE = 1024;

/// Bytes taken from a file at a time; a line that straddles two takes is
/// put together in the line buffer.
constexpr size_t CHUNK = size_t{1} << 16;

/// The UTF-8 byte order mark, passed over at the start of a file.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

/// The words whose parenthesised list the reader steps over.
constexpr std::string_view attributewords[] = {"__attribute__", "__attribute"};

/// getline's buffer, for standard input; released with the reader.
struct StreamBuffer {
    StreamBuffer() = default;
    StreamBuffer(const StreamBuffer &) = delete;
    StreamBuffer &operator=(const StreamBuffer &) = delete;
    ~StreamBuffer() { std::free(data); }
    char *data = nullptr;
    size_t size = 0;
};

/// Everything that lives for the reading of one file.  Its Spot is the
/// position every event is sent with: the line last read (into text), the
/// "C" mark of the next token, the #else branch being read.
struct Reader : Spot {
    Reader(FILE *file, int lang, Sink &to)
        : Spot{0, 0, 0, 0, nullptr}, fp(file), sink(to), buffered(file != stdin), language(lang) {
        if (buffered) {
            base = std::max(std::ftell(file), 0L);
            window.reset(new char[CHUNK]);
            view = window.get();
        }
        text.reserve(LINE_RESERVE);
        word.resize(LINE_RESERVE);
        line = text.data();
    }
    /// A reader of bytes held in memory, from the line at state.offset up to
    /// stop, in state; the bytes read are the window.  more: more lines
    /// follow stop, read apart.
    Reader(const char *data, size_t stop, const ReaderState &state, bool more, int lang, Sink &to)
        : Spot{state.line_no, 0, state.string_c, state.elsedepth, nullptr},
          fp(nullptr),
          view(data + state.offset),
          sink(to),
          buffered(true),
          base(static_cast<long>(state.offset)),
          end(stop - state.offset),
          eof(stop == state.offset),
          language(lang),
          atstart(state.offset == 0),
          ifdepth(state.ifdepth),
          asmmode(state.asmmode),
          part(more) {
        text.reserve(LINE_RESERVE);
        word.resize(LINE_RESERVE);
        line = text.data();
    }
    Reader(const Reader &) = delete;  // line points into the record's text
    Reader &operator=(const Reader &) = delete;
    FILE *fp;                        ///< null for bytes in memory
    std::unique_ptr<char[]> window;  ///< bytes read ahead from the file
    const char *view = nullptr;      ///< the window's bytes: its own, or the memory read
    Sink &sink;                      ///< where the events go
    bool buffered;                   ///< read through the window (files, not standard input)
    long base = 0;                   ///< the stream's offset when the file began
    size_t pos = 0;                  ///< next unread byte of the window
    size_t end = 0;                  ///< bytes held in the window
    bool eof = false;                ///< the stream has nothing more
    int language;
    std::string text;        ///< the line last read, with its newline; line points into it
    std::vector<char> word;  ///< getword's identifier: never shorter than text and its NUL
    bool atstart = true;     ///< no line read yet: a byte order mark may come
    StreamBuffer stream;     ///< standard input's line, as getline reads it
    int ifdepth = 0;
    int asmmode = 0;
    bool lexskipping = true;  ///< lex: outside %{ %} and before the second %%
    int lexmarks = 0;         ///< lex: %% lines seen
    bool ended = false;       ///< end of file met, or the scanner asked to stop
    long consumed = 0;        ///< bytes read so far: the offset where ftell cannot tell (a pipe)
    bool part = false;        ///< more lines follow the bytes read, read apart
    bool cut = false;         ///< a part ended inside something that runs on

    /// The state between the line last read and the next.
    ReaderState state() const {
        return {
            static_cast<size_t>(base + consumed), line_no, ifdepth, elsedepth, asmmode, string_c};
    }
};

/// The tree of each language, by language number.

/// Line scanners of the languages whose lines are handed over whole.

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

/// Takes the next block of the file into the window, once the last one is
/// used up; false when the file has nothing more.
bool refill(Reader &r) {
    if (r.eof || !r.fp) {
        r.eof = true;
        return false;
    }
    r.pos = 0;
    r.end = std::fread(r.window.get(), 1, CHUNK, r.fp);
    r.eof = r.end == 0;
    return !r.eof;
}

/// Appends the next line from the window to text: up to and including a
/// newline, or to the end of the file.
bool windowline(Reader &r) {
    for (;;) {
        if (r.pos == r.end && !refill(r)) return !r.text.empty();
        const char *from = r.view + r.pos;
        const size_t avail = r.end - r.pos;
        const void *nl = std::memchr(from, '\n', avail);
        const size_t n = nl ? static_cast<size_t>(static_cast<const char *>(nl) - from) + 1 : avail;
        r.text.append(from, n);
        r.pos += n;
        r.consumed += static_cast<long>(n);
        if (nl) return true;
    }
}

/// Appends the next line of standard input to text, taking nothing from the
/// stream beyond its newline.
bool streamline(Reader &r) {
    const ssize_t n = ::getline(&r.stream.data, &r.stream.size, r.fp);
    if (n <= 0) return false;
    r.text.append(r.stream.data, static_cast<size_t>(n));
    r.consumed += n;
    return true;
}

/// What no scanner is to see of a line: the byte order mark before the
/// first line of a file, the CR before a newline.
void trimline(Reader &r) {
    std::string &t = r.text;
    if (r.atstart) {
        r.atstart = false;
        if (t.starts_with(BYTE_ORDER_MARK)) t.erase(0, BYTE_ORDER_MARK.size());
    }
    const size_t n = t.size();
    if (n >= 2 && t[n - 1] == '\n' && t[n - 2] == '\r') t.erase(n - 2, 1);
}

/// Reads the next physical line, whole, into text; an empty line at the end.
/// A file is read through the window in large blocks; standard input line
/// by line, so that nothing beyond what is scanned is taken from it.
bool readline(Reader &r) {
    r.text.clear();
    const bool read = r.buffered ? windowline(r) : streamline(r);
    if (read) trimline(r);
    if (r.word.size() <= r.text.size()) r.word.resize(r.text.size() + 1);
    r.line = r.text.data();
    return read;
}

/// Reads a line more for a comment, literal or directive that runs on; at
/// the end of a part, the part cannot be read apart from what follows.
bool moreline(Reader &r) {
    if (readline(r)) return true;
    r.cut = r.part;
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

/// A reader message; none for the end of a part, which is not the file's.
void note(Reader &r, Note n) {
    if (!r.cut) r.sink.note(r, n);
}

/// The #define name in the word buffer.
void define(Reader &r) { r.sink.define(r, r.word.data()); }

/// The current line, of a #pragma asm block.
void assembler(Reader &r) { r.sink.asmline(r); }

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
        std::strchr("^=-+/<>", *p) && (p[1] == '=' || p[1] == '(' || kit::is_white(p[1]))) {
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
        const bool more = moreline(r);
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
        if (!moreline(r)) {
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

Directive directiveof(std::string_view word) {
    for (const DirectiveName &d : directives)
        if (word == d.name) return d.kind;
    return Directive::other;
}

/// What a directive of the kind does to the #if nesting and to the #if
/// depth of the outermost #else branch being read: an #endif too many
/// leaves both as a file starts.
void nest(Directive kind, int &ifdepth, int &elsedepth) {
    switch (kind) {
        case Directive::conditional:
            ++ifdepth;
            break;
        case Directive::otherwise:
            if (elsedepth == 0) elsedepth = ifdepth;
            break;
        case Directive::endif:
            if (--ifdepth < 0) ifdepth = elsedepth = 0;
            if (ifdepth < elsedepth) elsedepth = 0;
            break;
        default:
            break;
    }
}

/// The position after a word getword has read; where the word is empty
/// nothing was consumed.
char *afterword(char *last, const char *word) { return *word ? last + 1 : last; }

/// Handles one preprocessor line whose '#' is at hash, with its backslash
/// continuations.
void directive(char *hash, Reader &r) {
    if (settings.listing) listline(r, kit::YELLOW);
    // The words of the directive's own line: no other line is read before scanrest.
    char *word = r.word.data();
    char *last = getword(hash + 1, word);
    char *rest = afterword(last, word);
    switch (directiveof(word)) {
        case Directive::define:
            last = getword(rest, word);
            define(r);
            rest = afterword(last, word);
            break;
        case Directive::conditional:
            nest(Directive::conditional, r.ifdepth, r.elsedepth);
            break;
        case Directive::otherwise:
            nest(Directive::otherwise, r.ifdepth, r.elsedepth);
            return;
        case Directive::pragma:
            last = getword(rest, word);
            if (std::strcmp(word, "asm") == 0)
                r.asmmode = 1;
            else if (std::strcmp(word, "endasm") == 0)
                r.asmmode = 0;
            rest = afterword(last, word);
            break;
        case Directive::endif:
            if (r.ifdepth == 0) note(r, Note::endifs);
            nest(Directive::endif, r.ifdepth, r.elsedepth);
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
        if (!moreline(r)) {
            r.ended = true;
            return;
        }
        ++r.line_no;
        if (settings.listing) listline(r, kit::YELLOW);
        scanrest(r.line, r);
    }
}

// ---------------------------------------------------------------- ordinary text

/// The token in the word buffer, whose last character is at position;
/// false when the reading is to stop.
bool feed(Reader &r, char *position) { return r.sink.token(r, r.word.data(), position); }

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

/// Where the parenthesised list starts when the word getword read, whose
/// last character is at last, is __attribute__ or __attribute followed by
/// one on its line; else null.
char *attributelist(const char *word, char *last) {
    if (word[0] != '_' || word[1] != '_') return nullptr;
    if (std::find(std::begin(attributewords), std::end(attributewords), word) ==
        std::end(attributewords))
        return nullptr;
    char *list = kit::skipwhite(last + 1);
    return *list == '(' ? list : nullptr;
}

/// Skips the attribute list whose opening parenthesis is at p up to the
/// parenthesis that closes it, reading further lines as needed; literals
/// and comments inside are skipped as such.  Returns the position after
/// it, or the empty line at the end of the file.
char *skipattribute(char *p, Reader &r) {
    int depth = 0;
    for (;;) {
        while (*p) {
            const char c = *p;
            if (c == '"' || c == '\'') {
                p = skipstring(p, r);
            } else if (c == '/' && p[1] == '*') {
                p = skipcomment(p + 1, r);
            } else if (c == '/' && p[1] == '/') {
                break;
            } else {
                ++p;
                if (c == '(') ++depth;
                if (c == ')' && --depth == 0) return p;
            }
        }
        if (r.ended) return r.line;
        ++r.line_no;
        if (!moreline(r)) {
            r.ended = true;
            return r.line;
        }
        p = r.line;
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
            char *last = getword(p, r.word.data());
            if (char *list = attributelist(r.word.data(), last)) {
                p = skipattribute(list, r);
            } else if (!feed(r, last)) {
                r.ended = true;
                return;
            } else {
                p = std::isdigit(static_cast<unsigned char>(c)) ? skipnumber(last + 1) : last + 1;
            }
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

/// Reads the file to its end, sending its events to the reader's sink.
void readlines(Reader &r) {
    while (!r.ended) {
        r.line_offset = nextoffset(r);
        if (!readline(r)) break;
        ++r.line_no;
        const LanguageDef &lang = languages[r.language];
        if (lang.lexsections && !lexline(r)) continue;
        if (lang.line) {
            r.sink.line(r);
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

// ---------------------------------------------------------------- the direct sink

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

/// The identifier at p (before stop) and where it ends.
std::string_view wordat(const char *p, const char *stop) {
    const char *q = p;
    while (q < stop && isword(static_cast<unsigned char>(*q))) ++q;
    return {p, static_cast<size_t>(q - p)};
}

/// What a line from `from` to `stop` does to the #if nesting and #pragma
/// asm as directive() would, were it a directive line read as such.
void guessdirective(const char *from, const char *stop, ReaderState &state) {
    const char *p = from;
    while (p < stop && kit::is_white(*p)) ++p;
    if (p == stop || *p != '#') return;
    for (++p; p < stop && kit::is_white(*p); ++p) {
    }
    const std::string_view name = wordat(p, stop);
    const Directive kind = directiveof(name);
    nest(kind, state.ifdepth, state.elsedepth);
    if (kind != Directive::pragma) return;
    for (p += name.size(); p < stop && kit::is_white(*p); ++p) {
    }
    const std::string_view what = wordat(p, stop);
    if (what == "asm") state.asmmode = 1;
    if (what == "endasm") state.asmmode = 0;
}

/// The scanner's end-of-file call for the language.
void endoffile(int language) { languages[language].endoffile(); }

}  // namespace

void DirectSink::line(const Spot &at) {
    publish(at);
    languages[language_].line(at.line);
}

void DirectSink::note(const Spot &at, Note n) {
    publish(at);
    say(n);
}

void DirectSink::end(const Spot &at) {
    publish(at);
    endoffile(language_);
}

// ---------------------------------------------------------------- reading a file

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

long readfile(FILE *fp, int language, Sink &sink) {
    Reader r(fp, language, sink);
    readlines(r);
    sink.end(r);
    return r.consumed;
}

void readbytes(const char *data, size_t size, int language, Sink &sink) {
    ReaderState state;
    readpart(data, size, state, true, language, sink);
}

bool readpart(const char *data, size_t end, ReaderState &state, bool last, int language,
              Sink &sink) {
    Reader r(data, end, state, !last, language, sink);
    readlines(r);
    if (last) sink.end(r);
    state = r.state();
    return last || !(r.ended || r.cut);
}

std::vector<ReaderState> cutpoints(const char *data, size_t size, size_t every) {
    std::vector<ReaderState> cuts;
    ReaderState state;
    size_t next = every;
    bool continued = false;
    for (size_t at = 0; at < size;) {
        const char *from = data + at;
        const auto *nl = static_cast<const char *>(std::memchr(from, '\n', size - at));
        const char *stop = nl ? nl : data + size;
        if (at >= next && *from == '#' && !continued) {
            state.offset = at;
            cuts.push_back(state);
            next = at + every;
        }
        guessdirective(from, stop, state);
        const size_t n = static_cast<size_t>(stop - from);
        continued =
            (n >= 1 && stop[-1] == '\\') || (n >= 2 && stop[-1] == '\r' && stop[-2] == '\\');
        ++state.line_no;
        at = nl ? at + n + 1 : size;
    }
    return cuts;
}

void scanfile(FILE *fp, char *filename, int language) {
    if (!startfile(filename, language)) return;
    DirectSink sink(language);
    readfile(fp, language, sink);
}

}  // namespace tagger
