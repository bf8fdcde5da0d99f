// The Label store: one list of Labels in creation order, plus a name entry
// in the tree of the language being read.  A Label carries the text its
// writer needs: the source line, its line number, or a finished TAGS entry.
// Labels and their texts are carved from large blocks that live until the
// end of the run: all but the few a scanner withdraws are written at the
// end, and an allocation each for a Label, its name and its line cost more
// time and memory than the Label itself.  The blocks are mapped on their
// own rather than taken from malloc, whose heaps they would otherwise share
// with the scanners' file buffers: a freed buffer among live blocks is
// memory the run keeps but cannot use (a sixth of it on large trees).
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

thread_local LabelStore store;

namespace {

/// Size of a block of the store; a larger request gets a block of its own.
/// Each block is a mapping, and each mapping made waits for the lock of
/// the address space (see mapped_memory.cpp): the workers made some 800
/// blocks of 1 MB on the Linux tree.  A block's pages come as it fills.
constexpr size_t STORE_BLOCK = size_t{4} << 20;

/// A store this large is given back on RELEASE_THREADS threads: more only
/// wait on the system's locks of the pages they free.
constexpr size_t RELEASE_THREADS_FROM = size_t{64} << 20;
constexpr unsigned RELEASE_THREADS = 2;

/// The line text a new Label keeps under -e or -s: the TAGS entry, or the
/// line's number.
std::string linetext(const char *name, const char *line) {
    if (settings.etags) return etagsentry(name, line);
    return std::to_string(curline);
}

/// n bytes of the store, aligned for a Label.
void *carve(size_t n) {
    n = (n + alignof(Label) - 1) & ~(alignof(Label) - 1);
    if (n > store.blockleft) {
        const size_t size = n > STORE_BLOCK / 4 ? n : STORE_BLOCK;
        store.blocks.push_back(mapbytes(size));
        if (size == n) return store.blocks.back().get();
        store.blockfree = store.blocks.back().get();
        store.blockleft = size;
    }
    void *p = store.blockfree;
    store.blockfree += n;
    store.blockleft -= n;
    return p;
}

/// p rounded up to the alignment of a Label.
char *aligned(char *p) {
    const uintptr_t a = alignof(Label) - 1;
    return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(p) + a) & ~a);
}

/// Gives back the text at p, ended by a NUL, when it is the last thing
/// carved: a tag withdrawn at once (most withdrawn tags are) keeps no line.
/// Only the line goes back; its name, carved before it, may still be a
/// word of a word set.
void uncarve(char *p) {
    if (!p || store.blocks.empty()) return;
    if (aligned(p + std::strlen(p) + 1) != store.blockfree) return;
    char *from = aligned(p);
    store.blockleft += static_cast<size_t>(store.blockfree - from);
    store.blockfree = from;
}

/// Whether a Label's record and texts are the last things carved, in the
/// block in use: makeLabel carves the record and then its texts, so a
/// Label freed before anything else is carved ends the block's used part.
bool lastcarved(const Label *lbl) {
    if (!store.blockfree) return false;
    const char *rec = reinterpret_cast<const char *>(lbl);
    const char *blockstart = store.blockfree + store.blockleft - STORE_BLOCK;
    if (rec < blockstart || rec >= store.blockfree || lbl->name != rec + sizeof(Label))
        return false;
    const char *last = lbl->line ? lbl->line : lbl->name;
    return aligned(const_cast<char *>(last) + std::strlen(last) + 1) == store.blockfree;
}

