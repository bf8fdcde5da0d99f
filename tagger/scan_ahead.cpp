// Scanning a list ahead: worker threads scan the C-family files of a -F list
// (or a walked directory) while the main thread takes their results in list
// order.  A file's tags depend on the names the files before it recorded,
// so a worker scans against C's word set as the main thread last published
// it, as the files before it that finished will change it, plus the file's
// own names (its view), and notes every answer it took from the shared set;
// a worker scans its file again at once when the answers it took changed as
// more of the files before finished.  When the file's turn comes the main
// thread asks the set each of those questions again: when every answer is
// the same, the worker made exactly the decisions a scan in turn would make,
// and its Labels, its changes to the set and its messages are taken in
// order; otherwise the file is scanned again on the main thread.  A large
// file is cut into parts that several workers scan at once, each from the
// state the part before is expected to leave the reader and the scanner
// in; a part is taken when the part before did leave them so and its
// answers hold, else the rest of the file is scanned on the main thread
// from where the parts taken left it.  Whatever the timing, the result is
// the one scanning the files in turn gives.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tagger/reader_events.h"
#include "tagger/tagger.h"

namespace tagger {

thread_local AheadScan *aheadscan = nullptr;

namespace {

/// Most worker threads.
constexpr unsigned AHEAD_WORKERS = 15;
/// Files a worker may be ahead of the main thread, per worker.  The names
/// the files just before a file change are what most often make its scan
/// ahead fail (type names entered and withdrawn over and over, most of all
/// under -g); a scan expects the changes of the files before it that have
/// finished, but the further ahead, the more of them are still running.
/// Two files a worker was fastest on /usr/include, with and without -g.
constexpr size_t AHEAD_FILES_PER_WORKER = 2;
/// Files a worker may be ahead once the run is large and its scans ahead
/// mostly hold (see widen): a file in flight keeps some hundreds of KB
/// (its bytes, its view, its records, kept until it is taken), which weighs
/// little once the results are large.  On the whole Linux tree four were
/// a tenth faster than two, and under -g (where one file in twenty-five is
/// scanned again in its turn) 8% faster.
constexpr size_t WIDE_FILES_PER_WORKER = 4;
static_assert(AHEAD_WORKERS * WIDE_FILES_PER_WORKER < 64,
              "a scan notes the jobs before it in 64 bits");
/// Labels linked from which the window may widen: /usr/include links 0.6
/// million (0.8 under -g), the Linux tree 6 million.
constexpr size_t WIDEN_FROM_LABELS = size_t{1} << 20;
/// And the most files scanned again per file taken, in tenths.
constexpr size_t WIDEN_UNDER_RESCANS = 1;
/// Names the main thread takes between the wake-ups of waiting workers.
constexpr size_t WAKE_EVERY = 4;
/// How long a thread watches for what it waits for before it sleeps: the
/// main thread for the file it is to take, a worker for room in the
/// window.  Either mostly comes within microseconds, and a sleep and its
/// wake-up cost more than that (on a large tree the main thread spent a
/// quarter of its time waking workers).
constexpr std::chrono::microseconds SPIN_FOR{200};
/// Files at least this large are claimed before the window reaches them,
/// by a worker that finds no room in it: one that enters the window only
/// as its turn nears keeps the main thread waiting while it is scanned (on
/// the Linux tree, a second in all for the files of 64 KB and more).
constexpr size_t EARLY_FROM = size_t{32} << 10;
/// How far past the window they are looked for, in windows: three were no
/// faster than one, and kept more memory.
constexpr size_t EARLY_WINDOWS = 1;
/// Bytes of the files claimed early and not taken yet, at most: each keeps
/// its bytes and its scan until then.
constexpr size_t EARLY_BYTES = size_t{64} << 20;
/// Bytes of the files claimed ahead and not taken yet from which no more are
/// claimed, but for the next two the main thread takes: where large files
/// come in a row (the Linux tree's register headers), each keeps some 2.5
/// bytes for each of its bytes until it is taken, and a window of them
/// held 88 MB of files on the tree's quarter, the run's peak.  With 16 MB
/// the quarter's peak was 400 MB rather than 540, the half's 595 rather
/// than 775, in as much time.  A file counts from its claim, by its size:
/// counted once read, the files that idle workers claimed at once as room
/// came were all let through, 45 MB of them at the register headers.
constexpr size_t INFLIGHT_BYTES = size_t{16} << 20;
/// A C file large enough to be cut into parts counts this many times its
/// size against both bounds: its parts are scanned at once, on as many
/// workers, and all their records stay until the file is taken, where a
/// file scanned whole makes them as it goes.  Counted by its size alone,
/// the Linux tree's register headers (4 to 14 MB each) let the files after
/// them be claimed as well: its eighth peaked there at 220 MB rather than
/// 193, its quarter at 379 MB rather than 363, in as much time.
constexpr size_t CUT_WEIGHT = 3;
/// Scans given back and kept for reuse, at most: each keeps the room an
/// ordinary file takes.
constexpr size_t SPARE_SCANS = 2 * AHEAD_WORKERS;
/// Names a worker looks at for one of them before it waits again.
constexpr size_t EARLY_LOOKS = 16;
/// Files are claimed early while at most three in ten of those checked
/// were found stale, once a few hundred were: the files further before
/// change a scan's answers more often than the nearest do, and under -g on
/// the Linux tree nearly half were scanned again, which cost more than
/// the waits they saved.
constexpr size_t EARLY_STALE_TENTHS = 3;
constexpr size_t EARLY_TRIAL = 200;
/// Size of a block of a scan's words, and Labels in a block of its ghosts.
constexpr size_t WORDBLOCK = size_t{1} << 16;
constexpr size_t GHOSTBLOCK = 256;
/// How far ahead the main thread fetches the slots of the words it asks
/// about and enters: the set is large, and each slot is a cache miss.
constexpr size_t PREFETCH = 16;
/// How many times a worker scans a file again when the answers it took
/// changed as the files before it finished.
constexpr int WORKER_RESCANS = 1;
/// C files this large are scanned in parts of some PIECE_BYTES each, by as
/// many workers: a single worker's scan of the largest headers of the Linux
/// tree (4 to 24 MB of #defines each, a tenth of a second and more) kept
/// the main thread waiting, and so, a few milliseconds at a time, did the
/// scans of its files of half a megabyte to a few, claimed only just
/// before their turn.  Parts of 64 KB from files of 128 KB save no more
/// time, keep more memory, and one part in thirty is not where its guess
/// put the reader and the scanner (here one in a thousand), so that the
/// main thread scans the rest of its file itself.
constexpr size_t PIECES_FROM = size_t{512} << 10;
constexpr size_t PIECE_BYTES = size_t{128} << 10;
/// Address space a thread takes: its stack and its malloc heap's reserve.
constexpr rlim_t ROOM_PER_THREAD = rlim_t{72} << 20;
/// Words a kilobyte of source enters in C's set, for the set's room: some
/// 2.7 on the Linux tree, 1.8 on /usr/include, removed entries counted.
constexpr size_t WORDS_PER_KB = 3;
/// classlevel as a file starts after a file that closed its braces; a
/// worker scans from it, and the main thread checks it.
constexpr int CLASSLEVEL_START = -2;

/// What thrown ends a scan ahead that its view cannot carry on (it would
/// free a Label of an earlier file): the file is scanned in its turn.
struct CannotScanAhead {};

/// A question a scan ahead asked the shared set, the answer it took and
/// what of the answer its decision took.
struct Question {
    const char *word;  ///< in the scan's words
    uint32_t size;
    uint64_t hash;
    Answer answer;
    Depends depends;
};

/// What of an answer a decision that depends so takes, as a number: equal
/// numbers lead to the same decision.  Recorded names have the codes
/// CODE_PLAIN and CODE_RECORDED alone; any other code counts on its own.
uint32_t project(Depends depends, Answer a) {
    const uint32_t code = a.code;
    const bool usual = code == CODE_PLAIN || code == CODE_RECORDED;
    switch (depends) {
        case Depends::nothing:
            return 0;
        case Depends::presence:
            return !a.present ? 0 : usual ? 1 : 2 + code;
        case Depends::recorded:
            return !a.present || code == CODE_PLAIN ? 0 : code == CODE_RECORDED ? 1 : 2 + code;
        case Depends::code:
            return a.present ? 1 + code : 0;
        case Depends::all:
            break;
    }
    return a.present ? 1 + code + (uint32_t{a.type} << 9) : 0;
}

/// A change to the set, made in order when the results are taken.
/// entered is FORGOTTEN for a Label freed and given back since.
struct Change {
    const char *word;
    uint32_t size;
    uint64_t hash;
    Label *entered;    ///< the Label to enter; null: remove the word's entry
    const char *name;  ///< its name as entered, whose bytes stay while the Label is not given back
};

/// What a change enters in place of a Label given back to the store: a
/// freed Label, which is never entered.
Label FORGOTTEN{};
/// Changes ahead_forget looks through for a Label's entry before it keeps
/// the Label instead: a Label made long before its freeing is rare.
constexpr size_t FORGET_STEPS = 64;

/// What a scan's changes, made in order, do to a word's entry in the set:
/// nothing; enter a Label unless the word has an entry; or remove the
/// entry, and perhaps enter a Label after.
enum class Effect : uint8_t { none, enters, removes };

/// What a word other than a keyword is in a scan's view.
enum class Seen : uint8_t {
    free,      ///< a free slot of the view
    unknown,   ///< met, not settled
    shared,    ///< the shared set's entry, as published (its ghost Label)
    absent,    ///< no entry in the shared set, as published
    own,       ///< the Label this file entered
    ownmaybe,  ///< this file's Label, unless the shared set has an entry
    none,      ///< no entry, whatever the shared set holds
};

/// One word of a scan's view.
struct ViewEntry {
    uint64_t hash = 0;
    const char *word = nullptr;  ///< in the scan's words, ended by a NUL
    uint32_t size = 0;
    Seen seen = Seen::free;
    uint8_t asked = 0;       ///< shared, absent: a bit for each Depends asked
    Answer answer;           ///< shared, absent: the answer taken
    Effect effect = Effect::none;  ///< of the scan's changes, once it ended
    Answer entered;                ///< enters, removes: the entry they leave
    Label *label = nullptr;        ///< own, ownmaybe: the file's; shared: a ghost

