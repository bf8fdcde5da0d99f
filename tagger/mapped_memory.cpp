// Memory mapped on its own (the Label store's blocks, large files' bytes,
// the large buffers of their scans), and the mappings freed kept for the
// next requests of their size.  Mapping and unmapping change the process's
// map of its address space under a lock that every thread's mappings,
// protections and (while one waits for it) page faults take too: with a
// mapping made and one unmapped for each large file, the workers scanning
// the Linux tree were blocked on that lock for twelve seconds in all, a
// fifth of their time.  A mapping kept has its pages given back to the
// system at once (which takes the lock only to read); only its addresses
// stay.
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

namespace {

/// Sizes mapped in classes, so that a mapping freed fits the next request
/// of about its size: a power of two of at least a page, or three quarters
/// of one.  Larger requests are mapped as they are, and unmapped when freed.
constexpr size_t PAGE = size_t{4} << 10;
constexpr size_t CLASSES_UPTO = size_t{64} << 20;
constexpr size_t NCLASSES = 2 * std::bit_width(CLASSES_UPTO) + 2;
constexpr size_t NOCLASS = NCLASSES;

/// Addresses of mappings kept, at most: each kept mapping holds no memory.
constexpr size_t KEPT_BYTES = size_t{256} << 20;

/// The module's state: the mappings kept, by class, and their bytes.
struct MappingCache {
    std::mutex mu;
    std::array<std::vector<char *>, NCLASSES> kept;
    size_t bytes = 0;
    /// Under a limit of the address space the mappings go back at once:
    /// the addresses kept would count against it.
    bool keeps = true;
};

MappingCache &cache() {
    static MappingCache *c = [] {
        auto *made = new MappingCache;
        struct rlimit limit;
        made->keeps = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
        return made;
    }();
    return *c;
}

/// The class of a request's size, and the size it is mapped with; NOCLASS
/// for a request mapped as it is.
struct SizeClass {
    size_t index = NOCLASS;
    size_t bytes = 0;
};

SizeClass classof(size_t size) {
    if (size > CLASSES_UPTO) return {NOCLASS, size};
    const size_t power = std::bit_ceil(std::max(size, PAGE));
    const size_t threequarters = power / 4 * 3;
    const auto k = static_cast<size_t>(std::bit_width(power));
    if (power >= 4 * PAGE && threequarters >= size) return {2 * k, threequarters};
    return {2 * k + 1, power};
}

/// A mapping of the class kept, or null.
char *reuse(const SizeClass &c) {
    if (c.index == NOCLASS) return nullptr;
    MappingCache &m = cache();
    std::lock_guard<std::mutex> lock(m.mu);
    std::vector<char *> &kept = m.kept[c.index];
    if (kept.empty()) return nullptr;
    char *p = kept.back();
    kept.pop_back();
    m.bytes -= c.bytes;
    return p;
}

/// Keeps a mapping freed, its pages given back; false when it is to be
/// unmapped: too large, no room left, or its pages could not be dropped.
bool keep(char *p, const SizeClass &c) {
    MappingCache &m = cache();
    if (c.index == NOCLASS || !m.keeps) return false;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        if (m.bytes + c.bytes > KEPT_BYTES) return false;
        m.bytes += c.bytes;
    }
    // The pages go before the mapping is offered again: whoever takes it
    // finds it as a fresh one, zeroed.
    const bool dropped = madvise(p, c.bytes, MADV_DONTNEED) == 0;
    std::lock_guard<std::mutex> lock(m.mu);
    if (!dropped) {
        m.bytes -= c.bytes;
        return false;
    }
    try {
        m.kept[c.index].push_back(p);
    } catch (const std::bad_alloc &) {
        m.bytes -= c.bytes;
        return false;
    }
    return true;
}

}  // namespace

void Unmap::operator()(char *bytes) const {
    const SizeClass c = classof(size);
    if (!keep(bytes, c)) munmap(bytes, c.bytes);
}

MappedBytes mapbytes(size_t size) {
    const SizeClass c = classof(size);
    if (char *p = reuse(c)) return MappedBytes(p, Unmap{size});
    void *p = kit::allocate_as_new([&c]() -> void * {
        void *m =
            mmap(nullptr, c.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return m == MAP_FAILED ? nullptr : m;
    });
    return MappedBytes(static_cast<char *>(p), Unmap{size});
}

}  // namespace tagger