/// A copy of n bytes of text, ended by a NUL, in the store.
char *storecopy(const char *text, size_t n) {
    char *copy = static_cast<char *>(carve(n + 1));
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

/// The name and line texts of a Label made in plain mode: the source line
/// without its newline, kept without the name where the name stands in it,
/// right after the name (one carve, and the name's bytes once).
void plaintexts(Label *lbl, const char *name, const char *line) {
    const size_t len = std::strlen(name);
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\n') --n;
    const void *found = memmem(line, n, name, len);
    const size_t at = found ? static_cast<size_t>(static_cast<const char *>(found) - line) : 0;
    if (!found || at >= NAMEPOS_WHOLE) {
        lbl->name = storecopy(name, len);
        lbl->line = storecopy(line, n);
        return;
    }
    char *p = static_cast<char *>(carve(n + 2));
    std::memcpy(p, name, len);
    p[len] = '\0';
    char *rest = p + len + 1;
    std::memcpy(rest, line, at);
    std::memcpy(rest + at, line + at + len, n - at - len);
    rest[n - len] = '\0';
    lbl->name = p;
    lbl->line = rest;
    lbl->namepos = static_cast<uint16_t>(at);
}

/// The tree a language's names are entered in.
WordIndex *treeof(int language) {
    return language >= 0 && language < NLANGUAGES ? *languages[language].tree : curtree;
}

}  // namespace

StoreMark storemark() {
    return {store.blocks.size(), store.blockfree, store.blockfree + store.blockleft};
}

std::vector<CarvedRange> carvedsince(const StoreMark &mark) {
    std::vector<CarvedRange> ranges;
    // The block in use at the mark, from where it stood: to where it stands
    // now when it is still in use, else to its end.
    const bool same = mark.free && store.blockfree >= mark.free && store.blockfree <= mark.freeend;
    if (mark.free) ranges.push_back({mark.free, same ? store.blockfree : mark.freeend});
    // Blocks since: each whole, but the one in use, up to where it stands.
    for (size_t i = mark.blocks; i < store.blocks.size(); ++i) {
        char *start = store.blocks[i].get();
        char *end = start + store.blocks[i].get_deleter().size;
        const bool inuse = store.blockfree >= start && store.blockfree <= end;
        ranges.push_back({start, inuse ? store.blockfree : end});
    }
    return ranges;
}

void dropcarved(const std::vector<CarvedRange> &ranges) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const CarvedRange &r : ranges) {
        const uintptr_t from = (reinterpret_cast<uintptr_t>(r.from) + page - 1) & ~(page - 1);
        const uintptr_t to = reinterpret_cast<uintptr_t>(r.to) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
    }
}

void makeLabel(const char *name, const char *line, int code, int type) {
    const char *nm = kit::skipwhite(name);
    if (!*nm) {
        if (settings.warnings) {
            kit::errmsg(kit::MSG_WARNING, "makeLabel given a null label at line%ld<%s>\n", curline,
                        kit::printable(line ? line : ""));
        }
        return;
    }

    Label *lbl = nullptr;
    {
        kit::AllocNote note("makeLabel");
        lbl = new (carve(sizeof(Label))) Label{};
    }
    lbl->prv = store.ltl;
    if (store.ltl) {
        store.ltl->nxt = lbl;
    } else {
        store.lhd = lbl;
    }
    store.ltl = lbl;
    if (!aheadscan) notelinked(lbl);

    lbl->fname = curfile;
    lbl->code = static_cast<unsigned char>(code & 0xFF);
    lbl->type = type & 0xFF;
    lbl->sflag = static_cast<unsigned char>(settings.staticmode & 0xFF);
    const bool plain = line && !settings.etags && !settings.staticmode;
    {
        kit::AllocNote note("makeLabel init", nm);
        if (plain)
            plaintexts(lbl, nm, line);
        else
            lbl->name = storecopy(nm, std::strlen(nm));
        // The entry stays with the Label entered first.  A name with
        // characters outside the tree's class is not entered, and such a
        // Label keeps no entry.
        if (aheadscan)
            ahead_enter(lbl);
        else if (curtree)
            curtree->insert(lbl->name, lbl);
    }

    if (!line || plain) return;
    kit::AllocNote note("makeLabel line", line);
    const std::string text = linetext(name, line);
    lbl->line = storecopy(text.data(), text.size());
}

