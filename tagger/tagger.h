// labrik's shared state: settings, tag types and priorities, the Label store,
// the keyword trees, the reader's position and the entry points of the
// scanners and writers.  Each module defines the state it owns; this header
// declares what other modules read.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/support.h"
#include "tagger/label_table.h"
#include "tagger/tag_types.h"
#include "tagger/word_index.h"

namespace tagger {

// ---------------------------------------------------------------- settings (driver.cpp)

/// labrik's settings, one per option; set by dooption (and tagmagic also
/// from TAGMAGIC), read by the scanners and writers.  A fresh record is the
/// defaults.
struct Settings {
    int doantimagic = 1;             ///< -a/-A: escape magic characters in patterns
    const char *tagmagic = "\\";     ///< -A, TAGMAGIC: the magic set
    int etags = 0;                   ///< -e: write TAGS instead of tags
    const char *filelist = nullptr;  ///< -F: file listing the names to read
    int globals = 0;                 ///< -g: tag globals, prototypes and the like
    int headersonly = 0;             ///< -h: only *.h files
    int mergeflag = 0;               ///< -m: merge with the existing tags file
    int cppmode = 0;                 ///< -p: C++ mode
    int restrictflag = 0;            ///< -R seen: bare names in priority lists mean 8
    int staticmode = 0;              ///< -s: addresses are line numbers
    int tagcomments = 0;             ///< -t: 0 none, 1 type, 2 type and priority
    int verbose = 0;                 ///< -v: progress messages
    int listing = 0;                 ///< -V: source listing while reading
    int warnings = 1;                ///< -w: show warnings
    int dupthreshold = 0;            ///< -x: duplicate exclusion threshold
    const char *outfile = nullptr;   ///< -f: file the tags go to; null for the mode's own
};

/// The settings of this run.
extern Settings settings;

/// Name of the file being read, as opened; never released.  Each thread
/// that scans has its own.
extern thread_local char *curfile;

/// Language numbers chosen from a file's suffix.
enum Language : int {
    LANG_C = 0,
    LANG_LEX = 1,
    LANG_MAPLE = 2,
    LANG_TEX = 3,
    LANG_VIM = 4,
    LANG_YACC = 5,
};

/// Number of languages: their numbers run from 0 to NLANGUAGES - 1.
inline constexpr int NLANGUAGES = 6;

/// What a token scanner returns when the rest of its file is not to be read.
inline constexpr int SCAN_STOP = 2;

/// The code of a name the C scanner knows as recorded, #define names too.
inline constexpr int CODE_RECORDED = 12;
/// The code of the C scanner's other names, and of its plain keywords.
inline constexpr int CODE_PLAIN = 0;

/// One language: the suffixes that select it, its word tree and keywords, and
/// how its files are scanned (a token scanner fed by the C-family reader, or
/// a line scanner that gets every line whole).  Adding a language is its
/// scanner file, its row in `languages` and the tag types it adds.
struct LanguageDef {
    Language number;
    std::array<const char *, 3> suffixes;  ///< ".y", ".yacc": what selects it; none for C,
                                           ///< which every other name selects
    WordIndex **tree;                      ///< its word tree; lex shares C's
    void (*keywords)();  ///< enters its keywords into a new current tree; null when shared
    int (*token)(char *word, char *position, char *line, int elsedepth);  ///< or null
    void (*line)(char *line);  ///< the line scanner, or null for a token language
    void (*endoffile)();       ///< the scanner's end-of-file call
    bool lexsections;          ///< only the %{ %} blocks and what follows the second %% are C
    bool scanahead;            ///< its files may be scanned ahead (the C scanner reads them)
};

/// The languages, indexed by their numbers (languages.cpp).
extern const LanguageDef languages[NLANGUAGES];

/// The --help text: the pieces and colour references that ga_usage writes.
extern const char *const usage[];

/// The whole program: colour file, priorities, getarg, the -F list, the writer.
int labrik_main(int argc, char **argv);
/// The option callback handed to getarg.
int dooption(char **cursor, char **argv);
/// The per-file callback handed to getarg.
void dofile(char *name);
/// Language number for an opened file name (languages.cpp).
int language_of(const char *name);
/// The suffixes dofile tries, in order, when a name does not open as given
/// (languages.cpp): every language's own and C's usual ones.
extern const std::array<const char *, 16> suffixsearch;
/// Whether a name ends in one of the suffixes that dofile tries.
bool hasknownsuffix(const char *name);
/// Whether a file is a header (*.h or *.H), the only files -h reads.
bool isheadername(const char *name);

// ---------------------------------------------------------------- sources (source_walk.cpp)

/// The files under a directory that labrik reads when the directory is
/// named: regular files with a known suffix (headers only under -h), depth
/// first in byte order of their names; hidden entries, directories reached
/// through links and the output file are left out.
std::vector<std::string> walkdirectory(const std::string &dir);
/// Whether an opened file is the one this run writes (never read as a source).
bool isoutputfile(dev_t dev, ino_t ino);

// ---------------------------------------------------------------- output file (tags_output.cpp)

/// The file the writers produce: -f's name, else `tags` (`TAGS` with -e).
const char *outputname();
/// Whether the output goes to standard output (-f -).
bool tostdout();
/// The old tags file that -m reads: the output file, or `tags` with -f -.
const char *mergename();

/// The output of one writer's run: a temporary file renamed over the output
/// file once everything was written, or standard output.
class TagsOutput {
public:
    TagsOutput();
    /// The stream to write to; null when no temporary file could be made.
    FILE *open();
    /// Finishes the output: true when every write and the rename succeeded.
    bool commit();
    /// The name that messages show: the file's, or "stdout".
    const char *shown() const;

private:
    kit::AtomicFile file_;
    FILE *fp_ = nullptr;
};

// ---------------------------------------------------------------- tag types (priority.cpp)

// TagType and each type's settable name and default come from the list in
// tagger/tag_types.h.

/// Number of entries of the priority table: one per tag type but TTend.
inline constexpr int NPRIORITY = TTend;
/// Exclusion bit set by -R.
inline constexpr int PRI_EXCLUDED = 0x80;
/// Mask of the priority number.
inline constexpr int PRI_MASK = 0x3F;
/// The "never" priority.
inline constexpr int PRI_NEVER = 16;

/// `TT` names, indexed by tag type 0 to 35.
extern const char *const ttnames[TTend + 1];

/// The priority table, one entry per tag type; null until initpriority.
extern int *priority;

/// Allocates and fills the priority table, then applies LABRIK.
void initpriority();
/// Releases the priority table.
void freepriority();
/// Applies a comma-separated priority list, split in place.
void setpriorities(char *list);
/// Value of a priority word or number; -1 (with a warning) when unknown.
int strpriority2(const char *text);
/// Sets the entry of the type with that settable name.
void settagpriority(const char *name, int pri);

// ---------------------------------------------------------------- Label store (labels.cpp)

/// Where a Label's name stands in its source line when the line is kept
/// without it: the name is the line's, and is kept once.  NAMEPOS_WHOLE:
/// the line is kept whole.
inline constexpr uint16_t NAMEPOS_WHOLE = 0xFFFF;

/// One found tag or keyword entry.  A Label and its texts live in the
/// store's blocks until the end of the run.
struct Label {
    char *fname;  ///< file it was found in; not owned
    char *name;   ///< in the store
    char *line;   ///< in the store, may be null; without the name unless namepos is NAMEPOS_WHOLE
    Label *nxt;
    Label *prv;
    int type;             ///< tag type; 0 marks a keyword entry
    unsigned char code;   ///< keyword code, or the code its maker passed
    unsigned char sflag;  ///< staticmode when it was made
    uint16_t namepos = NAMEPOS_WHOLE;  ///< where the name goes back into line
};

/// A Label's line, whole, in out (emptied first); empty when it has none.
void wholeline(const Label *lbl, std::string &out);
/// The same as a new string.
std::string wholeline(const Label *lbl);

/// The store: the list of Labels, the tree makeLabel enters names in and
/// the blocks the Labels and their texts are carved from.  A fresh record
/// is an empty store, and assigning one releases the old one's blocks; the
/// trees are release_trees's to release.
/// Unmaps memory that mapbytes mapped.
struct Unmap {
    size_t size;
    void operator()(char *bytes) const;
};

/// Memory mapped on its own, outside malloc's heaps: the Label store's
/// blocks and large files' bytes.
using MappedBytes = std::unique_ptr<char, Unmap>;

/// size bytes mapped on their own, zeroed, failing as operator new fails:
/// through the new handler.  A freed mapping's pages go back to the system
/// at once; its addresses may be kept for a later request of its size.
MappedBytes mapbytes(size_t size);

/// An allocator for buffers that a large file makes large for a while:
/// requests of LARGE_MAPPED bytes or more are mapped on their own, so that
/// they go back to the system when freed instead of staying in the heap of
/// the thread that made them; smaller ones come from operator new.
inline constexpr size_t LARGE_MAPPED = size_t{256} << 10;
template <typename T>
struct LargeMapped {
    using value_type = T;
    LargeMapped() = default;
    template <typename U>
    LargeMapped(const LargeMapped<U> &) {}
    T *allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < LARGE_MAPPED) return static_cast<T *>(::operator new(bytes));
        return reinterpret_cast<T *>(mapbytes(bytes).release());
    }
    void deallocate(T *p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < LARGE_MAPPED)
            ::operator delete(p);
        else
            Unmap{bytes}(reinterpret_cast<char *>(p));
    }
    /// Elements made without arguments are default-initialised: a file's
    /// bytes are read over at once, and zeroing them first costs a pass.
    template <typename U>
    void construct(U *p) {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const LargeMapped<U> &) const {
        return true;
    }
};

