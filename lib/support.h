// The support library shared by labrik and alinor: messages and colour
// strings, string utilities, the prefix search tree, search-path file
// opening, the colour file, the argument engine, keyword arguments and the
// debug tracer.  Everything lives in namespace kit so that names such as
// dprintf keep their meaning without clashing with the C library.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#define KIT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace kit {

// ---------------------------------------------------------------- messages

/// Number of entries in the colour table.
inline constexpr int NCOLORS = 47;

/// Current colour strings; empty until rdcolor sets them.
extern const char *BLACK, *RED, *GREEN, *YELLOW, *BLUE, *MAGENTA, *CYAN, *WHITE;
extern const char *UBLACK, *URED, *UGREEN, *UYELLOW, *UBLUE, *UMAGENTA, *UCYAN, *UWHITE;
extern const char *RVBLACK, *RVRED, *RVGREEN, *RVYELLOW, *RVBLUE, *RVMAGENTA, *RVCYAN, *RVWHITE;
extern const char *ITBLACK, *ITRED, *ITGREEN, *ITYELLOW, *ITBLUE, *ITMAGENTA, *ITCYAN, *ITWHITE;
extern const char *BOLDBLACK, *BOLDRED, *BOLDGREEN, *BOLDYELLOW, *BOLDBLUE, *BOLDMAGENTA, *BOLDCYAN,
    *BOLDWHITE;
extern const char *BOLD, *NRML, *PYELLOW, *PRED, *PCYAN, *PBLACK, *CLEAR;

/// One entry of the colour table: where its current string lives, its name,
/// its default string.
struct ColorEntry {
    const char **current;
    const char *name;
    const char *deflt;
};

/// The colour table, indexed by the number a colour reference names.
extern const ColorEntry colortable[NCOLORS];

/// Whether colour references are written at all; rdcolor turns it on.
extern int colorflag;

/// Colour references for fixed texts (byte 0xAD, 'X', decimal index).
inline constexpr const char CREF_RED[] =
    "\xAD"
    "X1";
inline constexpr const char CREF_GREEN[] =
    "\xAD"
    "X2";
inline constexpr const char CREF_YELLOW[] =
    "\xAD"
    "X3";
inline constexpr const char CREF_CYAN[] =
    "\xAD"
    "X6";
inline constexpr const char CREF_WHITE[] =
    "\xAD"
    "X7";
inline constexpr const char CREF_RVGREEN[] =
    "\xAD"
    "X18";

/// Message levels of errmsg.
enum : int {
    MSG_SEVERE = 0,
    MSG_ERROR = 1,
    MSG_WARNING = 2,
    MSG_NOTE = 3,
    MSG_USAGE = 4,
    MSG_CONT = 5,
    MSG_CONTNOTE = 6,
    MSG_CONTUSAGE = 7,
};

/// Prints a message with its level's label on standard error; levels 0 and 1
/// end the program with status 1 through exitroutine.
int errmsg(int level, const char *fmt, ...) KIT_PRINTF(2, 3);

/// Does nothing for a non-null pointer; otherwise reports "out of memory" with
/// the message and ends the program with status 1.
void outofmem(const void *p, const char *fmt, ...) KIT_PRINTF(2, 3);

/// Makes a failed allocation through operator new under an AllocNote end
/// the program as outofmem does, with the innermost note's message; other
/// failed allocations throw std::bad_alloc (null from a nothrow new) as
/// usual, and the programs catch those with outofmem_unnamed.
void outofmem_on_new();

