// Memory mapped on its own: a mapping freed is kept for the next request of
// about its size, with its pages given back, and found again zeroed; one
// too large to keep is unmapped.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {
namespace {

const size_t PAGE = static_cast<size_t>(sysconf(_SC_PAGESIZE));

/// Pages of [p, p + n) in memory.
size_t resident(const char *p, size_t n) {
    std::vector<unsigned char> in((n + PAGE - 1) / PAGE);
    if (mincore(const_cast<char *>(p), n, in.data()) != 0) return ~size_t{0};
    size_t count = 0;
    for (unsigned char c : in) count += c & 1;
    return count;
}

/// Whether [p, p + n) is mapped.
bool mapped(const char *p, size_t n) { return msync(const_cast<char *>(p), n, MS_ASYNC) == 0; }

TEST(MappedMemory, AMappingFreedComesBackForTheNextRequestOfItsSizeEmptyAndZeroed) {
    struct Case {
        size_t first, second;
        bool same;  ///< the second request reuses the first's mapping
    };
    // Requests of about a size share its class: a power of two, or three
    // quarters of one; a request of another class maps anew.
    const Case cases[] = {
        {size_t{1} << 20, size_t{1} << 20, true},
        {1000000, (size_t{1} << 20) - 1, true},
        {600 << 10, 700 << 10, true},
        {700 << 10, 800 << 10, false},
        {size_t{3} << 20, size_t{4} << 20, false},
    };
    for (const Case &c : cases) {
        MappedBytes a = mapbytes(c.first);
        char *at = a.get();
        std::memset(at, 'x', c.first);
        EXPECT_EQ(resident(at, c.first), (c.first + PAGE - 1) / PAGE);
        a.reset();
        // Kept, it holds no pages.
        ASSERT_TRUE(mapped(at, c.first)) << c.first;
        EXPECT_EQ(resident(at, c.first), 0u) << c.first;
        MappedBytes b = mapbytes(c.second);
        EXPECT_EQ(b.get() == at, c.same) << c.first << " then " << c.second;
        const std::vector<char> zeros(c.second, 0);
        EXPECT_EQ(std::memcmp(b.get(), zeros.data(), c.second), 0);
        std::memset(b.get(), 'y', c.second);
    }
}

TEST(MappedMemory, AMappingTooLargeToKeepIsUnmapped) {
    const size_t large = size_t{80} << 20;
    MappedBytes a = mapbytes(large);
    char *at = a.get();
    at[0] = at[large - 1] = 'x';
    a.reset();
    EXPECT_FALSE(mapped(at, PAGE));
}

TEST(MappedMemory, MappingsAreKeptUpToABoundAndTheRestUnmapped) {
    // 64 MB each: the ones freed past the bound go back to the system.
    const size_t size = size_t{64} << 20;
    std::vector<MappedBytes> held;
    std::vector<char *> at;
    for (int i = 0; i < 8; ++i) {
        held.push_back(mapbytes(size));
        at.push_back(held.back().get());
    }
    held.clear();
    size_t kept = 0;
    for (char *p : at) kept += mapped(p, PAGE);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, at.size());
    // What is kept is taken again before anything new is mapped.
    for (size_t i = 0; i < kept; ++i) held.push_back(mapbytes(size));
    for (const MappedBytes &b : held) EXPECT_NE(std::find(at.begin(), at.end(), b.get()), at.end());
}

}  // namespace
}  // namespace tagger