void notelinked(Label *lbl) {
    if (store.linked_gone || store.linked.push(lbl)) return;
    store.linked_gone = true;
    store.linked.clear();
}

void wholeline(const Label *lbl, std::string &out) {
    out.clear();
    if (!lbl->line) return;
    if (lbl->namepos == NAMEPOS_WHOLE) {
        out = lbl->line;
        return;
    }
    out.append(lbl->line, lbl->namepos);
    out += lbl->name;
    out += lbl->line + lbl->namepos;
}

std::string wholeline(const Label *lbl) {
    std::string out;
    wholeline(lbl, out);
    return out;
}

char *storetext(const char *text) { return storecopy(text, std::strlen(text)); }

void freeLabel(Label *lbl, int language) {
    if (!lbl) {
        if (settings.warnings)
            kit::errmsg(kit::MSG_WARNING, "freeLabel: was given a null pointer to free\n");
        return;
    }
    if (lbl->type == TTnever) return;
    if (lbl == cscanner.pendingfunc) cscanner.pendingfunc = nullptr;

    // The entry goes whatever Label it names, but a keyword's entry stays:
    // the keywords steer the scanners for the whole run, and a withdrawn
    // tag such as the char of `typedef signed char int8;` must not unmake
    // the keyword char.  The name is looked up as every text is, by its
    // first word.
    if (aheadscan) {
        ahead_remove(lbl);
    } else if (WordIndex *tree = treeof(language)) {
        const std::string_view key = tree->keyof(lbl->name);
        const Label *entered = tree->find(key);
        if (entered && entered->type != TTnever) tree->erase(key);
    }
    // A scan ahead gives back the whole of a Label withdrawn at once (most
    // withdrawn tags are): nothing outside the scan knows it, and the
    // scan's changes forget it.  Elsewhere its name stays, as it may be a
    // word of a word set that other threads read.
    const bool whole = aheadscan && lastcarved(lbl) && ahead_forget(lbl);
    if (!whole) uncarve(lbl->line);
    // The name is a word set's word until its entry goes, and scans ahead
    // may be reading it.
    std::atomic_ref<char *>(lbl->name).store(nullptr, std::memory_order_relaxed);
    lbl->line = lbl->fname = nullptr;
    lbl->type = 0;
    lbl->code = 0;

    if (lbl->prv) {
        lbl->prv->nxt = lbl->nxt;
    } else {
        store.lhd = lbl->nxt;
    }
    if (lbl->nxt) {
        lbl->nxt->prv = lbl->prv;
    } else {
        store.ltl = lbl->prv;
    }
    if (!whole) return;
    char *rec = reinterpret_cast<char *>(lbl);
    store.blockleft += static_cast<size_t>(store.blockfree - rec);
    store.blockfree = rec;
}

StoreRelease::StoreRelease() : blocks_(std::move(store.blocks)) {
    store.blocks.clear();
    store.blockfree = nullptr;
    store.blockleft = 0;
    store.lhd = store.ltl = nullptr;
    size_t bytes = 0;
    for (const MappedBytes &b : blocks_) bytes += b.get_deleter().size;
    if (bytes < RELEASE_THREADS_FROM) return;
    // The blocks of a thread that cannot be started go as the release ends;
    // the room for the threads comes first, so that no thread is started
    // that the release could not keep and wait for.
    try {
        threads_.reserve(RELEASE_THREADS);
        for (unsigned t = 0; t < RELEASE_THREADS; ++t)
            threads_.emplace_back([this, t] {
                for (size_t i = t; i < blocks_.size(); i += RELEASE_THREADS) blocks_[i].reset();
            });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
}

StoreRelease::~StoreRelease() {
    for (std::thread &t : threads_) t.join();
}

void release_trees() {
    for (int n = NLANGUAGES - 1; n >= 0; --n) {
        if (!languages[n].keywords) continue;
        delete *languages[n].tree;
        *languages[n].tree = nullptr;
    }
    curtree = nullptr;
    forgetkeywords();
}

}  // namespace tagger