    /// The answer the set gives once the scan's changes are made, given
    /// the one it gives before.
    Answer after(Answer before) const {
        if (effect == Effect::removes || (effect == Effect::enters && !before.present))
            return entered;
        return before;
    }

    /// Adds the next of the scan's changes to the word, as the set makes it.
    void addeffect(const Change &c) {
        if (!c.entered) {
            effect = Effect::removes;
            entered = Answer{};
            return;
        }
        // A Label freed later in the file is not entered (see change).
        if (!c.entered->name) return;
        const Answer a{true, c.entered->code, static_cast<unsigned char>(c.entered->type)};
        if (effect == Effect::none) {
            effect = Effect::enters;
            entered = a;
        } else if (effect == Effect::removes && !entered.present) {
            entered = a;
        }
    }
};

struct Job;

/// Words a scan's changes touch, two bits a word taken from its hash.
struct Touched {
    static constexpr size_t BITS = 4096;
    std::array<uint64_t, BITS / 64> bits{};

    static size_t bit(uint64_t h, unsigned i) { return (h >> (32 + 12 * i)) % BITS; }
    void add(uint64_t h) {
        for (unsigned i = 0; i < 2; ++i) bits[bit(h, i) / 64] |= uint64_t{1} << bit(h, i) % 64;
    }
    void add(const Touched &t) {
        for (size_t i = 0; i < bits.size(); ++i) bits[i] |= t.bits[i];
    }
    /// Whether a word may be touched: false when it is not.
    bool touches(uint64_t h) const {
        for (unsigned i = 0; i < 2; ++i)
            if (!(bits[bit(h, i) / 64] >> bit(h, i) % 64 & 1)) return false;
        return true;
    }
};

}  // namespace

/// A worker's scan of one file: its view of C's word set, the questions it
/// asked and the changes it made, its Labels and messages, and the state
/// it ended in.
struct AheadScan {
    std::vector<std::unique_ptr<char[]>> wordblocks;  ///< the view's words, which stay put
    size_t wordblock = 0;                             ///< the block in use
    size_t wordsused = 0;                             ///< and the bytes used of it
    std::vector<std::unique_ptr<char[]>> longwords;   ///< words longer than a block
    std::vector<ViewEntry, LargeMapped<ViewEntry>> slots;
    size_t used = 0;
    std::vector<Question, LargeMapped<Question>> questions;
    std::vector<Change, LargeMapped<Change>> changes;
    std::vector<std::unique_ptr<Label[]>> ghostblocks;  ///< ghost Labels, GHOSTBLOCK each
    size_t ghostblock = 0;                              ///< the block in use
    size_t ghostsused = 0;                              ///< and the ghosts used of it

    const Job *before = nullptr;  ///< the first job before not taken as the scan started
    size_t nbefore = 0;           ///< and the number of jobs from it up to the scan's
    const Job *whole = nullptr;   ///< the file, for a scan of a part after its first
    size_t part = 0;              ///< and which part: the parts before it are expected
    Label *first = nullptr;  ///< the Labels made, in order
    Label *last = nullptr;
    std::vector<CarvedRange> carved;  ///< the bytes of the worker's store they live in
    std::vector<kit::HeldMessage> messages;
    bool ended = false;  ///< by a message of an error level
    int endclasslevel = CLASSLEVEL_START;
    long endline = 0;
    long endoffset = 0;
    ReaderState endreader;  ///< where a part's scan left the reader
    CScanner endscanner;    ///< and the C scanner, for the part after

    /// Forgets the last file's scan, keeping the room an ordinary file
    /// takes: what a very large file took goes back, else every scan that
    /// once had one would keep it to the end of the run.
    void clear() {
        wordblock = wordsused = 0;
        longwords.clear();
        if (wordblocks.size() > KEPT_BLOCKS) wordblocks.resize(KEPT_BLOCKS);
        if (slots.size() > KEPT_ENTRIES || slots.empty()) slots.assign(FIRST_ENTRIES, {});
        for (ViewEntry &e : slots) e = ViewEntry{};
        used = 0;
        forget(questions);
        forget(changes);
        ghostblock = ghostsused = 0;
        if (ghostblocks.size() > KEPT_BLOCKS) ghostblocks.resize(KEPT_BLOCKS);
        before = nullptr;
        nbefore = 0;
        whole = nullptr;
        part = 0;
        first = last = nullptr;
        carved.clear();
        forget(messages);
        ended = false;
        touched = touchedbefore = Touched{};
        gathered = 0;
    }

    /// Room kept from one file's scan to the next: blocks of words and of
    /// ghosts, and entries of the view and of each record.  Every scan in
    /// flight keeps its room, so what is kept is what an ordinary file
    /// takes (some two thousand words); a larger room goes after its file.
    static constexpr size_t KEPT_BLOCKS = 1;
    static constexpr size_t KEPT_ENTRIES = size_t{1} << 12;
    /// Entries a view starts with.
    static constexpr size_t FIRST_ENTRIES = size_t{1} << 8;

    /// Empties a record, keeping its room unless it is large.
    template <typename Vector>
    static void forget(Vector &v) {
        if (v.capacity() > KEPT_ENTRIES)
            Vector().swap(v);
        else
            v.clear();
    }

    /// The slot of a word's entry in the view, or the free slot it would
    /// take (the view has slots).
    size_t place(std::string_view word, uint64_t h) const {
        const size_t mask = slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const ViewEntry &e = slots[i];
            if (e.seen == Seen::free || (e.hash == h && std::string_view(e.word, e.size) == word))
                return i;
        }
    }

    /// The slot of a word's entry in the view, or NOSLOT.
    size_t slotof(std::string_view word, uint64_t h) const {
        if (slots.empty()) return NOSLOT;
        const size_t i = place(word, h);
        return slots[i].seen == Seen::free ? NOSLOT : i;
    }
    static constexpr size_t NOSLOT = ~size_t{0};

    /// The view's entry of a word, or null.
    const ViewEntry *find(std::string_view word, uint64_t h) const {
        const size_t i = slotof(word, h);
        return i == NOSLOT ? nullptr : &slots[i];
    }

    /// The answer for a word once the scan's changes are made, given the
    /// one before.
    Answer after(std::string_view word, uint64_t h, Answer before) const {
        if (!touched.touches(h)) return before;
        const ViewEntry *x = find(word, h);
        return x ? x->after(before) : before;
    }

    /// Notes in the view what the scan's changes do to each word's entry,
    /// for the scans of the files after it.
    void settle() {
        for (const Change &c : changes) {
            touched.add(c.hash);
            if (const size_t i = slotof({c.word, c.size}, c.hash); i != NOSLOT)
                slots[i].addeffect(c);
        }
        keepdeciding();
        compact();
    }

    /// Gives back the room the view and the records grew into beyond what
    /// they hold, for the time the scan waits to be taken: the view, which
    /// is only looked up from now on, may be fuller than while it grew.  A
    /// register header of the Linux tree keeps some three bytes a byte of
    /// its scan meanwhile, and many of them are in flight at once.
    void compact() {
        size_t size = FIRST_ENTRIES;
        while (size * SETTLED_FULL < used * 4) size *= 2;
        if (size < slots.size()) rehash(size);
        if (changes.capacity() > KEPT_ENTRIES) changes.shrink_to_fit();
        if (questions.capacity() > KEPT_ENTRIES) questions.shrink_to_fit();
    }
    /// Quarters of a settled view's slots in use, at most.
    static constexpr size_t SETTLED_FULL = 3;

