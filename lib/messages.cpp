// Message reporting and colour strings: errmsg prints a message under its
// level's label and ends the program for the error levels; outofmem checks an
// allocation; putcolor expands the colour references of fixed texts.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "lib/support.h"

namespace kit {

// Every colour, in table order: the position is the index a colour reference
// names.  Defines the current strings and the table from one list.
// clang-format off
#define KIT_COLORS(X) \
    X(BLACK) X(RED) X(GREEN) X(YELLOW) X(BLUE) X(MAGENTA) X(CYAN) X(WHITE) \
    X(UBLACK) X(URED) X(UGREEN) X(UYELLOW) X(UBLUE) X(UMAGENTA) X(UCYAN) X(UWHITE) \
    X(RVBLACK) X(RVRED) X(RVGREEN) X(RVYELLOW) X(RVBLUE) X(RVMAGENTA) X(RVCYAN) X(RVWHITE) \
    X(ITBLACK) X(ITRED) X(ITGREEN) X(ITYELLOW) X(ITBLUE) X(ITMAGENTA) X(ITCYAN) X(ITWHITE) \
    X(BOLDBLACK) X(BOLDRED) X(BOLDGREEN) X(BOLDYELLOW) X(BOLDBLUE) X(BOLDMAGENTA) X(BOLDCYAN) X(BOLDWHITE) \
    X(BOLD) X(NRML) X(PYELLOW) X(PRED) X(PCYAN) X(PBLACK) X(CLEAR)
// clang-format on

#define KIT_DEFINE_COLOR(name) const char *name = "";
KIT_COLORS(KIT_DEFINE_COLOR)
#undef KIT_DEFINE_COLOR

#define KIT_COLOR_ENTRY(name) {&name, #name, ""},
const ColorEntry colortable[NCOLORS] = {KIT_COLORS(KIT_COLOR_ENTRY)};
#undef KIT_COLOR_ENTRY
#undef KIT_COLORS

int colorflag = 0;
void (*exitroutine)(int) = std::exit;
int (*msgtrace)(const char *label, const char *fmt, va_list ap) = nullptr;

/// One message level: colours around the label, the label, and whether the
/// level ends the program.
struct MsgLevel {
    const char *before;
    const char *label;
    const char *after;
    unsigned flags;  ///< bit 0: end the program after printing
    int cont;        ///< continuation level remembered afterwards, -1 unchanged
};

static constexpr unsigned MSG_EXIT = 1;

static constexpr MsgLevel levels[] = {
    {CREF_RED, "severe error", CREF_GREEN, MSG_EXIT, MSG_SEVERE},
    {CREF_RED, "error", CREF_GREEN, MSG_EXIT, MSG_SEVERE},
    {CREF_YELLOW, "warning", CREF_GREEN, 0, MSG_CONT},
    {CREF_CYAN, "note", CREF_GREEN, 0, MSG_CONTNOTE},
    {CREF_CYAN, "usage", CREF_GREEN, 0, MSG_CONTUSAGE},
    {CREF_YELLOW, "   \"   ", CREF_GREEN, 0, -1},
    {CREF_CYAN, " \"  ", CREF_GREEN, 0, -1},
    {CREF_CYAN, " \"  ", CREF_GREEN, 0, -1},
};

static constexpr int NLEVELS = sizeof levels / sizeof levels[0];

// The reporter's state: the level a ditto line (5) stands for, and the stream
// messages go to (standard error from the first report on).
static int contlevel = MSG_SEVERE;
static FILE *msgstream = nullptr;

// The lead byte and letter of a colour reference.
static constexpr char CREF_LEAD = '\xAD';
static constexpr char CREF_LETTER = 'X';

/// What a fixed text stands for: itself, or the current string of the
/// colour it references (nothing with colours off, or for no colour).
static const char *colortext(const char *s) {
    if (s[0] != CREF_LEAD || s[1] != CREF_LETTER) return s;
    if (!colorflag) return "";
    int index = std::atoi(s + 2);
    if (index < 0 || index >= NCOLORS) return "";
    return *colortable[index].current;
}

void putcolor(const char *s, FILE *fp) { std::fputs(colortext(s), fp); }

/// Room for a message written in one piece; a longer one goes in parts.
static constexpr size_t MSGROOM = 2048;

namespace {
/// The innermost MessageHold of this thread, or null.
thread_local MessageHold *currenthold = nullptr;

/// Keeps a message in the thread's hold; throws HeldError for an error level.
void hold(int level, const char *fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
    currenthold->messages.push_back({level, std::move(text)});
    const int row = level < 0 || level >= NLEVELS ? MSG_SEVERE : level;
    if (levels[row].flags & MSG_EXIT) throw HeldError{};
}
}  // namespace

MessageHold::MessageHold() : outer_(currenthold) { currenthold = this; }
MessageHold::~MessageHold() { currenthold = outer_; }

bool holding_messages() { return currenthold != nullptr; }

void replay(const std::vector<HeldMessage> &messages) {
    for (const HeldMessage &m : messages) errmsg(m.level, "%s", m.text.c_str());
}

int errmsg(int level, const char *fmt, ...) {
    if (currenthold) {
        va_list ap;
        va_start(ap, fmt);
        hold(level, fmt, ap);
        va_end(ap);
        return 0;
    }
    if (!msgstream) msgstream = stderr;
    if (level < 0 || level >= NLEVELS) level = MSG_SEVERE;
    if (level == MSG_CONT) level = contlevel;
    const MsgLevel &row = levels[level];

    if (row.cont >= 0) contlevel = row.cont;

    // The message is written with one call where it fits its room: standard
    // error is unbuffered, and each part would be a write of its own (two
    // for each of the thousands of warnings a large tree gives).
    char text[MSGROOM];
    const int head = std::snprintf(text, sizeof text, "%s***%s*** %s", colortext(row.before),
                                   row.label, colortext(row.after));
    int body = -1;
    va_list ap;
    va_start(ap, fmt);
    if (head >= 0 && static_cast<size_t>(head) < sizeof text)
        body = std::vsnprintf(text + head, sizeof text - static_cast<size_t>(head), fmt, ap);
    va_end(ap);
    if (body >= 0 && static_cast<size_t>(head) + static_cast<size_t>(body) < sizeof text) {
        std::fwrite(text, 1, static_cast<size_t>(head) + static_cast<size_t>(body), msgstream);
    } else {
        std::fputs(colortext(row.before), msgstream);
        std::fprintf(msgstream, "***%s*** ", row.label);
        std::fputs(colortext(row.after), msgstream);
        va_start(ap, fmt);
        std::vfprintf(msgstream, fmt, ap);
        va_end(ap);
    }

    int result = 0;
    if (msgtrace) {
        va_start(ap, fmt);
        result = msgtrace(row.label, fmt, ap);
        va_end(ap);
    }
    if (row.flags & MSG_EXIT) exitroutine(1);
    return result;
}

void outofmem(const void *p, const char *fmt, ...) {
    if (p) return;
    if (currenthold) throw std::bad_alloc();
    // One report for the run: threads that run out at once leave it to the
    // first, which ends the program, and wait for that end.  An exit routine
    // that returns (a test's, which unwinds) lets the next report through.
    static std::atomic<bool> reporting{false};
    if (reporting.exchange(true))
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    struct Done {
        ~Done() { reporting = false; }
    } done;
    std::fputs("***out of memory*** ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    exitroutine(1);
}

namespace {

/// The innermost AllocNote of this thread, or null.
thread_local const AllocNote *currentnote = nullptr;

/// Called by operator new when memory runs out: under a note the run ends
/// with the note's report; elsewhere the allocation fails as usual, so that
/// a nothrow new returns null to the check that names it, and a failed
/// plain new reaches outofmem_unnamed.
void newhandler() {
    if (currentnote && !currenthold) currentnote->report();
    throw std::bad_alloc();
}

}  // namespace

int run_reporting_memory(int (*run)(int argc, char **argv), int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        outofmem_unnamed();
    }
}

void outofmem_unnamed() {
    outofmem(nullptr, "%s\n", "allocating memory");
    std::abort();
}

AllocNote::AllocNote(const char *fmt, const char *what, const char *detail, int number)
    : fmt_(fmt), what_(what), detail_(detail), number_(number), outer_(currentnote) {
    currentnote = this;
}

AllocNote::~AllocNote() { currentnote = outer_; }

// The formats are the notes' own, fixed by the three constructors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void AllocNote::report() const {
    if (what_) {
        outofmem(nullptr, fmt_, what_, detail_ ? detail_ : "");
    } else {
        outofmem(nullptr, fmt_, number_);
    }
    std::abort();
}
#pragma GCC diagnostic pop

void outofmem_on_new() { std::set_new_handler(newhandler); }

}  // namespace kit
