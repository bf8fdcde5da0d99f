// A language's word set: the names a scanner looks up (keywords and recorded
// names), each mapped to the Label entered first under it, in an
// open-addressing hash table.  The main thread alone changes it; scans
// running ahead on other threads read what it last published, and the main
// thread checks what they read before it takes their results.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tagger {

struct Label;

/// What a look-up tells a scanner about a name: whether it has an entry,
/// and the code and type of the entry's Label.
struct Answer {
    bool present = false;
    unsigned char code = 0;
    unsigned char type = 0;
    bool operator==(const Answer &) const = default;
};

/// The word set of one language.  A word is a run of the class's
/// characters; a text is looked up by its first word (after the characters
/// outside the class), a name is entered only when it is one whole word,
/// and a word that starts with a byte of 128 or above is never found.
class WordIndex {
public:
    /// An empty set whose words are made of the characters isclass accepts.
    explicit WordIndex(int (*isclass)(int));
    ~WordIndex();
    WordIndex(const WordIndex &) = delete;
    WordIndex &operator=(const WordIndex &) = delete;

    /// Changes the word class; only while the set is empty.
    void setclass(int (*isclass)(int));
    /// The first word of text: where a look-up of text looks.
    std::string_view keyof(const char *text) const;
    /// Whether name is one whole word, the only kind of name entered.
    bool iswhole(std::string_view name) const;
    /// Hash of a word, as the table and the scans running ahead compute it.
    static uint64_t hash(std::string_view word);

    /// The Label entered under a word, or null (main thread).
    Label *find(std::string_view word, uint64_t h) const;
    Label *find(std::string_view word) const { return find(word, hash(word)); }
    /// Enters lbl under its name, name, unless name has an entry, when name
    /// is a whole word (main thread).  The Label's name is the entry's
    /// word: it must stay as long as the entry, or be cleared (atomically,
    /// as other threads may read it) once the entry is removed.  Its answer
    /// is published as lbl stands now.
    void insert(const char *name, Label *lbl);
    /// The same for a name whose length and hash are known.
    void insert(const char *name, size_t size, uint64_t h, Label *lbl);
    /// Makes room for the number of entries estimate gives, so that the set
    /// does not grow (and copy itself) on the way there.  The estimate is
    /// worked out and the room made on a thread of their own, and the set
    /// moves there once they are ready; none is made where memory is short.
    void expect(std::function<size_t()> estimate);
    /// Starts fetching the slot a word of hash h is looked for in.
    void prefetch(uint64_t h) const;
    /// Removes a word's entry, if it has one (main thread).
    void erase(std::string_view word);
    /// Publishes the answer of a word's entry again, after its Label's code
    /// or type changed (main thread).
    void refresh(std::string_view word);
    /// The answer for a word as last published: safe on any thread while
    /// the main thread changes the set, and possibly out of date.
    Answer peek(std::string_view word, uint64_t h) const;

    /// The number of the current table; every table the set grows into
    /// has the next (any thread).  A reader that notes it before its first
    /// peek reads no table numbered lower.
    uint64_t current() const { return current_.load(); }
    /// Frees the tables replaced before table number first, the current
    /// one kept: no reader may be in one (main thread).
    void release(uint64_t first);
    /// Whether tables replaced are kept still (main thread).
    bool keepsreplaced() const { return tables_.size() > 1; }

    /// One slot of the table, and the table (word_index.cpp).
    struct Slot;
    struct Table;

private:
    /// The slot of a word's entry in t, or null.
    static Slot *slotof(const Table &t, std::string_view word, uint64_t h);
    struct Recent;
    /// Notes what a word finds now in the table of recent answers.
    void remember(std::string_view word, uint64_t h, Label *found) const;
    /// Makes room for one more entry.
    void reserve();
    /// Moves the entries to a table of n slots.
    void rehash(size_t n);
    /// Moves the entries to a new table, which becomes the current one.
    void moveto(std::unique_ptr<Table> grown);
    struct Prepared;
    /// Moves the entries to the table expect prepared, when it is larger.
    void adopt();

    bool member_[256] = {};
    std::atomic<Table *> table_;
    std::atomic<uint64_t> current_ = 0;           ///< table_'s number, stored after table_
    std::vector<std::unique_ptr<Table>> tables_;  ///< the current one last; older
                                                  ///< ones stay until release
    size_t used_ = 0;                             ///< slots holding an entry or a removed one
    struct FreeRecent {
        void operator()(Recent *r) const;
    };
    std::unique_ptr<Recent, FreeRecent> recent_;  ///< the main thread's recent answers
    std::unique_ptr<Prepared> prepared_;          ///< the room expect asked for, being made
};

}  // namespace tagger