    /// Keeps, in their order, the changes that decide what the set holds
    /// once all are made: for each word its last removal, and the first
    /// entry after it of a Label that lives (with no removal, the first
    /// such entry).  A removal undoes what came before it, and an entry is
    /// made only where the word has none; a Label freed since was removed
    /// again.  On the Linux tree four changes in ten go, each a probe of the
    /// set on the main thread.  A change's word is the view's copy, one for
    /// each word.
    void keepdeciding() {
        const size_t n = changes.size();
        if (n < 2 || n >= NONE) return;
        struct Mark {
            const char *word = nullptr;
            uint32_t removal = NONE;
            uint32_t entry = NONE;
        };
        size_t size = 4;
        while (size < 2 * n) size *= 2;
        std::vector<Mark, LargeMapped<Mark>> marks(size);
        std::vector<uint32_t, LargeMapped<uint32_t>> of(n);
        for (uint32_t k = 0; k < n; ++k) {
            const Change &c = changes[k];
            size_t i = c.hash & (size - 1);
            while (marks[i].word && marks[i].word != c.word) i = (i + 1) & (size - 1);
            Mark &m = marks[i];
            m.word = c.word;
            of[k] = static_cast<uint32_t>(i);
            if (!c.entered) {
                m.removal = k;
                m.entry = NONE;
            } else if (c.entered->name && m.entry == NONE) {
                m.entry = k;
            }
        }
        size_t kept = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const Mark &m = marks[of[k]];
            if ((changes[k].entered ? m.entry : m.removal) == k) changes[kept++] = changes[k];
        }
        changes.resize(kept);
    }
    static constexpr uint32_t NONE = ~uint32_t{0};

    /// The words the scan's changes touch: the scans after it ask about
    /// every word they meet, of each scan before, and most words are in
    /// none of their changes.
    Touched touched;
    /// Those of the scans of the jobs before that had finished when last
    /// looked at, and which jobs (a bit each, from before on).
    mutable Touched touchedbefore;
    mutable uint64_t gathered = 0;

    /// Adds the words touched by the jobs before that finished since.
    void gather() const;

    /// A copy of a word, ended by a NUL, that stays where it is for the scan.
    const char *keep(std::string_view word) {
        const size_t n = word.size() + 1;
        char *at;
        if (n > WORDBLOCK) {
            at = longwords.emplace_back(new char[n]).get();
        } else {
            if (wordblocks.empty() || wordsused + n > WORDBLOCK) {
                if (!wordblocks.empty()) ++wordblock;
                if (wordblock == wordblocks.size()) wordblocks.emplace_back(new char[WORDBLOCK]);
                wordsused = 0;
            }
            at = wordblocks[wordblock].get() + wordsused;
            wordsused += n;
        }
        std::memcpy(at, word.data(), word.size());
        at[word.size()] = '\0';
        return at;
    }

    /// The view's entry of a word, made unknown when it is new.
    ViewEntry &entry(std::string_view word, uint64_t h) {
        if ((used + 1) * 2 > slots.size()) grow();
        ViewEntry &e = slots[place(word, h)];
        if (e.seen == Seen::free) {
            e.seen = Seen::unknown;
            e.hash = h;
            e.word = keep(word);
            e.size = static_cast<uint32_t>(word.size());
            ++used;
        }
        return e;
    }

    void grow() { rehash(slots.size() * 2); }

    /// Moves the view's entries to `size` slots.
    void rehash(size_t size) {
        decltype(slots) old(size);
        old.swap(slots);
        const size_t mask = slots.size() - 1;
        for (const ViewEntry &e : old) {
            if (e.seen == Seen::free) continue;
            size_t i = e.hash & mask;
            while (slots[i].seen != Seen::free) i = (i + 1) & mask;
            slots[i] = e;
        }
    }

    /// A Label standing for the shared set's entry of a word: its name, code and type.
    Label *ghost(const ViewEntry &e) {
        if (ghostblocks.empty() || ghostsused == GHOSTBLOCK) {
            if (!ghostblocks.empty()) ++ghostblock;
            if (ghostblock == ghostblocks.size()) ghostblocks.emplace_back(new Label[GHOSTBLOCK]);
            ghostsused = 0;
        }
        Label *g = &ghostblocks[ghostblock][ghostsused++];
        *g = Label{};
        g->name = const_cast<char *>(e.word);
        g->code = e.answer.code;
        g->type = e.answer.type;
        return g;
    }

    /// Notes that the decision being made takes `depends` of the answer the
    /// view took from the shared set for a word, unless that was noted.
    void ask(ViewEntry &e, Depends depends) {
        const uint8_t bit = static_cast<uint8_t>(1u << static_cast<unsigned>(depends));
        const uint8_t all = 1u << static_cast<unsigned>(Depends::all);
        if (depends == Depends::nothing || (e.asked & (bit | all))) return;
        questions.push_back({e.word, e.size, e.hash, e.answer, depends});
        e.asked |= bit;
    }

    /// Whether a question about a word asks whether it has an entry: its
    /// answer then holds for the whole file, once the results are taken.
    static bool knowspresence(const ViewEntry &e) {
        constexpr uint8_t telling = 1u << static_cast<unsigned>(Depends::presence) |
                                    1u << static_cast<unsigned>(Depends::code) |
                                    1u << static_cast<unsigned>(Depends::all);
        return e.asked & telling;
    }

    /// The answer the shared set will give for a word once the changes of
    /// the files before, scanned but not taken, are made.
    Answer expected(std::string_view word, uint64_t h) const;

    /// Takes the shared set's answer for a word, as the files before leave it.
    void takeshared(ViewEntry &e) {
        e.answer = expected({e.word, e.size}, e.hash);
        e.asked = 0;
        e.seen = e.answer.present ? Seen::shared : Seen::absent;
        e.label = e.answer.present ? ghost(e) : nullptr;
    }
};

Label *ahead_lookup(std::string_view word, Depends depends) {
    if (word.empty() || static_cast<unsigned char>(word[0]) >= 128) return nullptr;
    const uint64_t h = WordIndex::hash(word);
    if (Label *k = ckeywordlabel(word, h)) return k;
    // Any answer but a keyword's leads such a decision alike.
    if (depends == Depends::nothing) return nullptr;
    AheadScan &s = *aheadscan;
    ViewEntry &e = s.entry(word, h);
    switch (e.seen) {
        case Seen::unknown:
            s.takeshared(e);
            break;
        case Seen::ownmaybe: {
            Label *own = e.label;
            s.takeshared(e);
            s.ask(e, Depends::presence);
            if (!e.answer.present) {
                e.seen = Seen::own;
                e.label = own;
            }
            break;
        }
        default:
            break;
    }
    if (e.seen == Seen::shared || e.seen == Seen::absent) s.ask(e, depends);
    return e.label;
}

void ahead_enter(Label *lbl) {
    const std::string_view word(lbl->name);
    if (!ctree->iswhole(word) || static_cast<unsigned char>(word[0]) >= 128) return;
    const uint64_t h = WordIndex::hash(word);
    if (ckeywordlabel(word, h)) return;
    AheadScan &s = *aheadscan;
    ViewEntry &e = s.entry(word, h);
    // What the view took from the shared set need not have said whether the
    // word has an entry there (the questions ask what decisions took), so
    // the Label is entered unless the word has one of this file's, or a
    // question showed that it has one.
    if (e.seen == Seen::shared && s.knowspresence(e)) return;
    switch (e.seen) {
        case Seen::absent:
            e.seen = s.knowspresence(e) ? Seen::own : Seen::ownmaybe;
            break;
        case Seen::unknown:
        case Seen::shared:
            e.seen = Seen::ownmaybe;
            break;
        case Seen::none:
            e.seen = Seen::own;
            break;
        default:
            return;
    }
    e.label = lbl;
    s.changes.push_back({e.word, e.size, e.hash, lbl, lbl->name});
}

void ahead_remove(Label *lbl) {
    const std::string_view word = ctree->keyof(lbl->name);
    if (word.empty() || static_cast<unsigned char>(word[0]) >= 128) return;
    const uint64_t h = WordIndex::hash(word);
    // A keyword's entry stays; any other goes, whatever the shared set holds.
    if (ckeywordlabel(word, h)) return;
    AheadScan &s = *aheadscan;
    ViewEntry &e = s.entry(word, h);
    if (e.seen == Seen::shared && e.label == lbl) throw CannotScanAhead{};
    if (e.seen == Seen::none) return;
    e.seen = Seen::none;
    e.label = nullptr;
    s.changes.push_back({e.word, e.size, e.hash, nullptr, nullptr});
}

void ahead_unknownlabel() { throw CannotScanAhead{}; }

bool ahead_forget(const Label *lbl) {
    std::vector<Change, LargeMapped<Change>> &changes = aheadscan->changes;
    // Labels are entered as they are made, and lbl is the last one not
    // given back: the first Label met from the end is lbl's entry or one
    // made before it.
    size_t k = changes.size();
    for (size_t steps = 0; k > 0 && steps < FORGET_STEPS; --k, ++steps) {
        Change &c = changes[k - 1];
        if (c.entered == lbl) {
            c.entered = &FORGOTTEN;
            return true;
        }
        if (c.entered && c.entered != &FORGOTTEN) return true;
    }
    return k == 0;
}