/// Memory from an allocator other than operator new (calloc, mmap), failing
/// as operator new fails: alloc() is tried again after each run of the new
/// handler, and std::bad_alloc is thrown when there is none.  alloc returns
/// null when it has no memory.
template <typename Alloc>
auto allocate_as_new(Alloc alloc) {
    for (;;) {
        if (auto p = alloc()) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}
/// Reports a failed allocation that no check names ("allocating memory")
/// and ends the program with status 1.
[[noreturn]] void outofmem_unnamed();
/// Runs a program's main, reporting a failed allocation that reaches it
/// with outofmem_unnamed.
int run_reporting_memory(int (*run)(int argc, char **argv), int argc, char **argv);

/// Names what the allocations inside its scope are for, so that one that
/// fails is reported as outofmem would report it there: "%s\n" with what,
/// "%s: <%s>\n" with what and a detail, or a format with one number.  It
/// formats nothing unless an allocation fails; the texts must outlive it.
class AllocNote {
public:
    explicit AllocNote(const char *what) : AllocNote("%s\n", what, nullptr, 0) {}
    AllocNote(const char *what, const char *detail) : AllocNote("%s: <%s>\n", what, detail, 0) {}
    AllocNote(const char *fmt, int number) : AllocNote(fmt, nullptr, nullptr, number) {}
    ~AllocNote();
    AllocNote(const AllocNote &) = delete;
    AllocNote &operator=(const AllocNote &) = delete;
    /// Reports the note through outofmem and ends the program.
    [[noreturn]] void report() const;

private:
    AllocNote(const char *fmt, const char *what, const char *detail, int number);
    const char *fmt_;
    const char *what_;
    const char *detail_;
    int number_;
    const AllocNote *outer_;
};

/// A message that errmsg held back: its level as passed and its text.
struct HeldMessage {
    int level;
    std::string text;
};

/// While one lives, errmsg on its thread keeps the messages in `messages`
/// instead of printing them, an error level throws HeldError after keeping
/// its message, and a failed allocation under an AllocNote throws
/// std::bad_alloc without the report: the work of a thread whose results
/// may be thrown away says nothing until they are taken.
class MessageHold {
public:
    MessageHold();
    ~MessageHold();
    MessageHold(const MessageHold &) = delete;
    MessageHold &operator=(const MessageHold &) = delete;
    std::vector<HeldMessage> messages;

private:
    MessageHold *outer_;
};

/// What errmsg throws for a held message of an error level.
struct HeldError {};

/// Whether the calling thread holds its messages.
bool holding_messages();

/// Prints held messages through errmsg, in order: the program ends at the
/// first of an error level, as it would have where it was made.
void replay(const std::vector<HeldMessage> &messages);

/// Writes a string, or for a colour reference the current colour string.
void putcolor(const char *s, FILE *fp);

/// The routine errmsg and outofmem end the program with; std::exit unless a
/// caller (a fuzz target, a test) installs one that unwinds.
extern void (*exitroutine)(int);

/// Where errmsg copies a message while the debug trace prints: installed by
/// the tracer when it starts, null otherwise.  Receives the level's label, the
/// format and its values; returns what errmsg returns.
extern int (*msgtrace)(const char *label, const char *fmt, va_list ap);

// ---------------------------------------------------------------- strings

/// Renders a string for messages (^X for controls, ~NNN for bytes >= 128);
/// the result lives in a ring of five buffers.
char *printable(const char *s);

/// Renders one character (\X, itself, \xHH); a ring of five buffers.
char *printablechar(int c);

/// White space as isspace sees it in the C locale the programs run in:
/// blank, \t, \n, \v, \f, \r.  Inline and without a library call, since
/// the scanners and the aligner ask it of nearly every byte they read.
constexpr bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Removes trailing white space in place, keeping a form feed.
char *trimright(char *s);

/// First character of s that is not white space.
const char *skipwhite(const char *s);
inline char *skipwhite(char *s) {
    return const_cast<char *>(skipwhite(static_cast<const char *>(s)));
}

/// First character of s that occurs in set, or null.
const char *findany(const char *s, const char *set);
inline char *findany(char *s, const char *set) {
    return const_cast<char *>(findany(static_cast<const char *>(s), set));
}

/// Steps over what the scanf format's conversions would consume; %b is white
/// space.
const char *stpnxt(const char *s, const char *fmt);
inline char *stpnxt(char *s, const char *fmt) {
    return const_cast<char *>(stpnxt(static_cast<const char *>(s), fmt));
}

/// Formats into the next of four growing buffers; a null format returns the
/// most recent result.
char *fmtbuf(const char *fmt, ...) KIT_PRINTF(1, 2);

/// Copies the next token of src (or of the saved position when src is null)
/// into token; returns the position after it, or null when none is left.
const char *nexttoken(const char *src, char *token, int size, const char *sep);

/// Tab width that strcolumn uses; at least 1.
extern int tabshift;

/// Column reached after printing s from column col (tabs, escape sequences).
int strcolumn(int col, const char *s);

/// Renders a counted buffer that may hold NUL bytes; a ring of four buffers.
char *printablen(const char *p, int n);

/// Nearest position at or before pos that is not white space, never before
/// start.
const char *skipwhiteback(const char *pos, const char *start);
inline char *skipwhiteback(char *pos, const char *start) {
    return const_cast<char *>(skipwhiteback(static_cast<const char *>(pos), start));
}

/// Next line of a settings file with comments and trailing white space
/// removed; null at end of input.
char *rdline(char *buf, int size, FILE *fp);

// ---------------------------------------------------------------- PS tree

/// One node of a PS tree; the pointers first, so that no padding is
/// spent on the character (a tree of recorded names holds a million).
struct leaf {
    void *data;
    leaf *left;
    leaf *right;
    leaf *nxt;
    leaf *prv;
    int id;
    signed char ch;
};

/// Recently searched words of a tree and the leaves they found.
struct PScache;

/// A word index: a trie with a root array and binary sibling trees.
struct PStree {
    leaf *leaves;
    int nleaves;
    int treeno;
    int (*isclass)(int c);
    PScache *cache;  ///< made by the first search; kept in step by every change
};

/// Default word class: isalnum or '_'.
int ps_isdefault(int c);
/// Class that accepts every character.
int ps_isany(int c);

/// A new empty tree with 128 root slots; null when the record cannot be had.
PStree *ps_new();
/// A new empty tree (nothing is copied); warns on a null tree.
PStree *ps_duplicate(PStree *tree);
/// Stores data under word; returns what is now stored (never replaced).
void *ps_insert(PStree *tree, const char *word, void *data);
/// Looks up the word at the start of text; returns the position after it.
const char *ps_search(PStree *tree, const char *text, void **found);
/// Longest stored prefix of the word at the start of text.
const char *ps_beginwith(PStree *tree, const char *text, void **found);
/// Removes word, handing its data to callback first; returns 0.
int ps_delete(PStree *tree, const char *word, void (*callback)(void *));
/// Rebalances the sibling trees of second and third characters.
void ps_optimize(PStree *tree);
/// Releases the tree, handing every stored pointer to callback.
void ps_free(PStree *tree, void (*callback)(void *));
/// Calls fn with every leaf that holds data.
void ps_walk(PStree *tree, void (*fn)(leaf *));
/// Writes a dump of every leaf.
void ps_print(FILE *fp, PStree *tree);

// ---------------------------------------------------------------- file opening

/// The name under which fopenv last opened a file, or null.
extern char *fopenv_name;
/// The name fopenx last recorded (the file it opened, or the composed name).
extern char *fopenx_buf;

/// Opens name, trying the directories of the search path in variable var.
FILE *fopenv(const char *name, const char *mode, const char *var);
/// Opens name, or name with suffix appended, plainly or through fopenv.
FILE *fopenx(const char *name, const char *mode, const char *suffix, const char *var);
/// Formats into fopenx_buf (grown to fit); returns the characters written.
int fopenx_fileput(const char *fmt, ...) KIT_PRINTF(1, 2);

// ---------------------------------------------------------------- colour file

/// A colour string rdcolor decoded, for one colour.  Releasing it puts the
/// colour back to its default while the colour still shows it, so that no
/// colour is left pointing at released memory.
class DecodedColor {
public:
    DecodedColor(const ColorEntry &entry, const std::string &value);
    DecodedColor(DecodedColor &&) noexcept = default;
    DecodedColor &operator=(DecodedColor &&) = delete;
    ~DecodedColor();
    /// The decoded string, ended by a NUL.
    const char *text() const { return text_.get(); }

private:
    const ColorEntry *entry_;
    std::unique_ptr<char[]> text_;
};

/// The colour file's state: the screen size and the colour strings rdcolor
/// decoded.  A fresh record is 80 by 25 with no strings; assigning one
/// releases the strings of the old.
struct ColorSetup {
    int screenwidth = 80;               ///< columns, until screensize measures them
    int screenheight = 25;              ///< lines, likewise
    std::vector<DecodedColor> decoded;  ///< every string decoded, in the order read
};

/// The colour file's state of this run; never destroyed, so that the colour
/// strings stay valid while the program exits.
extern ColorSetup &colorsetup;

/// Reads the colour file ("rdcolor.dat" or "color.dat" along VeskData) and
/// sets the colour strings.
void rdcolor();
/// Measures the terminal, falling back to SCREENWIDTH/COLUMNS and
/// SCREENHEIGHT/LINES.
void screensize();

// ---------------------------------------------------------------- argument engine

/// One entry of a keyword table.
struct ga_keyword {
    void *dest;
    int code;
    int *setflag;
    const char *keyword;
};

/// Option callback: cursor at the option letter, argv at the current word.
using ga_optfn = int (*)(char **cursor, char **argv);
/// Initialisation callback: the keyword count and table given to getarg.
using ga_initfn = void (*)(int nkeys, ga_keyword *keys);
/// Per-file callback; the name stays valid for the run.
using ga_filefn = void (*)(char *name);

/// The names handed to the per-file callback, valid after getarg returns.
extern char **ga_getargv;
extern int ga_getargc;
/// Cleared by an option callback to suppress the file walk.
extern int ga_dofiles;
/// One mark per argument word: 1 when consumed.
extern int *ga_skip;

/// The main loop: options, keywords, initialisation, then the file walk.
void getarg(int argc, char **argv, int nkeys, ga_keyword *keys, const char *const *usage,
            ga_optfn option, ga_initfn init, ga_filefn perfile, int wildcard, const char *prompt);
/// Writes a usage-text table (through the pager when one is set); exits 0
/// when exitflag is non-zero.
void ga_usage(const char *const *usage, int exitflag);
/// The whole word when the cursor stands on the second '-' of a word that
/// begins with "--" (a long option such as --version), else null.
const char *ga_longword(char **cursor, char **argv);
/// One letter of a program's option table and its handler, which answers as
/// the option callback does: -1 the rest of the word is used, 0 only the
/// letter, n > 0 the next n words as well.
struct ga_option {
    char letter;
    ga_optfn handler;
};
/// What an option table does with a word that begins with "--" (given
/// whole); answers as the option callback does.
using ga_longfn = int (*)(const char *word);
/// What an option table does with a letter that has no entry.
using ga_unknownfn = void (*)(char letter);
/// The option callback over a table: a word that begins with "--" goes to
/// longword (none of its letters is an option of its own), a letter to its
/// entry's handler, and a letter without one to unknown, taking only itself.
int ga_dispatch(std::span<const ga_option> table, char **cursor, char **argv, ga_longfn longword,
                ga_unknownfn unknown);
/// Writes "program version" on standard output and ends the run, with
/// status 0 when that write succeeded.
[[noreturn]] void ga_version(const char *program, const char *version);
/// Records a copy of name and hands it to perfile; with no callback, turns
/// the record into ga_getargv.
void ga_dofile_record(ga_filefn perfile, const char *name);
/// Expands * and ? in the last component of name and hands on the matches.
void ga_wildcard(ga_filefn perfile, const char *name);
/// 1-based position of the first * or ? in s, 0 when there is none.
int ga_haswild(const char *s);
/// The keyword pass over the argument words and their skip marks.
void ga_keywords(int nkeys, ga_keyword *keys, int nwords, char **words, int *skip);
/// Converts src by code into dest; 0 when stored, 1 when it failed its check.
int ga_translate(void *dest, int code, const char *src);

// ---------------------------------------------------------------- debug tracer

struct DBGCMD;

/// Enters a traced function; the format's text up to '(' names it.
void edbg(const char *fmt, ...) KIT_PRINTF(1, 2);
/// Returns from the current traced function; the format's first word names it.
void rdbg(const char *fmt, ...) KIT_PRINTF(1, 2);
/// Writes a diagnostic line when the current function prints at that level.
int dprintf(int level, const char *fmt, ...) KIT_PRINTF(2, 3);
/// Sets the current frame's settings from an entry, or from its caller.
void dbgapply(DBGCMD *cmd);
/// True when the current function prints at detail level `level`.
int dbgactive(int level);
/// Switches the current function between armed and printing.
int dbgswitch(int level);
/// Records the current function as the target of jumps through jb.
void dsetjmp(const void *jb);
/// Unwinds the trace stack to the function recorded for jb.
void dlongjmp(const void *jb, const char *fmt, ...) KIT_PRINTF(2, 3);
/// Writes the names on the trace stack, bottom first.
void dbgstack();
/// Writes a heading and the settings of the current function.
void dbgframe(const char *fmt, ...) KIT_PRINTF(1, 2);
/// The trace stream.
FILE *dbgstream();

/// Reads the debug commands after "-@", removes them from the arguments and
/// enters main.
void initdbg(int *argc, char **argv);
/// Reads a file of debug command lines.
void initdbg2(const char *filename);
/// Adds, changes or deletes one dbgcmd entry from a command line.
void initdbg3(char *line);
/// Writes the dbgcmd data base in command syntax.
void dbgtable(const char *fmt, ...) KIT_PRINTF(1, 2);

// ---------------------------------------------------------------- platform layer

/// Whether standard input is a terminal.
bool pf_isterminal();
/// Names in directory dir (which may be ""), hidden ones left out, sorted
/// by byte order.
std::vector<std::string> pf_listdir(const char *dir);
/// Size of the terminal of standard output; false when it has none.
bool pf_winsize(int *width, int *height);
/// Runs a command line through the shell and waits for it; its status.
int pf_system(const char *cmd);
/// Creates name exclusively (O_CREAT|O_EXCL, mode 0600): null when anything,
/// a link included, already stands under that name, or on failure.
FILE *pf_create_exclusive(const char *name);

/// A file written under a new temporary name in the directory of its final
/// name and renamed over it only when every write and the close succeeded.
/// A name that is a symbolic link has the file it points to replaced, in
/// that file's directory, and stays a link; a dangling link and an existing
/// file the user may not write are refused.  An existing file keeps its
/// permission bits and, where the process may (root), its owner and group.
/// The temporary file is removed when the object dies uncommitted, when the
/// program exits early (errmsg, outofmem) and when SIGINT, SIGTERM or SIGHUP
/// ends it; SIGXFSZ is ignored, so a file-size limit is a failed write.  So
/// no end of a run leaves a partial file behind.
class AtomicFile {
public:
    explicit AtomicFile(const char *name);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    /// Creates the temporary file; null when it cannot be created.
    FILE *open();
    /// Flushes, closes and renames over the final name; false (temporary file
    /// removed, final file untouched) when any of it failed.
    bool commit();
    /// Closes and removes the temporary file.
    void discard();

private:
    std::string name_;
    std::string target_;  ///< the file replaced: name_ or what its link points to
    std::string temp_;
    FILE *fp_ = nullptr;
};

}  // namespace kit
