// The word sets' hash table: linear probing over slots that each hold a
// word's hash tag, its published answer, the word's bytes (the entered
// Label's name, which lives to the end of the run) and the Label.  Readers
// on other threads go by the tag, published last with release order, so
// that a slot they see in use has its word and answer in place.  A removed
// entry leaves its slot marked until the table grows, so that a slot never
// changes its word while a reader may be in it; a grown table replaces the
// old one, which stays until the set goes.
#include "tagger/word_index.h"

#include <cstring>

#include "tagger/tagger.h"

namespace tagger {

namespace {

/// Tags of a slot: never used, used by a removed entry; an entry's tag is
/// its hash's high half with bit 1 set, so never one of these.
constexpr uint32_t EMPTY = 0;
constexpr uint32_t REMOVED = 1;

uint32_t tagof(uint64_t h) { return static_cast<uint32_t>(h >> 32) | 2u; }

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

}  // namespace

struct WordIndex::Slot {
    std::atomic<uint32_t> tag{EMPTY};
    std::atomic<uint32_t> answer{0};
    std::atomic<const char *> word{nullptr};
    Label *label = nullptr;  ///< read by the main thread only
};

struct WordIndex::Table {
    explicit Table(size_t n) : mask(n - 1), slots(new Slot[n]) {}
    size_t mask;
    std::unique_ptr<Slot[]> slots;
};

WordIndex::WordIndex(int (*isclass)(int)) : table_(nullptr) {
    setclass(isclass);
    tables_.push_back(std::make_unique<Table>(FIRST_SLOTS));
    table_.store(tables_.back().get(), std::memory_order_release);
}

WordIndex::~WordIndex() = default;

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
static bool holds(const char *stored, uint32_t answer, std::string_view word) {
    const uint32_t n = answer >> 16;
    if (n != LONGWORD && n != word.size()) return false;
    return std::memcmp(stored, word.data(), word.size()) == 0 && stored[word.size()] == '\0';
}

WordIndex::Slot *WordIndex::slotof(const Table &t, std::string_view word, uint64_t h) {
    const uint32_t tag = tagof(h);
    for (size_t i = h & t.mask;; i = (i + 1) & t.mask) {
        Slot &s = t.slots[i];
        const uint32_t st = s.tag.load(std::memory_order_acquire);
        if (st == EMPTY) return nullptr;
        if (st == tag && holds(s.word.load(std::memory_order_relaxed),
                               s.answer.load(std::memory_order_relaxed), word))
            return &s;
    }
}

Label *WordIndex::find(std::string_view word, uint64_t h) const {
    if (word.empty() || static_cast<unsigned char>(word[0]) >= 128) return nullptr;
    const Slot *s = slotof(*table_.load(std::memory_order_relaxed), word, h);
    return s ? s->label : nullptr;
}

Answer WordIndex::peek(std::string_view word, uint64_t h) const {
    if (word.empty() || static_cast<unsigned char>(word[0]) >= 128) return {};
    const Slot *s = slotof(*table_.load(std::memory_order_acquire), word, h);
    if (!s) return {};
    const uint32_t a = s->answer.load(std::memory_order_relaxed);
    return {true, static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a)};
}

void WordIndex::reserve() {
    const Table &t = *table_.load(std::memory_order_relaxed);
    const size_t n = t.mask + 1;
    if ((used_ + 1) * 8 <= n * 5) return;
    // Grows the table, or only sweeps it when removed entries fill it.
    size_t live = 0;
    for (size_t i = 0; i < n; ++i) live += t.slots[i].tag.load(std::memory_order_relaxed) > REMOVED;
    auto grown = std::make_unique<Table>((live + 1) * 8 > n * 3 ? n * 2 : n);
    for (size_t i = 0; i < n; ++i) {
        const Slot &from = t.slots[i];
        const uint32_t tag = from.tag.load(std::memory_order_relaxed);
        if (tag <= REMOVED) continue;
        const char *word = from.word.load(std::memory_order_relaxed);
        const std::string_view w(word, std::strlen(word));
        size_t j = hash(w) & grown->mask;
        while (grown->slots[j].tag.load(std::memory_order_relaxed) != EMPTY)
            j = (j + 1) & grown->mask;
        Slot &to = grown->slots[j];
        to.word.store(word, std::memory_order_relaxed);
        to.answer.store(from.answer.load(std::memory_order_relaxed), std::memory_order_relaxed);
        to.label = from.label;
        to.tag.store(tag, std::memory_order_relaxed);
    }
    used_ = live;
    tables_.push_back(std::move(grown));
    table_.store(tables_.back().get(), std::memory_order_release);
}

void WordIndex::insert(std::string_view word, Label *lbl) {
    if (!iswhole(word) || static_cast<unsigned char>(word[0]) >= 128) return;
    const uint64_t h = hash(word);
    if (find(word, h)) return;
    reserve();
    const Table &t = *table_.load(std::memory_order_relaxed);
    size_t i = h & t.mask;
    while (t.slots[i].tag.load(std::memory_order_relaxed) != EMPTY) i = (i + 1) & t.mask;
    Slot &s = t.slots[i];
    s.word.store(lbl->name, std::memory_order_relaxed);
    s.answer.store(pack(word.size(), lbl), std::memory_order_relaxed);
    s.label = lbl;
    s.tag.store(tagof(h), std::memory_order_release);
    ++used_;
}

void WordIndex::erase(std::string_view word) {
    if (word.empty()) return;
    Slot *s = slotof(*table_.load(std::memory_order_relaxed), word, hash(word));
    if (!s) return;
    s->label = nullptr;
    s->tag.store(REMOVED, std::memory_order_release);
}

void WordIndex::refresh(std::string_view word) {
    if (word.empty()) return;
    Slot *s = slotof(*table_.load(std::memory_order_relaxed), word, hash(word));
    if (s) s->answer.store(pack(word.size(), s->label), std::memory_order_relaxed);
}

}  // namespace tagger