namespace {

// ---------------------------------------------------------------- jobs

/// Where a job is: being scanned by a worker (or waiting for one), being
/// scanned again by a worker that checked it, done, or taken by the main
/// thread.
enum class Stage : uint8_t { working, checking, done, taken };

/// A file's bytes, read whole; a large file's go back to the system once
/// its results are taken.
using FileBytes = std::vector<char, LargeMapped<char>>;

/// A part of a large file after its first, which another worker may scan
/// while the first is scanned: from where the part before is expected to
/// leave the reader, with the C scanner as a file starts.
struct Piece {
    ReaderState start;
    size_t end = 0;
    std::atomic<bool> done{false};
    bool scanned = false;  ///< the scan may be taken, once done
    std::unique_ptr<AheadScan> scan;
};

/// One name of the list and what a worker made of it.
struct Job {
    std::string name;
    int language = LANG_C;
    std::atomic<Stage> stage{Stage::working};
    bool scanned = false;             ///< the worker scanned it; else it is read in turn
    FileBytes bytes;                  ///< the file, kept for a scan in turn
    std::unique_ptr<AheadScan> scan;  ///< of the file, or of its first part
    /// The scan the other workers read, once done: a scan made again
    /// replaces it, and those it replaces are kept while they may read them.
    std::atomic<const AheadScan *> view{nullptr};
    std::vector<std::unique_ptr<AheadScan>> replaced;
    /// Some of the files before were still being scanned as the scan ended:
    /// a worker checks it once, when they are done.
    std::atomic<bool> unsure{false};
    /// A file claimed early was checked as it came into the window.
    std::atomic<bool> prechecked{false};
    /// A large file's parts after the first: made before a worker may claim
    /// one, and kept as long as the scan.  The job is done when all are.
    std::unique_ptr<Piece[]> pieces;
    size_t npieces = 0;
    size_t nextpiece = 0;                ///< the next part claimed, under the lock
    std::atomic<size_t> running{0};      ///< parts not done, the first among them
    std::atomic<bool> firstdone{false};  ///< the first part's scan is done
    std::atomic<bool> claimed{false};    ///< a worker took it, in its turn or early
    size_t early = 0;     ///< the bytes it counts for (see counted) while it is claimed early
    size_t inflight = 0;  ///< the bytes it counts for from its claim until it is taken
};

}  // namespace

/// Whether a job's scans may be read: it is done, or taken.
bool readable(const Job &j) {
    const Stage s = j.stage.load();
    return s == Stage::done || s == Stage::taken;
}

void AheadScan::gather() const {
    for (size_t k = 0; k < nbefore; ++k) {
        const Job &j = before[k];
        if (gathered >> k & 1 || !readable(j)) continue;
        gathered |= uint64_t{1} << k;
        if (!j.scanned) continue;
        touchedbefore.add(j.view.load()->touched);
        for (size_t i = 0; i < j.npieces; ++i)
            if (j.pieces[i].scanned) touchedbefore.add(j.pieces[i].scan->touched);
    }
}

Answer AheadScan::expected(std::string_view word, uint64_t h) const {
    Answer a = ctree->peek(word, h);
    gather();
    const size_t jobs = touchedbefore.touches(h) ? nbefore : 0;
    for (size_t k = 0; k < jobs; ++k) {
        const Job &j = before[k];
        if (!readable(j) || !j.scanned) continue;
        a = j.view.load()->after(word, h, a);
        for (size_t i = 0; i < j.npieces; ++i)
            if (j.pieces[i].scanned) a = j.pieces[i].scan->after(word, h, a);
    }
    if (!whole || !whole->firstdone.load() || !whole->scanned) return a;
    a = whole->scan->after(word, h, a);
    for (size_t i = 0; i + 1 < part; ++i) {
        const Piece &p = whole->pieces[i];
        if (p.done.load() && p.scanned) a = p.scan->after(word, h, a);
    }
    return a;
}

