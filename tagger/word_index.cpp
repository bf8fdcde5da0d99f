// The word sets' hash table: linear probing over slots that each hold a
// word's hash tag, its published answer and the entered Label, whose name
// is the word.  A word's place in a table follows from its tag, so that a
// table grows without reading the words again.  Readers on other threads
// go by the tag, published last with release order, so that a slot they
// see in use has its Label and answer in place.  A removed
// entry leaves its slot marked until the table grows, so that a slot never
// changes its word while a reader may be in it; a grown table replaces the
// old one, which stays until no reader can be in it (release).
#include "tagger/word_index.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <type_traits>

#include "tagger/tagger.h"

namespace tagger {

namespace {

/// Tags of a slot: never used, used by a removed entry; an entry's tag is
/// its hash's high half, moved off these two.
constexpr uint32_t EMPTY = 0;
constexpr uint32_t REMOVED = 1;

uint32_t tagof(uint64_t h) {
    const auto tag = static_cast<uint32_t>(h >> 32);
    return tag <= REMOVED ? tag + 2 : tag;
}

/// Length limit of the length kept in an answer; a longer word is compared
/// in full.
constexpr uint32_t LONGWORD = 0xFFFF;

/// An answer packed with the word's length: length, code, type.
uint32_t pack(size_t len, const Label *lbl) {
    const uint32_t n = len < LONGWORD ? static_cast<uint32_t>(len) : LONGWORD;
    return n << 16 | uint32_t{lbl->code} << 8 | static_cast<uint32_t>(lbl->type & 0xFF);
}

/// Smallest table: the keywords and a file's names fit.
constexpr size_t FIRST_SLOTS = size_t{1} << 10;

/// Whether a table of `slots` is too full for `used` entries and removed
/// ones: past three quarters, where a search for a word that is not there
/// walks some eight slots on average (two or three cache lines).  At five
/// eighths, as it was, the set of the Linux tree's quarter under -g grew to
/// 64 MB at 1.3 million words and ended a third full: the run took 34 MB
/// more, and 1.64 s against 1.48 s.
bool overfull(size_t used, size_t slots) { return used * 4 > slots * 3; }

}  // namespace

/// A slot's fields are plain, so that a table can be taken from zeroed
/// memory that costs nothing until it is used; they are read and written
/// as atomics where other threads may read them.
struct WordIndex::Slot {
    uint32_t tag;
    uint32_t answer;
    Label *label;  ///< null once the entry is removed
};

namespace {

using Slot = WordIndex::Slot;

uint32_t tagload(Slot &s, std::memory_order order) {
    return std::atomic_ref<uint32_t>(s.tag).load(order);
}

void tagstore(Slot &s, uint32_t tag, std::memory_order order) {
    std::atomic_ref<uint32_t>(s.tag).store(tag, order);
}

uint32_t answerload(Slot &s) {
    return std::atomic_ref<uint32_t>(s.answer).load(std::memory_order_relaxed);
}

void answerstore(Slot &s, uint32_t answer) {
    std::atomic_ref<uint32_t>(s.answer).store(answer, std::memory_order_relaxed);
}

Label *labelload(Slot &s) {
    return std::atomic_ref<Label *>(s.label).load(std::memory_order_relaxed);
}

void labelstore(Slot &s, Label *lbl) {
    std::atomic_ref<Label *>(s.label).store(lbl, std::memory_order_relaxed);
}

/// The word of an entry: its Label's name, null once the Label is freed
/// (freeLabel clears the name as other threads may read it).
const char *wordof(const Label *lbl) {
    if (!lbl) return nullptr;
    return std::atomic_ref<char *>(const_cast<Label *>(lbl)->name).load(std::memory_order_relaxed);
}

/// The slot a tag's search starts at.
size_t home(uint32_t tag, size_t mask) { return tag & mask; }

/// Asks for huge pages under a large table: every look-up lands on a page
/// of its own, and with small pages most of them miss the TLB as well as
/// the cache.  Only the whole huge pages inside the block are asked for.
void hugepages(void *p, size_t bytes) {
    constexpr uintptr_t HUGE = uintptr_t{2} << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + HUGE - 1) & ~(HUGE - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(HUGE - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

/// Tables of at least this many bytes grown on the main thread get huge
/// pages.  A huge page is zeroed, and often compacted first, as it is
/// first touched: for the tables a set passes through on its way to the
/// room made ahead, that cost the main thread more than their TLB misses.
constexpr size_t HUGE_TABLE = size_t{64} << 20;

/// n zeroed slots mapped on their own, so that a table freed goes back to
/// the system at once; null where memory is short.
Slot *mapslots(size_t n) {
    void *p =
        mmap(nullptr, n * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Slot *>(p);
}

/// n zeroed slots, failing as operator new fails: through the new handler.
/// Their pages are made writable at once: a table's first touch of a page
/// is the read of a slot as an entry moves in, which maps the shared zero
/// page, and the write after it then copies the page and flushes the TLB of
/// every thread of the process (on the Linux tree, 0.2 s of the main
/// thread's time as the set grew).  Only a saving: without it (or where the
/// call is unknown), the pages come as they are touched.
Slot *zeroedslots(size_t n) {
    void *p = kit::allocate_as_new([n] { return mapslots(n); });
    if (n * sizeof(Slot) >= HUGE_TABLE) hugepages(p, n * sizeof(Slot));
#ifdef MADV_POPULATE_WRITE
    madvise(p, n * sizeof(Slot), MADV_POPULATE_WRITE);
#endif
    return static_cast<Slot *>(p);
}

/// Unmaps n slots mapped by mapslots.
struct UnmapSlots {
    size_t n;
    void operator()(Slot *p) const { munmap(p, n * sizeof(Slot)); }
};

}  // namespace

struct WordIndex::Table {
    explicit Table(size_t n) : Table(n, zeroedslots(n)) {}
    /// A table on n zeroed slots from mapslots, which it takes over.
    Table(size_t n, Slot *zeroed) : mask(n - 1), slots(zeroed, UnmapSlots{n}) {}
    size_t mask;
    std::unique_ptr<Slot[], UnmapSlots> slots;
    uint64_t number = 0;  ///< tables the set made before this one
};

/// A table made ready on a thread of its own: the memory of a large table
/// is zeroed page by page as it is first touched, and on the main thread,
/// as entries landed, that was a tenth of its time on a large tree.  The
/// thread takes the memory and touches every page; the set goes on in its
/// current table meanwhile and moves to this one once it is ready.
struct WordIndex::Prepared {
    Prepared(std::function<size_t()> count, size_t current)
        : estimate(std::move(count)), minimum(current), thread([this] { make(); }) {}
    ~Prepared() {
        thread.join();
        if (memory) munmap(memory, slots * sizeof(Slot));
    }
    void make() {
        const size_t n = estimate();
        size_t want = minimum;
        while (overfull(n, want)) want *= 2;
        if (want > minimum) {
            if (Slot *p = mapslots(want)) {
                hugepages(p, want * sizeof(Slot));
                const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
                volatile char *bytes = reinterpret_cast<char *>(p);
                for (size_t i = 0; i < want * sizeof(Slot); i += page) bytes[i] = 0;
                memory = p;
                slots = want;
            }
        }
        ready.store(true, std::memory_order_release);
    }
    std::function<size_t()> estimate;
    size_t minimum;          ///< slots of the table when the room was asked for
    size_t slots = 0;
    Slot *memory = nullptr;  ///< null when no more room is wanted, memory was short, or once adopted
    std::atomic<bool> ready = false;
    std::thread thread;
};

void WordIndex::setclass(int (*isclass)(int)) {
    for (int c = 0; c < 256; ++c) member_[c] = isclass(c) != 0;
}

std::string_view WordIndex::keyof(const char *text) const {
    auto in = [this](const char *p) { return member_[static_cast<unsigned char>(*p)]; };
    while (*text && !in(text)) ++text;
    const char *end = text;
    while (*end && in(end)) ++end;
    return {text, static_cast<size_t>(end - text)};
}

bool WordIndex::iswhole(std::string_view name) const {
    if (name.empty()) return false;
    for (char c : name)
        if (!member_[static_cast<unsigned char>(c)]) return false;
    return true;
}

uint64_t WordIndex::hash(std::string_view word) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ word.size();
    size_t i = 0;
    for (; i + 8 <= word.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, word.data() + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    uint64_t w = 0;
    std::memcpy(&w, word.data() + i, word.size() - i);
    h = (h ^ w) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

/// Whether a slot in use holds word: the length kept in its answer, then
/// the bytes, then the end of its word.
static bool holds(const Label *lbl, uint32_t answer, std::string_view word) {
    const uint32_t n = answer >> 16;
    if (n != LONGWORD && n != word.size()) return false;
    const char *stored = wordof(lbl);
    return stored && std::memcmp(stored, word.data(), word.size()) == 0 &&
           stored[word.size()] == '\0';
}

WordIndex::Slot *WordIndex::slotof(const Table &t, std::string_view word, uint64_t h) {
    const uint32_t tag = tagof(h);
    for (size_t i = home(tag, t.mask);; i = (i + 1) & t.mask) {
        Slot &s = t.slots[i];
        const uint32_t st = tagload(s, std::memory_order_acquire);
        if (st == EMPTY) return nullptr;
        if (st == tag && holds(labelload(s), answerload(s), word)) return &s;
    }
}

/// The main thread's answers for the words it looked up last, direct
/// mapped: a file looks up the same few hundred words again and again, and
/// the table is large enough that each look-up there misses the cache.
/// Entering and removing keep it in step.
struct WordIndex::Recent {
    static constexpr size_t SLOTS = size_t{1} << 12;
    static constexpr size_t KEYMAX = 23;
    struct Entry {
        uint64_t hash = 0;
        Label *label = nullptr;  ///< what the word finds; null: nothing
        uint8_t size = 0;        ///< 0: the entry is free
        char key[KEYMAX];
    };
    Entry entries[SLOTS];

    /// The entry a word goes to, or null for a word too long to keep.
    Entry *of(std::string_view word, uint64_t h) {
        if (word.empty() || word.size() > KEYMAX) return nullptr;
        return &entries[(h >> 40) & (SLOTS - 1)];
    }
    static bool holds(const Entry &e, std::string_view word, uint64_t h) {
        return e.size == word.size() && e.hash == h && std::memcmp(e.key, word.data(), e.size) == 0;
    }
};

/// The recent answers start all free, in zeroed memory (an Entry of zeros
/// is a free one): what a run never looks up costs it nothing, and most
/// runs read only C.
void WordIndex::FreeRecent::operator()(Recent *r) const {
    static_assert(std::is_trivially_destructible_v<Recent>);
    std::free(r);
}

WordIndex::WordIndex(int (*isclass)(int))
    : table_(nullptr),
      recent_(static_cast<Recent *>(
          kit::allocate_as_new([] { return std::calloc(1, sizeof(Recent)); }))) {
    setclass(isclass);
    tables_.push_back(std::make_unique<Table>(FIRST_SLOTS));
    table_.store(tables_.back().get(), std::memory_order_release);
}

WordIndex::~WordIndex() = default;

void WordIndex::remember(std::string_view word, uint64_t h, Label *found) const {
    Recent::Entry *e = recent_->of(word, h);
    if (!e) return;
    e->hash = h;
    e->label = found;
    e->size = static_cast<uint8_t>(word.size());
    std::memcpy(e->key, word.data(), word.size());
}

Label *WordIndex::find(std::string_view word, uint64_t h) const {
    if (word.empty() || static_cast<unsigned char>(word[0]) >= 128) return nullptr;
    if (const Recent::Entry *e = recent_->of(word, h); e && Recent::holds(*e, word, h))
        return e->label;
    const Slot *s = slotof(*table_.load(std::memory_order_relaxed), word, h);
    Label *found = s ? s->label : nullptr;
    remember(word, h, found);
    return found;
}

Answer WordIndex::peek(std::string_view word, uint64_t h) const {
    if (word.empty() || static_cast<unsigned char>(word[0]) >= 128) return {};
    // Loaded after the reader's scan noted the table it starts in (see
    // release): a table it loads is never one replaced before that.
    Slot *s = slotof(*table_.load(), word, h);
    if (!s) return {};
    const uint32_t a = answerload(*s);
    return {true, static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a)};
}

void WordIndex::prefetch(uint64_t h) const {
    const Table &t = *table_.load(std::memory_order_relaxed);
    __builtin_prefetch(&t.slots[home(tagof(h), t.mask)]);
}

void WordIndex::rehash(size_t n) { moveto(std::make_unique<Table>(n)); }

void WordIndex::moveto(std::unique_ptr<Table> grown) {
    const Table &t = *table_.load(std::memory_order_relaxed);
    size_t live = 0;
    for (size_t i = 0; i <= t.mask; ++i) {
        Slot &from = t.slots[i];
        const uint32_t tag = tagload(from, std::memory_order_relaxed);
        if (tag <= REMOVED) continue;
        size_t j = home(tag, grown->mask);
        while (grown->slots[j].tag != EMPTY) j = (j + 1) & grown->mask;
        Slot &to = grown->slots[j];
        to = from;
        ++live;
    }
    used_ = live;
    grown->number = tables_.back()->number + 1;
    tables_.push_back(std::move(grown));
    table_.store(tables_.back().get());
    current_.store(tables_.back()->number);
}

void WordIndex::release(uint64_t first) {
    const auto gone = [first, this](const std::unique_ptr<Table> &t) {
        return t->number < first && t.get() != tables_.back().get();
    };
    std::erase_if(tables_, gone);
}

void WordIndex::reserve() {
    if (prepared_ && prepared_->ready.load(std::memory_order_acquire)) adopt();
    const Table &t = *table_.load(std::memory_order_relaxed);
    const size_t n = t.mask + 1;
    if (!overfull(used_ + 1, n)) return;
    // Grows the table, or only sweeps it when removed entries fill it.
    size_t live = 0;
    for (size_t i = 0; i < n; ++i) live += tagload(t.slots[i], std::memory_order_relaxed) > REMOVED;
    rehash((live + 1) * 8 > n * 3 ? n * 2 : n);
}

void WordIndex::expect(std::function<size_t()> estimate) {
    if (prepared_) return;
    // The room is only a saving: without it the set grows as it goes.
    try {
        prepared_ = std::make_unique<Prepared>(std::move(estimate),
                                               table_.load(std::memory_order_relaxed)->mask + 1);
    } catch (const std::exception &) {
    }
}

void WordIndex::adopt() {
    const std::unique_ptr<Prepared> p = std::move(prepared_);
    if (!p->memory || p->slots - 1 <= table_.load(std::memory_order_relaxed)->mask) return;
    try {
        auto table = std::make_unique<Table>(p->slots, p->memory);
        p->memory = nullptr;
        moveto(std::move(table));
    } catch (const std::bad_alloc &) {
    }
}

void WordIndex::insert(const char *name, Label *lbl) {
    const std::string_view word(name);
    insert(name, word.size(), hash(word), lbl);
}

void WordIndex::insert(const char *name, size_t size, uint64_t h, Label *lbl) {
    const std::string_view word(name, size);
    if (!iswhole(word) || static_cast<unsigned char>(word[0]) >= 128) return;
    reserve();
    const Table &t = *table_.load(std::memory_order_relaxed);
    const uint32_t tag = tagof(h);
    size_t i = home(tag, t.mask);
    for (;; i = (i + 1) & t.mask) {
        Slot &s = t.slots[i];
        const uint32_t st = s.tag;
        if (st == EMPTY) break;
        if (st == tag && holds(s.label, s.answer, word)) return;
    }
    Slot &s = t.slots[i];
    answerstore(s, pack(word.size(), lbl));
    labelstore(s, lbl);
    tagstore(s, tag, std::memory_order_release);
    ++used_;
    remember(word, h, lbl);
}

void WordIndex::erase(std::string_view word) {
    if (word.empty()) return;
    const uint64_t h = hash(word);
    Slot *s = slotof(*table_.load(std::memory_order_relaxed), word, h);
    if (!s) return;
    labelstore(*s, nullptr);
    tagstore(*s, REMOVED, std::memory_order_release);
    remember(word, h, nullptr);
}

void WordIndex::refresh(std::string_view word) {
    if (word.empty()) return;
    Slot *s = slotof(*table_.load(std::memory_order_relaxed), word, hash(word));
    if (s) answerstore(*s, pack(word.size(), s->label));
}

}  // namespace tagger
