// The source reader: reads one file line by line and turns it into the events
// the language scanners consume, sent to a sink (reader_events.h).  For the C
// family it counts lines, handles preprocessor lines (#define names, #if/#else
// nesting, #pragma asm blocks), skips comments and literals that may run over
// lines, and cuts the rest into identifiers and single characters.  TeX, vim
// and Maple files go to their line scanners whole.  The direct sink here
// calls the scanners at once; the read-ahead (readahead.cpp) records the
// events on worker threads and replays them into it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "tagger/reader_events.h"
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

/// Everything that lives for the reading of one file.  Its Spot is the
/// position every event is sent with: the line last read (into linebuf),
/// the "C" mark of the next token, the #else branch being read.
struct Reader : Spot {
    Reader(FILE *file, int lang, Sink &to)
        : Spot{0, 0, 0, 0, linebuf}, fp(file), sink(to), buffered(file != stdin), language(lang) {
        if (buffered) base = std::max(std::ftell(file), 0L);
    }
    Reader(const Reader &) = delete;  // line points into the record itself
    Reader &operator=(const Reader &) = delete;
    FILE *fp;
    std::unique_ptr<char[]> window{new char[CHUNK]};  ///< bytes read ahead from the file
    Sink &sink;                                       ///< where the events go
    bool buffered;     ///< read through the window (files, not standard input)
    long base = 0;     ///< the stream's offset when the file began
    size_t pos = 0;    ///< next unread byte of the window
    size_t end = 0;    ///< bytes held in the window
    bool eof = false;  ///< the stream has nothing more
    int language;
    char linebuf[LINESIZE];
    char word[LINESIZE];
    int ifdepth = 0;
    int asmmode = 0;
    bool lexskipping = true;  ///< lex: outside %{ %} and before the second %%
    int lexmarks = 0;         ///< lex: %% lines seen
    bool ended = false;       ///< end of file met, or the scanner asked to stop
    long consumed = 0;        ///< bytes read so far: the offset where ftell cannot tell (a pipe)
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

/// A reader message.
void note(Reader &r, Note n) { r.sink.note(r, n); }

/// The #define name in the word buffer.
void define(Reader &r) { r.sink.define(r, r.word); }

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

/// The token in the word buffer, whose last character is at position;
/// false when the reading is to stop.
bool feed(Reader &r, char *position) { return r.sink.token(r, r.word, position); }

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

void scanfile(FILE *fp, char *filename, int language) {
    if (!startfile(filename, language)) return;
    DirectSink sink(language);
    readfile(fp, language, sink);
}

}  // namespace tagger