namespace {

/// The module's state: the list, the workers and where they and the main
/// thread are in it.  Workers claim names and the main thread takes done
/// jobs without the lock; either sleeps only after watching a while, and
/// is woken only when it sleeps.
struct ScanAhead {
    std::vector<Job> jobs;
    std::atomic<size_t> next_job = 0;   ///< next name a worker takes
    std::atomic<size_t> next_take = 0;  ///< next name the main thread takes
    /// Names a worker may be ahead of the main thread: it only grows.
    std::atomic<size_t> window = 0;
    size_t widewindow = 0;              ///< what it may grow to
    size_t rescans = 0;                 ///< files the main thread scanned itself
    std::atomic<int> idle = 0;          ///< workers asleep, waiting for room
    std::atomic<int> watching = 0;      ///< workers watching for room before they sleep
    /// What workers asleep wait on to change: whoever makes room or work
    /// for them counts it up and wakes them, without a lock.
    std::atomic<uint32_t> wakes = 0;
    std::atomic<bool> mainwaits = false;  ///< the main thread sleeps, waiting for a job
    std::atomic<bool> stopping = false;
    std::mutex mu;
    std::condition_variable wake_main;
    std::vector<std::thread> workers;
    std::vector<LabelStore> stores;  ///< the workers' stores, once they end
    /// Each worker's first table of C's set while it scans, else NOTINSET:
    /// a table the set replaced before all of them is freed.
    std::unique_ptr<std::atomic<uint64_t>[]> firsttable;
    /// Each worker's first job whose scans it may read as it scans or checks
    /// a job, else NOTREADING: what those keep stays meanwhile.
    std::unique_ptr<std::atomic<size_t>[]> reading;
    size_t nreading = 0;
    /// The first job taken whose scans are kept, and whose bytes; and
    /// whether a worker is giving back what the jobs before keep (see release).
    size_t next_free = 0;
    size_t next_unread = 0;
    std::atomic<bool> releasing = false;
    /// Scans given back, for the jobs claimed next.
    std::mutex sparemu;
    std::vector<std::unique_ptr<AheadScan>> spares;
    Job *taken = nullptr;  ///< the job scanahead_take handed out
    /// Large files whose parts are offered to any worker, under the lock,
    /// and the number of parts not claimed yet.
    std::vector<Job *> offered;
    std::atomic<size_t> openpieces = 0;
    /// The next name a worker looks at for a large file to claim early, and
    /// the bytes of the files claimed early and not taken yet.
    std::atomic<size_t> next_look = 0;
    std::atomic<size_t> earlybytes = 0;
    /// The bytes the files claimed and not taken yet count for.
    std::atomic<size_t> inflight = 0;
    /// Files claimed early that were checked, and those found stale.
    std::atomic<size_t> earlychecked = 0;
    std::atomic<size_t> earlystale = 0;
};

/// Job j's place in the list.
size_t indexof(const ScanAhead &a, const Job &j) { return static_cast<size_t>(&j - a.jobs.data()); }

/// The sizes that cut a C file into parts (see scanahead_cutting).
struct Cutting {
    size_t from = PIECES_FROM;
    size_t every = PIECE_BYTES;
};
Cutting cutting;
/// Files claimed early are this large at least (see scanahead_early).
size_t earlyfrom = EARLY_FROM;

/// Labels linked from which the window may widen (see scanahead_widening).
size_t widenfrom = WIDEN_FROM_LABELS;

/// What a worker not checking a job again reads.
constexpr size_t NOTREADING = ~size_t{0};
/// What a worker not scanning has as its first table.
constexpr uint64_t NOTINSET = ~uint64_t{0};

/// The scanning ahead in progress, or null.
ScanAhead *current = nullptr;
/// The routine the program ends with when no scanning ahead is in progress.
void (*plainexit)(int) = nullptr;

/// Reads a file whole; false when it is to be read in its turn: not a plain
/// file, or the file this run writes, or not readable under its name.  The
/// file is opened without waiting, so that a FIFO in the list never holds
/// a worker (nor the end of the run) before its turn.
bool readwhole(const std::string &name, FileBytes &bytes) {
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (isoutputfile(st.st_dev, st.st_ino)) return false;
    bytes.resize(static_cast<size_t>(st.st_size));
#ifdef MADV_POPULATE_WRITE
    // A large file's buffer is mapped on its own: its pages are made in one
    // call rather than faulted in one at a time as read() fills them, which
    // with every worker faulting at once was ten times slower on the Linux
    // tree's largest files.  Where the call is unknown, read() faults them.
    if (bytes.size() >= LARGE_MAPPED) madvise(bytes.data(), bytes.size(), MADV_POPULATE_WRITE);
#endif
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    // A file that grew while it was read is read in its turn.
    char more;
    return read(fd, &more, 1) == 0;
}

/// Whether a name's file may be scanned ahead: a language the C scanner
/// reads, a name labrik takes as it stands, a header under -h.
bool mayscan(const Job &j) {
    if (j.name == "stdin" || std::strpbrk(j.name.c_str(), "\t\n")) return false;
    if (!languages[j.language].scanahead) return false;
    return !settings.headersonly || isheadername(j.name.c_str());
}

/// The bytes of a file a scan reads: from where, up to where, whether to
/// the end, and which part of the file (0: the first, or the whole file).
struct Part {
    ReaderState start;
    size_t end = 0;
    bool last = true;
    size_t index = 0;
};

/// Scans a job's file (or a part of it), read already, on the calling
/// worker, into scan.  Most of the answers that change under a scan ahead
/// (type names entered and removed over and over) are changed by the files
/// just before, so the scan expects the changes of those not taken yet (and
/// of the one being taken, whose changes may be only partly made), and of
/// the file's parts before its own, as they finish.  A file that is
/// scanned again after all leaves the answers wrong, which the check as
/// they are taken sees.
bool scanonce(ScanAhead &a, size_t n, unsigned w, AheadScan &scan, const Part &part) {
    Job &j = a.jobs[n];
    scan.clear();
    // The worker notes the first job it may read before it looks where the
    // main thread is: either release sees the note, or the main thread it
    // saw was no further on than the one seen here (see release).
    const size_t seen = a.next_take.load();
    a.reading[w].store(seen > 0 ? seen - 1 : 0);
    const size_t taking = a.next_take.load();
    size_t from = taking > 0 ? std::min(taking - 1, n) : 0;
    // A file claimed early expects the changes of a window's files before it
    // at most: a scan notes the jobs before it in 64 bits (see gather).  A
    // file claimed in its turn is never further ahead.
    const size_t reach = a.window.load() + 1;
    if (n > reach) from = std::max(from, n - reach);
    scan.before = &a.jobs[from];
    scan.nbefore = n - from;
    scan.whole = part.index > 0 ? &j : nullptr;
    scan.part = part.index;
    curfile = j.name.data();
    curline = part.start.line_no;
    curoffset = static_cast<long>(part.start.offset);
    stringC = part.start.string_c;
    cscanner = CScanner{.classlevel = CLASSLEVEL_START,
                        .lasttagopen = part.index > 0,
                        .candidateopen = part.index > 0};
    store.lhd = store.ltl = nullptr;
    const StoreMark mark = storemark();
    aheadscan = &scan;
    bool ok = true;
    scan.endreader = part.start;
    {
        kit::MessageHold hold;
        try {
            DirectSink sink(j.language);
            ok = readpart(j.bytes.data(), part.end, scan.endreader, part.last, j.language, sink);
            scan.settle();
        } catch (const kit::HeldError &) {
            scan.ended = true;
        } catch (const CannotScanAhead &) {
            ok = false;
        } catch (const std::bad_alloc &) {
            ok = false;
        }
        scan.messages = std::move(hold.messages);
    }
    aheadscan = nullptr;
    scan.first = store.lhd;
    scan.last = store.ltl;
    scan.carved = carvedsince(mark);
    scan.endclasslevel = cscanner.classlevel;
    scan.endline = curline;
    scan.endoffset = curoffset;
    scan.endscanner = cscanner;
    cscanner = CScanner{};
    return ok;
}

/// Whether the answers a scan took are still the ones it expects, now that
/// more of the files before it may have finished.
bool stillexpected(const AheadScan &s) {
    for (const Question &q : s.questions)
        if (project(q.depends, s.expected({q.word, q.size}, q.hash)) !=
            project(q.depends, q.answer))
            return false;
    return true;
}

/// Scans a part of a job's file on the calling worker, into scan.  A scan
/// whose answers changed as the files before it finished is made again
/// here, once, rather than on the main thread when its turn comes.
bool scanpart(ScanAhead &a, size_t n, unsigned w, AheadScan &scan, const Part &part) {
    // However the scan ends, the worker reads no other scans after it.
    struct Done {
        std::atomic<size_t> &reading;
        ~Done() { reading.store(NOTREADING); }
    } done{a.reading[w]};
    for (int again = 0;; ++again) {
        const bool ok = scanonce(a, n, w, scan, part);
        if (!ok || scan.ended || again == WORKER_RESCANS || stillexpected(scan)) return ok;
        dropcarved(scan.carved);
    }
}

/// Wakes `count` workers asleep, once the room or work for them is made:
/// a worker counts itself asleep before it looks for room a last time, so
/// that either it sees the room or whoever made it sees it asleep.
void wakeworkers(ScanAhead &a, size_t count) {
    if (a.idle.load() == 0 || count == 0) return;
    a.wakes.fetch_add(1);
    if (count == 1)
        a.wakes.notify_one();
    else
        a.wakes.notify_all();
}

/// Wakes every worker asleep: there is work for them.
void wakeall(ScanAhead &a) { wakeworkers(a, AHEAD_WORKERS); }

/// Cuts a large file into parts, which any worker may claim while this one
/// scans the first; where memory is short for them the file stays whole.
void cutpieces(ScanAhead &a, Job &j) {
    try {
        const std::vector<ReaderState> cuts =
            cutpoints(j.bytes.data(), j.bytes.size(), cutting.every);
        if (cuts.empty()) return;
        auto pieces = std::make_unique<Piece[]>(cuts.size());
        for (size_t i = 0; i < cuts.size(); ++i) {
            pieces[i].start = cuts[i];
            pieces[i].end = i + 1 < cuts.size() ? cuts[i + 1].offset : j.bytes.size();
        }
        std::lock_guard<std::mutex> lock(a.mu);
        a.offered.push_back(&j);
        j.pieces = std::move(pieces);
        j.npieces = cuts.size();
        j.running.store(j.npieces + 1);
        a.openpieces += j.npieces;
    } catch (const std::bad_alloc &) {
        return;
    }
    wakeall(a);
}

/// Reads and scans a job's file on the calling worker, into scan: the whole
/// file, or the first part of a large one, cut first.
bool scanjob(ScanAhead &a, size_t n, unsigned w, AheadScan &scan) {
    Job &j = a.jobs[n];
    if (!mayscan(j) || !readwhole(j.name, j.bytes)) return false;
    if (j.language == LANG_C && j.bytes.size() >= cutting.from) cutpieces(a, j);
    const size_t end = j.npieces ? j.pieces[0].start.offset : j.bytes.size();
    return scanpart(a, n, w, scan, Part{ReaderState{}, end, j.npieces == 0, 0});
}

/// Hands a job back as done, waking the main thread if it sleeps waiting.
/// The stage is stored before mainwaits is read, and the main thread sets
/// mainwaits before it reads the stage: one of the two sees the other.
void finish(ScanAhead &a, Job &j) {
    j.stage.store(Stage::done);
    if (!a.mainwaits.load()) return;
    std::lock_guard<std::mutex> lock(a.mu);
    a.wake_main.notify_one();
}

/// A job whose parts are done: done once the last is.
void partdone(ScanAhead &a, Job &j) {
    if (j.running.fetch_sub(1) == 1) finish(a, j);
}

/// Claims the next part offered of a large file; false when none is.
bool claimpiece(ScanAhead &a, Job *&job, size_t &i) {
    if (a.openpieces.load() == 0) return false;
    std::lock_guard<std::mutex> lock(a.mu);
    if (a.offered.empty()) return false;
    job = a.offered.front();
    i = job->nextpiece++;
    if (job->nextpiece == job->npieces) a.offered.erase(a.offered.begin());
    --a.openpieces;
    return true;
}

/// Scans a part of a large file on the calling worker w.
void scanpiece(ScanAhead &a, Job &j, size_t i, unsigned w) {
    const size_t n = indexof(a, j);
    Piece &p = j.pieces[i];
    bool ok = false;
    try {
        auto scan = std::make_unique<AheadScan>();
        a.firsttable[w].store(ctree->current());
        ok = scanpart(a, n, w, *scan, Part{p.start, p.end, i + 1 == j.npieces, i + 1});
        p.scan = std::move(scan);
    } catch (const std::bad_alloc &) {
    }
    a.firsttable[w].store(NOTINSET);
    p.scanned = ok && p.scan;
    p.done.store(true);
    partdone(a, j);
}

/// Whether the files before a scan's are all done, each scanned ahead, or
/// taken: the answers the scan expects are then those it will meet, unless
/// one of them is scanned again in its turn.
bool settled(const ScanAhead &a, const AheadScan &s) {
    const auto first = static_cast<size_t>(s.before - a.jobs.data());
    const size_t taking = a.next_take.load();
    // A scan made early left out the files just before those it expects.
    if (first > 0 && first >= taking) return false;
    for (size_t k = 0; k < s.nbefore; ++k) {
        const Job &j = s.before[k];
        if (first + k + 1 < taking) continue;
        if (!readable(j) || !j.scanned) return false;
    }
    return true;
}

/// The first job done whose scan is unsure, once the files before it are
/// done and scanned ahead, or null.
Job *tocheck(ScanAhead &a) {
    const size_t to = a.next_job.load();
    const size_t taking = a.next_take.load();
    // A file scanned in its turn changes the set until its turn is over.
    if (taking > 0 && !a.jobs[taking - 1].scanned) return nullptr;
    for (size_t i = taking; i < to; ++i) {
        Job &j = a.jobs[i];
        const Stage s = j.stage.load();
        if (s == Stage::done && j.unsure.load()) return &j;
        if ((s != Stage::done && s != Stage::taken) || !j.scanned) return nullptr;
    }
    return nullptr;
}

/// Scans job n again, and the scan stands for the job; the scan it replaces
/// is kept while other scans may read it.  (A scan made again is a fresh
/// one: kept for the next, it would keep the room of the largest it had.)
void scanagain(ScanAhead &a, size_t n, unsigned w) {
    Job &j = a.jobs[n];
    try {
        auto scan = std::make_unique<AheadScan>();
        j.replaced.reserve(j.replaced.size() + 1);
        if (!scanpart(a, n, w, *scan, Part{ReaderState{}, j.bytes.size(), true, 0})) {
            dropcarved(scan->carved);
            return;
        }
        j.replaced.push_back(std::move(j.scan));
        j.scan = std::move(scan);
        j.view.store(j.scan.get());
    } catch (const std::bad_alloc &) {
    }
}

/// The scan a check of job j asks about: the scan the others read, as it
/// expects the changes of the jobs from the one being taken on.  One made
/// early expected the changes of the files just before it only; those
/// before them are done now too, and it expects theirs from now on.  The
/// jobs taken before the one being taken changed the set already (their
/// changes, made again, leave it as it is), and what they keep may be
/// gone since the scan was made.
const AheadScan &reaching(ScanAhead &a, Job &j, size_t window) {
    AheadScan &s = *j.scan;
    const size_t n = indexof(a, j);
    const size_t taking = a.next_take.load();
    const size_t from =
        std::max(taking > 0 ? std::min(taking - 1, n) : 0, n > window + 1 ? n - window - 1 : 0);
    if (&a.jobs[from] == s.before) return s;
    s.before = &a.jobs[from];
    s.nbefore = n - from;
    s.gathered = 0;
    s.touchedbefore = Touched{};
    return s;
}

/// Whether job j's answers changed, checked on the calling worker w.  The
/// check reads the scans of the jobs before without holding them, which
/// the main thread may take meanwhile; the worker notes the first job whose
/// scans it may read, and what those keep stays while it does.  A job taken
/// meanwhile is not stale: its scans may go once it is.
bool isstale(ScanAhead &a, unsigned w, Job &j) {
    const size_t n = indexof(a, j);
    // The scan started when the main thread was at most a window behind.
    const size_t window = a.window.load();
    a.reading[w].store(n > window ? n - window - 1 : 0);
    const bool stale = a.next_take.load() <= n && !stillexpected(reaching(a, j, window));
    a.reading[w].store(NOTREADING);
    return stale;
}

/// Checks on the calling worker w a job whose scan was unsure, once the
/// files before it are done, and scans it again when its answers changed,
/// rather than the main thread in its turn.  Whether a job was checked.
bool checkagain(ScanAhead &a, unsigned w) {
    Job *found = tocheck(a);
    if (!found) return false;
    Job &j = *found;
    // Another worker checks it.
    if (!j.unsure.exchange(false)) return true;
    a.firsttable[w].store(ctree->current());
    const bool stale = isstale(a, w, j);
    if (j.early) {
        ++a.earlychecked;
        if (stale) ++a.earlystale;
    }
    Stage s = Stage::done;
    // Held, the job is not taken, and the scans its scan again reads stay.
    if (stale && j.stage.compare_exchange_strong(s, Stage::checking)) {
        scanagain(a, indexof(a, j), w);
        finish(a, j);
    }
    a.firsttable[w].store(NOTINSET);
    return true;
}

/// A file claimed early, done, unsure and not checked ahead, that has come
/// into the window but for the next two names, or null.
Job *toprecheck(ScanAhead &a) {
    const size_t taking = a.next_take.load();
    const size_t to = std::min(a.jobs.size(), taking + a.window.load());
    for (size_t i = taking + 2; i < to; ++i) {
        Job &j = a.jobs[i];
        if (j.stage.load() == Stage::done && j.early && j.unsure.load() && !j.prechecked.load())
            return &j;
    }
    return nullptr;
}

/// Checks ahead on the calling worker w a file claimed early as it comes
/// into the window, when most files just before it are done, and scans it
/// again at once if its answers changed: checked only once all the files
/// before were done, a quarter of those claimed early were found stale and
/// scanned again as the main thread came to take them.  It is held (and
/// its check once they are done waits) meanwhile, and checked then still.
/// Whether a job was checked.
bool precheck(ScanAhead &a, unsigned w) {
    Job *found = toprecheck(a);
    if (!found) return false;
    Job &j = *found;
    Stage s = Stage::done;
    if (j.prechecked.exchange(true) || !j.stage.compare_exchange_strong(s, Stage::checking))
        return true;
    if (j.unsure.exchange(false)) {
        a.firsttable[w].store(ctree->current());
        if (isstale(a, w, j)) scanagain(a, indexof(a, j), w);
        a.firsttable[w].store(NOTINSET);
        j.unsure.store(true);
    }
    finish(a, j);
    return true;
}

/// Whether name n may be claimed: it is in the window, and the files claimed
/// ahead leave room for it, or the main thread is about to take it.
bool mayclaim(const ScanAhead &a, size_t n) {
    const size_t taking = a.next_take.load();
    return n < a.jobs.size() && n < taking + a.window &&
           (n < taking + 2 || a.inflight.load() < INFLIGHT_BYTES);
}

/// Whether the window has a name for a worker to claim.
bool hasroom(const ScanAhead &a) { return mayclaim(a, a.next_job.load()); }

/// The bytes a file of `size` bytes counts for while it is read ahead.
size_t counted(const Job &j, size_t size) {
    return j.language == LANG_C && size >= cutting.from ? size * CUT_WEIGHT : size;
}

/// The bytes a name's file counts for once read: 0 for anything but a plain
/// file.
size_t filesize(const Job &j) {
    struct stat st;
    if (stat(j.name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return counted(j, static_cast<size_t>(st.st_size));
}

/// Counts a file's bytes against what may be read ahead before it is
/// claimed, so that workers claiming at once cannot all pass the bound:
/// false, and nothing counted, when files read ahead already fill it and
/// the file is not one of the next two the main thread takes.
bool reserve(ScanAhead &a, size_t n, size_t bytes) {
    const size_t before = a.inflight.fetch_add(bytes);
    if (before < INFLIGHT_BYTES || n < a.next_take.load() + 2) return true;
    a.inflight -= bytes;
    return false;
}

/// Claims the next name when the window has room for it, its file's bytes
/// counted in held.
bool claim(ScanAhead &a, size_t &n, size_t &held) {
    n = a.next_job.load();
    while (mayclaim(a, n)) {
        held = filesize(a.jobs[n]);
        if (!reserve(a, n, held)) return false;
        if (a.next_job.compare_exchange_strong(n, n + 1)) return true;
        a.inflight -= held;
    }
    return false;
}

/// The end of the names looked at for files to claim early.
size_t earlylimit(const ScanAhead &a) {
    return std::min(a.jobs.size(), a.next_take.load() + a.window.load() * (1 + EARLY_WINDOWS));
}

/// Whether a file may be claimed early: the early files leave room for
/// one, and few of those checked were stale.
bool earlyworth(const ScanAhead &a) {
    const size_t checked = a.earlychecked.load();
    return a.earlybytes.load() < EARLY_BYTES && a.inflight.load() < INFLIGHT_BYTES &&
           (checked < EARLY_TRIAL || a.earlystale.load() * 10 <= checked * EARLY_STALE_TENTHS);
}

/// Whether names past the window are still to be looked at for a large
/// file that may be claimed early.
bool earlyroom(const ScanAhead &a) {
    return std::max(a.next_look.load(), a.next_job.load()) < earlylimit(a) && earlyworth(a);
}

/// Claims a large file past the window before its turn, looking at a few
/// names not looked at yet; false when none of them is one.
bool claimearly(ScanAhead &a, size_t &n) {
    for (size_t looks = 0; looks < EARLY_LOOKS; ++looks) {
        if (!earlyworth(a)) return false;
        size_t seen = a.next_look.load();
        const size_t k = std::max(seen, a.next_job.load());
        if (k >= earlylimit(a)) return false;
        if (!a.next_look.compare_exchange_weak(seen, k + 1)) continue;
        Job &j = a.jobs[k];
        struct stat st;
        if (!mayscan(j) || stat(j.name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) < earlyfrom)
            continue;
        const size_t bytes = counted(j, static_cast<size_t>(st.st_size));
        if (!reserve(a, k, bytes)) return false;
        if (j.claimed.exchange(true)) {
            a.inflight -= bytes;
            continue;
        }
        j.inflight = bytes;
        j.early = bytes;
        a.earlybytes += j.early;
        n = k;
        return true;
    }
    return false;
}

/// Watches for a while, until done() or SPIN_FOR is over: whether done().
/// The watching thread yields as it goes, so that on a busy machine the
/// threads with work run first.
template <typename Done>
bool spinfor(Done done) {
    const auto until = std::chrono::steady_clock::now() + SPIN_FOR;
    for (;;) {
        if (done()) return true;
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() > until) return done();
    }
}

/// Waits until the window has room or the workers stop.  A worker watching
/// sees the room the main thread makes; one that sleeps is woken by the
/// main thread only when no worker watches (see wakeforroom).
void waitforroom(ScanAhead &a) {
    auto ready = [&a] {
        return a.stopping.load() || hasroom(a) || a.openpieces.load() > 0 || earlyroom(a);
    };
    ++a.watching;
    const bool seen = spinfor(ready);
    --a.watching;
    if (seen) return;
    ++a.idle;
    for (uint32_t wakes = a.wakes.load(); !ready(); wakes = a.wakes.load()) a.wakes.wait(wakes);
    --a.idle;
}

/// Gives back what a job taken keeps: its scans (the one that stands for it
/// goes to the spares, emptied), its parts.
void freejob(ScanAhead &a, Job &j) {
    j.view.store(nullptr);
    // Scans made again replaced these, whose Labels were never taken.
    for (const std::unique_ptr<AheadScan> &old : j.replaced) dropcarved(old->carved);
    j.replaced.clear();
    j.pieces.reset();
    j.npieces = 0;
    if (!j.scan) return;
    // Emptying it makes its view's first room anew: where memory is short
    // for that, the scan goes whole.
    try {
        j.scan->clear();
    } catch (const std::bad_alloc &) {
        j.scan.reset();
        return;
    }
    std::lock_guard<std::mutex> lock(a.sparemu);
    if (a.spares.size() < SPARE_SCANS) a.spares.push_back(std::move(j.scan));
    j.scan.reset();
}

/// Gives back, on the calling worker, what the jobs keep that were taken
/// and that no worker may read: a job's bytes are read by its own scans
/// and by the main thread as it takes the job; its scans by the scans and
/// checks of the jobs after it that started before it was taken, and the
/// main thread reads only the job it takes.  Each worker notes the first
/// job it may read before it looks where the main thread is, and this
/// looks where the main thread is before it reads the notes: a note it
/// does not see yet is of a job the main thread it saw had not taken.
/// (Unmapping a large file's bytes or scan stops every thread for a
/// moment, which here the main thread does not wait for.)
void release(ScanAhead &a) {
    if (a.releasing.exchange(true)) return;
    const size_t taking = a.next_take.load();
    // The job before the one taking may still be committed.
    size_t to = taking > 0 ? taking - 1 : 0;
    for (; a.next_unread < to; ++a.next_unread) FileBytes().swap(a.jobs[a.next_unread].bytes);
    for (size_t w = 0; w < a.nreading; ++w) to = std::min(to, a.reading[w].load());
    for (; a.next_free < to; ++a.next_free) freejob(a, a.jobs[a.next_free]);
    a.releasing.store(false);
}

/// A scan given back, for a job claimed in its turn, or null.
std::unique_ptr<AheadScan> recycle(ScanAhead &a) {
    std::lock_guard<std::mutex> lock(a.sparemu);
    if (a.spares.empty()) return nullptr;
    std::unique_ptr<AheadScan> scan = std::move(a.spares.back());
    a.spares.pop_back();
    return scan;
}

/// Reads and scans job n on worker w, into scan (a fresh one when null),
/// and hands it over as done, or its first part as scanned.
void runjob(ScanAhead &a, size_t n, unsigned w, std::unique_ptr<AheadScan> scan) {
    Job &j = a.jobs[n];
    bool scanned = false;
    try {
        if (!scan) scan = std::make_unique<AheadScan>();
        a.firsttable[w].store(ctree->current());
        scanned = scanjob(a, n, w, *scan);
    } catch (const std::bad_alloc &) {
    }
    a.firsttable[w].store(NOTINSET);
    j.scan = std::move(scan);
    j.scanned = scanned && j.scan;
    j.view.store(j.scan.get());
    if (j.npieces == 0) {
        j.unsure.store(j.scanned && !settled(a, *j.scan));
        finish(a, j);
        return;
    }
    j.firstdone.store(true);
    partdone(a, j);
}

/// A worker: checks a job whose scan was unsure (see checkagain), else
/// scans the next part offered of a large file, else the next name while
/// the window allows, else a large file past the window, else checks ahead
/// one claimed early (see precheck), else waits.
void work(ScanAhead &a, unsigned w) {
    while (!a.stopping.load()) {
        // What the jobs taken since keep goes first: a worker that scans a
        // large file may not be back for a while.
        release(a);
        // The jobs to check are the nearest the main thread.
        if (checkagain(a, w)) continue;
        Job *large;
        size_t i;
        if (claimpiece(a, large, i)) {
            scanpiece(a, *large, i, w);
            continue;
        }
        size_t n;
        size_t held;
        if (claim(a, n, held)) {
            // Workers wake each other while there is room: the main
            // thread's time is the run's.
            if (hasroom(a)) wakeworkers(a, 1);
            std::unique_ptr<AheadScan> scan = recycle(a);
            // A file claimed early has its scan, made or being made, and
            // its bytes counted.
            Job &j = a.jobs[n];
            if (j.claimed.exchange(true)) {
                a.inflight -= held;
            } else {
                j.inflight = held;
                runjob(a, n, w, std::move(scan));
            }
            continue;
        }
        if (claimearly(a, n)) {
            runjob(a, n, w, nullptr);
            continue;
        }
        if (precheck(a, w)) continue;
        waitforroom(a);
    }
}

/// A worker thread: its Labels' blocks go to the run's store as it ends.
void worker(ScanAhead &a, unsigned w) {
    try {
        work(a, w);
    } catch (const std::bad_alloc &) {
    }
    std::lock_guard<std::mutex> lock(a.mu);
    a.stores.push_back(std::move(store));
    store = LabelStore{};
}

/// Stops the workers and waits for them.
void stopworkers() {
    ScanAhead *a = current;
    if (!a) return;
    a->stopping.store(true);
    a->wakes.fetch_add(1);
    a->wakes.notify_all();
    for (std::thread &t : a->workers) t.join();
    a->workers.clear();
}

/// The end of the program while workers run: they are stopped first, since
/// the main thread's storage, which they read, goes as the program ends.
void stopandexit(int status) {
    stopworkers();
    plainexit(status);
}

// ---------------------------------------------------------------- taking the results

/// Fetches the slots of a change's word and its Label ahead.
void prefetch(const Change &c) {
    ctree->prefetch(c.hash);
    if (c.entered) __builtin_prefetch(c.entered);
}

/// Fetches the slots of the first questions and changes of a scan ahead,
/// which the loops over them do not: most files have a few dozen.
void prefetchfirst(const AheadScan &s) {
    for (size_t i = 0; i < std::min(PREFETCH, s.questions.size()); ++i)
        ctree->prefetch(s.questions[i].hash);
    for (size_t i = 0; i < std::min(PREFETCH, s.changes.size()); ++i) prefetch(s.changes[i]);
}

/// Whether the shared set answers every question of a scan as it did.
bool stillholds(const AheadScan &s) {
    if (cscanner.classlevel != CLASSLEVEL_START) return false;
    const size_t n = s.questions.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + PREFETCH < n) ctree->prefetch(s.questions[i + PREFETCH].hash);
        const Question &q = s.questions[i];
        const Label *e = ctree->find({q.word, q.size}, q.hash);
        const Answer now =
            e ? Answer{true, e->code, static_cast<unsigned char>(e->type)} : Answer{};
        if (project(q.depends, now) != project(q.depends, q.answer)) return false;
    }
    return true;
}

