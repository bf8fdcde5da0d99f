// The word set: entries and removals across the tables it moves through,
// the room asked for ahead made on another thread, and readers on other
// threads while the set changes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tagger/tagger.h"

namespace {

using namespace tagger;

/// Words and their Labels, made apart from the Label store.
struct Words {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Label>> labels;

    explicit Words(size_t n) {
        names.reserve(n);  // the Labels' names must stay put
        for (size_t i = 0; i < n; ++i) {
            names.push_back("w" + std::to_string(i));
            auto l = std::make_unique<Label>();
            l->name = names.back().data();
            l->code = static_cast<unsigned char>(i % 200);
            l->type = static_cast<int>(i % 30) + 1;
            labels.push_back(std::move(l));
        }
    }
};

TEST(WordIndexRoom, EveryEntryStaysThroughTheRoomAskedForAndTheGrowth) {
    Words w(120000);
    WordIndex set(kit::ps_isdefault);
    // Some entries before the room is asked for, most while and after it is
    // made ready: whichever table holds them, each is found.
    for (size_t i = 0; i < 500; ++i) set.insert(w.names[i].c_str(), w.labels[i].get());
    set.expect([] { return size_t{60000}; });
    for (size_t i = 500; i < w.names.size(); ++i) {
        set.insert(w.names[i].c_str(), w.labels[i].get());
        if (i % 2 == 0) set.erase(w.names[i - 1]);
    }
    for (size_t i = 0; i < w.names.size(); ++i) {
        const bool removed = i >= 499 && i + 1 < w.names.size() && i % 2 == 1;
        EXPECT_EQ(set.find(w.names[i]), removed ? nullptr : w.labels[i].get()) << w.names[i];
        const Answer a = set.peek(w.names[i], WordIndex::hash(w.names[i]));
        EXPECT_EQ(a.present, !removed) << w.names[i];
        if (!removed) {
            EXPECT_EQ(a.code, w.labels[i]->code) << w.names[i];
        }
    }
}

TEST(WordIndexRoom, ReadersSeeEveryPublishedEntryWhileTheSetMoves) {
    Words w(60000);
    WordIndex set(kit::ps_isdefault);
    set.expect([] { return size_t{40000}; });
    std::atomic<size_t> published = 0;
    std::atomic<bool> done = false;
    std::atomic<size_t> wrong = 0;
    // The reader asks about entries made before it looks: an entry once
    // published is never lost while the set grows or changes tables.
    std::thread reader([&] {
        while (!done.load()) {
            const size_t n = published.load();
            for (size_t i = 0; i < n; i += 97) {
                const Answer a = set.peek(w.names[i], WordIndex::hash(w.names[i]));
                if (!a.present || a.code != w.labels[i]->code) ++wrong;
            }
        }
    });
    for (size_t i = 0; i < w.names.size(); ++i) {
        set.insert(w.names[i].c_str(), w.labels[i].get());
        published.store(i + 1);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0u);
}

TEST(WordIndexRoom, TablesReplacedAreFreedOnlyOnceNoReaderCanBeInThem) {
    Words w(60000);
    WordIndex set(kit::ps_isdefault);
    constexpr uint64_t IDLE = ~uint64_t{0};
    std::atomic<uint64_t> first = IDLE;  // the reader's first table in its pass
    std::atomic<size_t> published = 0;
    std::atomic<bool> done = false;
    std::atomic<size_t> wrong = 0;
    // The reader notes the table it starts in before every pass; the set
    // grows under it, and after every entry the tables replaced before
    // that one are freed.  A pass that read a freed table would fault.
    std::thread reader([&] {
        while (!done.load()) {
            first.store(set.current());
            const size_t n = published.load();
            for (size_t i = 0; i < n; i += 31) {
                const Answer a = set.peek(w.names[i], WordIndex::hash(w.names[i]));
                if (!a.present || a.code != w.labels[i]->code) ++wrong;
            }
            first.store(IDLE);
        }
    });
    size_t kept = 0;
    for (size_t i = 0; i < w.names.size(); ++i) {
        set.insert(w.names[i].c_str(), w.labels[i].get());
        published.store(i + 1);
        kept += set.keepsreplaced();
        set.release(first.load());
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(kept, 0u);  // the set grew while the reader was in a table

    // Entries removed and made again fill the table until it is swept into
    // another.  A reader still in table 0 keeps every table; none keeps only
    // the current one, and every entry is there.
    for (const std::string &name : w.names) set.erase(name);
    for (size_t i = 0; i < w.names.size(); ++i) set.insert(w.names[i].c_str(), w.labels[i].get());
    set.release(0);
    EXPECT_TRUE(set.keepsreplaced());
    set.release(set.current());
    EXPECT_FALSE(set.keepsreplaced());
    for (size_t i = 0; i < w.names.size(); ++i)
        EXPECT_EQ(set.find(w.names[i]), w.labels[i].get()) << w.names[i];
}

}  // namespace