struct LabelStore {
    Label *lhd = nullptr;                         ///< first Label of the list
    Label *ltl = nullptr;                         ///< last Label of the list, the one made last
    int keylblcnt = 0;                            ///< number of keyword entries
    WordIndex *curtree = nullptr;                 ///< tree makeLabel enters names in
    std::vector<MappedBytes> blocks;              ///< where the Labels and texts live
    char *blockfree = nullptr;                    ///< the free part of the last block
    size_t blockleft = 0;                         ///< and its size
    /// Every Label linked into the main thread's list, in list order, the
    /// ones freed since among them: the writer gathers the Labels from it
    /// rather than walking the list, whose Labels lie far apart.
    LabelTable linked;
    /// linked could not grow and was dropped, or the writer took it: the
    /// list is walked instead.
    bool linked_gone = false;
};

/// Notes a Label linked at the end of the main thread's list in linked.
void notelinked(Label *lbl);

/// Where the calling thread's store stood at some moment, for
/// carvedsince.
struct StoreMark {
    size_t blocks = 0;          ///< blocks then
    char *free = nullptr;       ///< the free part of the last block then
    char *freeend = nullptr;    ///< and its end
};

/// A range of bytes of a store.
struct CarvedRange {
    char *from;
    char *to;
};

/// Where the calling thread's store stands now.
StoreMark storemark();
/// The bytes the calling thread's store carved since mark: everything the
/// Labels made since then live in, and nothing else.
std::vector<CarvedRange> carvedsince(const StoreMark &mark);
/// Gives the whole pages inside ranges back to the system, for Labels that
/// are dropped: they read as zeros afterwards and must never be read.
void dropcarved(const std::vector<CarvedRange> &ranges);