/// Makes a scan's changes to the set, in order, as its scan in turn would.
/// A removal is never of a keyword's entry: the view knows the keywords,
/// which stay the same.  A Label freed later in the file is not entered:
/// its freeing removed its name's entry again, and a word's entry is never
/// shown to the workers with a freed Label's type, which is a keyword's.
void change(const AheadScan &s) {
    const size_t n = s.changes.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + PREFETCH < n) prefetch(s.changes[i + PREFETCH]);
        const Change &c = s.changes[i];
        if (!c.entered)
            ctree->erase({c.word, c.size});
        else if (c.entered->name)
            ctree->insert(c.name, c.size, c.hash, c.entered);
    }
}

/// Frees the tables of C's set that no worker can be in: those replaced
/// before the first table of every scan running.
void releasetables(const ScanAhead &a) {
    if (!ctree->keepsreplaced()) return;
    uint64_t first = NOTINSET;
    for (size_t w = 0; w < a.workers.size(); ++w) first = std::min(first, a.firsttable[w].load());
    ctree->release(first);
}

/// Appends a scan's Labels to the run's list, naming the file as opened.
void append(const AheadScan &s, char *filename) {
    if (!s.first) return;
    for (Label *l = s.first; l; l = l->nxt) {
        l->fname = filename;
        notelinked(l);
    }
    s.first->prv = store.ltl;
    if (store.ltl)
        store.ltl->nxt = s.first;
    else
        store.lhd = s.first;
    store.ltl = s.last;
}

/// Scans a job's file now, on the main thread, from the part at state to
/// the end (the whole file from a state as it starts), and publishes the
/// answers of the names it entered as they ended up.
void scannow(const Job &j, ReaderState state, int language) {
    Label *before = store.ltl;
    DirectSink sink(language);
    readpart(j.bytes.data(), j.bytes.size(), state, true, language, sink);
    for (Label *l = before ? before->nxt : store.lhd; l; l = l->nxt) ctree->refresh(l->name);
}

/// Drops the Labels of a large file's parts from the i-th on: they are
/// not taken.  Their memory goes back.
void droppieces(const Job &j, size_t i) {
    for (; i < j.npieces; ++i)
        if (j.pieces[i].scan) dropcarved(j.pieces[i].scan->carved);
}

/// Takes the results of a scan whose answers hold: its changes to the set,
/// its Labels, the state it left, its messages.  last: the file's end,
/// after which the scanner is as a file starts.
void takescan(const AheadScan &s, char *filename, bool last) {
    change(s);
    append(s, filename);
    const CScanner before = cscanner;
    cscanner = last ? CScanner{.classlevel = s.endclasslevel} : s.endscanner;
    if (cscanner.lasttagopen) cscanner.lasttag = before.lasttag;
    if (cscanner.candidateopen) cscanner.candidate = before.candidate;
    cscanner.lasttagopen = cscanner.candidateopen = false;
    curline = s.endline;
    curoffset = s.endoffset;
    stringC = last ? 0 : s.endreader.string_c;
    // An error among the messages ends the run here, with the Labels made
    // before it in the list, as it would have.
    kit::replay(s.messages);
}