/// The store Labels are made in: each thread that scans has its own, and
/// the main thread's is the run's, which the others' Labels join.
extern thread_local LabelStore store;

/// The run's store's members under the names the writers use.
inline Label *&lhd = store.lhd;
inline Label *&ltl = store.ltl;
inline int &keylblcnt = store.keylblcnt;
inline WordIndex *&curtree = store.curtree;

/// Makes a Label, appends it and enters its name in curtree.
void makeLabel(const char *name, const char *line, int code, int type);
/// Unlinks and releases a Label, removing its name from the language's tree.
void freeLabel(Label *lbl, int language);
/// A copy of text in the Label store, for a Label's line.
char *storetext(const char *text);
/// Releases the five trees, keyword entries and all, once nothing is to be
/// looked up or entered any more: the writers need only the Labels.
void release_trees();

/// Gives the run's store back to the system once the writers are done with
/// the Labels: the list is empty from the moment it is made.  A large store
/// goes back on threads of its own while the caller replaces the old output
/// file, whose pages go back then too (either took a fifth of a second on a
/// gigabyte of Labels, one after the other); it waits for them as it ends.
class StoreRelease {
public:
    StoreRelease();
    ~StoreRelease();
    StoreRelease(const StoreRelease &) = delete;
    StoreRelease &operator=(const StoreRelease &) = delete;

private:
    std::vector<MappedBytes> blocks_;
    std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------- keyword sets (keywords.cpp)

extern WordIndex *ctree, *mpltree, *textree, *vimtree, *yacctree;

/// A keyword and the code its scanner acts on.
struct Keyword {
    const char *word;
    int code;
};

/// Builds the keyword trees; the initialisation callback of getarg.
void initkeywords(int nkeys, kit::ga_keyword *keys);
/// Enters a keyword in the current tree.
void enterkeyword(const char *word, int code);
/// Enters a table of keywords in the current tree.
template <size_t N>
void enterkeywords(const Keyword (&words)[N]) {
    for (const Keyword &k : words) enterkeyword(k.word, k.code);
}
/// Character class of ctree in C++ mode: alphanumerics, '_', ':' and '~'.
int cppclass(int c);

/// What a scanner's decision takes from a word's entry, so that a scan
/// ahead asks the shared word set no more than that: nothing but whether
/// it is a keyword, whether it has an entry, whether that is a recorded
/// name's, its code, or all of it.
enum class Depends : uint8_t { nothing, presence, recorded, code, all };

/// The Label stored for the word at the start of text in tree, or null.
/// With less than Depends::all, a scan ahead may answer any Label, or
/// null, that the decision treats alike.
Label *lookup(WordIndex *tree, const char *text, Depends depends = Depends::all);
/// The same, setting after to the end of that word.
Label *lookup(WordIndex *tree, const char *text, const char **after);
/// C's keyword Label of a word of hash h, or null.
Label *ckeywordlabel(std::string_view word, uint64_t h);
/// Forgets C's keyword Labels, as the trees go.
void forgetkeywords();
/// Whether name, whole, is one of the keywords entered in tree.
bool iskeyword(WordIndex *tree, const char *name);
/// Whether a word of C text is a keyword that names no tag: a C keyword (a
/// C++ one under -p) other than the names headers define (FILE, NULL, entry).
bool ckeyword(const char *word);

// ---------------------------------------------------------------- source reader (reader.cpp)

// The reader's position, each scanning thread's own.
extern thread_local long curline;    ///< number of the line last read
extern thread_local long curoffset;  ///< byte offset of the start of the line last read
extern thread_local int stringC;     ///< the literal just before this token was "C"

/// Reads one open file to its end, feeding the scanners.
void scanfile(FILE *fp, char *filename, int language);

// ---------------------------------------------------------------- scanning ahead (scan_ahead.cpp)

/// Starts scanning the C-family files of a list ahead on worker threads;
/// each later scanahead_take is for the next name of the list, in order.
void scanahead_start(std::vector<std::string> names);
/// Takes the next name of the list, waiting for its worker: true when the
/// file was scanned ahead under that name, and scanahead_commit is then its scan.
bool scanahead_take(const char *name);
/// Takes the results of the file scanahead_take took when they are what
/// scanning it now would give, else scans it now; as scanfile would have.
void scanahead_commit(char *filename, int language);
/// Stops the workers; the Labels they made stay in the run's store.
void scanahead_stop();
/// Sets the size from which a C file scanned ahead is cut into parts that
/// workers scan at once, and the size of a part (tests make them small).
void scanahead_cutting(size_t from, size_t every);
/// Sets the size from which a file past the window is claimed early by a
/// worker that finds no room in it (tests make it small).
void scanahead_early(size_t from);
/// Sets the number of Labels linked from which the window of files scanned
/// ahead may widen (tests make it nought).
void scanahead_widening(size_t labels);

struct AheadScan;
/// The scan ahead the calling thread runs, or null (the main thread): its
/// look-ups, entries and removals in C's word set go to its own view.
extern thread_local AheadScan *aheadscan;
/// A look-up of a word in the view of the thread's scan ahead.
Label *ahead_lookup(std::string_view word, Depends depends);
/// makeLabel's entry of a new Label's name in that view.
void ahead_enter(Label *lbl);
/// freeLabel's removal of a Label's entry in that view.
void ahead_remove(Label *lbl);
/// Makes the scan's changes forget a Label being freed, whose record goes
/// back to the store; false when that would take a long search.
bool ahead_forget(const Label *lbl);
/// Ends the scan ahead of a part of a file: a decision takes a Label the
/// parts before made (lasttag, candidate), which it does not know.
[[noreturn]] void ahead_unknownlabel();

// ---------------------------------------------------------------- scanners

/// C and C++ declaration scanner; a null word is the end-of-file call.
int runhdrfsa(char *word, char *position, char *line, int elsedepth);
/// The C scanner's state from token to token.  A fresh record is the state
/// before the first file; every end of file goes back to it, but for
/// classlevel, which is kept from file to file.
struct CScanner {
    enum State : int;              ///< the states, named in c_scanner.cpp
    State state{};                 ///< current state; warnings show its number
    int nparen = 0;                ///< open parentheses
    int ncurly = 0;                ///< open braces
    int nbrace = 0;                ///< open square brackets
    int externlevel = 0;           ///< brace depth that still counts as file level
    int classlevel = -2;           ///< ncurly just inside the latest structure body
    Label *candidate = nullptr;    ///< the global candidate being looked at
    Label *lasttag = nullptr;      ///< the Label this scanner made last, while it lives
    Label *pendingfunc = nullptr;  ///< possible function awaiting its body; freeLabel clears it
    /// A part of a file scanned ahead: lasttag and candidate are the parts
    /// before's, not known until the part tags a word (a candidate).
    bool lasttagopen = false;
    bool candidateopen = false;
    bool operator==(const CScanner &) const = default;
};

/// The C scanner's state, each scanning thread's own.
extern thread_local CScanner cscanner;
/// yacc grammar scanner; returns the number of %% lines when it meets one.
int runyaccfsa(char *word, char *position, char *line);
/// The yacc scanner as a token scanner: SCAN_STOP at the %% that ends the rules.
int yacctokens(char *word, char *position, char *line, int elsedepth);
/// Line scanners; a null line is the end-of-file call.
void texline(char *line);
void vimline(char *line);
void mplline(char *line);
void asmline(char *line);
/// Each language's keywords, entered into the current tree.
void ckeywords();
void yacckeywords();
void texkeywords();
void vimkeywords();
void mplkeywords();

// ---------------------------------------------------------------- writers

/// Writes the vi tags file; the run's Labels are given back once written.
void labrikout();
/// Reads the existing tags file into Labels; the number of lines read.
int mergetags();
/// Escapes magic characters of text into a pattern body.
char *antimagic(const char *text);
/// Sort comparison of two Label pointers: name, then priority.
int labelcmp(const void *a, const void *b);
/// Writes a Label's composed line and its extension field.
void puttagline(Label *lbl, FILE *fp);
/// The TAGS entry for a tag on the current line: the line's start up to its
/// first ')' (else its first stop character, else the whole line without
/// trailing white space), the name as passed, the line number and offset.
std::string etagsentry(const char *name, const char *line);
/// Writes the Emacs TAGS file; the run's Labels are given back once written.
void labrikeout();

/// The tags writer's state: the buffers it hands results out in, and the
/// file names of merged Labels, which Labels point at while they live.  A
/// fresh record releases them.
struct TagsWriter {
    std::string magicbuf;  ///< antimagic's result, reused by every call
    std::string linebuf;   ///< a composed line with its extension field, as puttagline writes it
    std::vector<std::unique_ptr<char, decltype(&std::free)>> mergednames;  ///< from mergetags
};

/// The tags writer's state of this run.
extern TagsWriter tagswriter;

}  // namespace tagger