/// Whether a part's scan may be taken after the part before: it started
/// from where that part was expected to leave the reader, with the scanner
/// as a file starts but for the Labels the parts before made last, which
/// it never took (see lasttagopen).
bool follows(const Piece &p, const ReaderState &state) {
    CScanner now = cscanner;
    now.lasttag = now.candidate = nullptr;
    return p.scanned && state == p.start && now == CScanner{.classlevel = CLASSLEVEL_START} &&
           stillholds(*p.scan);
}

/// Takes the results of a job's scans in order: the first part's (or the
/// whole file's), then each part after it that follows.  The rest of the
/// file from a part that does not is scanned now; the whole file when the
/// first part's answers do not hold.  Whether all of it was taken.
bool takejob(const Job &j, char *filename, int language) {
    const AheadScan &s = *j.scan;
    prefetchfirst(s);
    if (!stillholds(s)) {
        // The file's Labels made ahead are dropped; their memory goes
        // back (a tenth of the Labels, more under -g).
        dropcarved(s.carved);
        droppieces(j, 0);
        scannow(j, ReaderState{}, language);
        return false;
    }
    takescan(s, filename, j.npieces == 0);
    ReaderState state = s.endreader;
    for (size_t i = 0; i < j.npieces; ++i) {
        const Piece &p = j.pieces[i];
        if (!follows(p, state)) {
            droppieces(j, i);
            scannow(j, state, language);
            return false;
        }
        takescan(*p.scan, filename, i + 1 == j.npieces);
        state = p.scan->endreader;
    }
    return true;
}

}  // namespace

namespace {

/// Sets up the scanning ahead of a list and starts its workers; false when
/// not one could be started.  Memory that runs short on the way throws.
bool startworkers(ScanAhead &a, std::vector<std::string> &names, unsigned n) {
    a.jobs = std::vector<Job>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        a.jobs[i].name = std::move(names[i]);
        a.jobs[i].language = language_of(a.jobs[i].name.c_str());
    }
    a.window = n * AHEAD_FILES_PER_WORKER;
    a.widewindow = n * WIDE_FILES_PER_WORKER;
    // Room for every store handed back and every scan given back, so that
    // handing one back never needs memory.
    a.stores.reserve(n);
    a.spares.reserve(SPARE_SCANS);
    a.workers.reserve(n);
    a.firsttable = std::make_unique<std::atomic<uint64_t>[]>(n);
    for (unsigned i = 0; i < n; ++i) a.firsttable[i].store(NOTINSET);
    a.reading = std::make_unique<std::atomic<size_t>[]>(n);
    for (unsigned i = 0; i < n; ++i) a.reading[i].store(NOTREADING);
    a.nreading = n;
    // A worker that cannot be started leaves the work to those that were.
    try {
        for (unsigned i = 0; i < n; ++i) a.workers.emplace_back(worker, std::ref(a), i);
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    return !a.workers.empty();
}

/// Wakes one sleeping worker while the window has names for it, unless a
/// worker watching will take the room: one that stops watching looks for
/// room once more before it sleeps.  The worker woken wakes the next as it
/// claims a name (see work): waking all of them here cost the main thread
/// a futex call for each, 0.16 s in all on the Linux tree.
void wakeforroom(ScanAhead &a) {
    if (a.idle.load() == 0 || a.watching.load() > 0) return;
    const size_t end = std::min(a.jobs.size(), a.next_take.load() + a.window);
    if (end > a.next_job.load()) wakeworkers(a, 1);
}

/// Widens the window once the run is large and few of its files, taken
/// so far, had to be scanned again: further ahead, more scans fail.
void widen(ScanAhead &a, size_t taken) {
    if (a.window.load() == a.widewindow || store.linked.size() < widenfrom ||
        a.rescans * 10 > taken * WIDEN_UNDER_RESCANS)
        return;
    a.window.store(a.widewindow);
}

/// Threads the address space has room for, under a limit of it: each takes
/// a stack and a reserve for its own malloc heap, and one started where the
/// space is nearly gone ends the program as its first thread-local object
/// registers its destructor.  Under a tight limit the files are read in turn.
unsigned threadsroom() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return AHEAD_WORKERS;
    // The table made ahead is one more thread; the main thread keeps half.
    const rlim_t room = limit.rlim_cur / 2 / ROOM_PER_THREAD;
    return room > 1 ? static_cast<unsigned>(std::min<rlim_t>(room - 1, AHEAD_WORKERS)) : 0;
}

/// The words a list's files may enter in C's set, from their sizes.
size_t wordsin(const std::vector<std::string> &names) {
    size_t bytes = 0;
    struct stat st;
    for (const std::string &name : names)
        if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            bytes += static_cast<size_t>(st.st_size);
    return bytes / 1024 * WORDS_PER_KB;
}

}  // namespace

void scanahead_start(std::vector<std::string> names) {
    scanahead_stop();
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned workers = std::min({cores - 1, AHEAD_WORKERS, threadsroom()});
    if (settings.listing || kit::msgtrace || cores < 2 || workers == 0 || names.empty()) return;
    // Scanning ahead only saves time: where memory is short for it (or for
    // the threads), the files are read in turn, each under its own report.
    bool started = false;
    try {
        ctree->expect([names] { return wordsin(names); });
        current = new ScanAhead;
        plainexit = kit::exitroutine;
        kit::exitroutine = stopandexit;
        started = startworkers(*current, names, workers);
    } catch (const std::bad_alloc &) {
    }
    if (!started) scanahead_stop();
}

bool scanahead_take(const char *name) {
    ScanAhead *a = current;
    if (!a) return false;
    const size_t i = a->next_take.load();
    if (i >= a->jobs.size() || a->jobs[i].name != name) return false;
    Job &j = a->jobs[i];
    // A job done is taken from the workers, which may check it again until then.
    auto done = [&j] {
        Stage s = Stage::done;
        return j.stage.compare_exchange_strong(s, Stage::taken) || s == Stage::taken;
    };
    if (!done()) {
        // No worker sleeps while there is room in the window.
        wakeforroom(*a);
        if (!spinfor(done)) {
            std::unique_lock<std::mutex> lock(a->mu);
            a->mainwaits.store(true);
            a->wake_main.wait(lock, done);
            a->mainwaits.store(false);
        }
    }
    a->next_take.store(i + 1);
    if (j.early) a->earlybytes -= j.early;
    a->inflight -= j.inflight;
    if (!j.scanned) ++a->rescans;
    widen(*a, i + 1);
    // Workers watch the window for a while before they sleep; one asleep is
    // woken for every few names taken rather than for each.
    if ((i + 1) % WAKE_EVERY == 0) wakeforroom(*a);
    a->taken = j.scanned ? &j : nullptr;
    if (!j.scanned) droppieces(j, 0);
    return a->taken != nullptr;
}

void scanahead_commit(char *filename, int language) {
    ScanAhead *a = current;
    if (!a || !a->taken) return;
    Job &j = *a->taken;
    a->taken = nullptr;
    if (startfile(filename, language)) {
        if (!takejob(j, filename, language)) ++a->rescans;
        releasetables(*a);
    }
}

void scanahead_cutting(size_t from, size_t every) { cutting = Cutting{from, every}; }

void scanahead_early(size_t from) { earlyfrom = from; }

void scanahead_widening(size_t labels) { widenfrom = labels; }

void scanahead_stop() {
    ScanAhead *a = current;
    if (!a) return;
    stopworkers();
    kit::exitroutine = plainexit;
    for (LabelStore &s : a->stores)
        for (auto &b : s.blocks) store.blocks.push_back(std::move(b));
    delete a;
    current = nullptr;
}

}  // namespace tagger
