// The vi tags writer: counts the candidate Labels, merges the old tags file
// on request, composes one line per Label, sorts by name and priority, drops
// duplicates of worse priority and writes `tags` through a temporary file,
// so that an early end or a failed write leaves the old file as it was.
// Large lists are sorted and composed on a few worker threads; the lines
// still reach the file in one order, written by the calling thread.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

TagsWriter tagswriter;

namespace {

/// Which bytes antimagic escapes: the characters of tagmagic, when
/// doantimagic is set; and the bytes where its copying stops, those and
/// the slash, as a string for strcspn.
struct MagicSet {
    bool member[256] = {};
    std::string stops = "/";
};

/// Size of the output buffer of the tags file: the file is written in large
/// blocks rather than the stream's default.
constexpr size_t OUTBUFSIZE = 1 << 16;

/// Lists shorter than this are sorted and written on the calling thread
/// alone: starting workers would cost more than they save.
constexpr size_t PARALLELMIN = 50000;

/// Most worker threads used, whatever the machine has.
constexpr unsigned MAXTHREADS = 16;

/// Labels composed as one piece of output: small enough that the pieces in
/// flight (one per worker and two more) hold a few MB, large enough that
/// handing them over costs next to nothing: the writer wakes a waiting
/// worker for every piece it has written.
constexpr size_t CHUNKLABELS = 2048;

/// Room reserved for one piece.  A line is some 150 bytes on average, but
/// long lines sort together (names of one family share their patterns'
/// shape), so pieces of twice the average are common.  The room is taken
/// before the workers start, so that a piece seldom grows: one that grows
/// leaves its smaller buffer behind, in memory the process keeps.
constexpr size_t CHUNKBYTES = CHUNKLABELS * 320;

/// The priority entry of a tag type; a type without an entry counts as top.
int entryof(int type) { return type >= 0 && type < NPRIORITY ? priority[type] : 0; }

/// The priority number of a tag type.
int prinum(int type) { return entryof(type) & PRI_MASK; }

/// Whether a Label is passed over: excluded by -R or set to never.
bool unwritten(const Label *lbl) {
    const int e = entryof(lbl->type);
    return (e & PRI_EXCLUDED) || e == PRI_NEVER;
}

/// Whether an extension field follows a Label's line: -t is set, the Label
/// was not made in static mode, and it is no line merged from the old file
/// (those go back exactly as they were read).
bool hasfield(const Label *lbl) {
    return settings.tagcomments && !lbl->sflag && lbl->type != TTctags;
}

/// The magic set in force.
MagicSet magicset() {
    MagicSet set;
    if (!settings.doantimagic) return set;
    for (const char *m = settings.tagmagic; *m; ++m)
        set.member[static_cast<unsigned char>(*m)] = true;
    set.stops += settings.tagmagic;
    return set;
}

/// Appends text to out with magic characters and the pattern's own
/// delimiter '/' escaped: up to end, or with a null end up to its NUL.
void appendescaped(std::string &out, const char *text, const char *end, const MagicSet &magic) {
    for (const char *p = text;;) {
        const char *q = p + std::strcspn(p, magic.stops.c_str());
        if (end && q > end) q = end;
        out.append(p, q);
        if (q == end || !*q) return;
        if (*q == '/' || magic.member[static_cast<unsigned char>(*q)]) out += '\\';
        out += *q;
        p = q + 1;
    }
}

/// Appends the pattern body of text to out, as antimagic makes it: magic
/// characters and the pattern's own delimiter '/' escaped, the whole line,
/// ended by '$'.  A pattern cut at a slash would match lines it was not
/// made from (or every line, for a line that starts with a comment).
void appendmagic(std::string &out, const char *text, const MagicSet &magic) {
    appendescaped(out, text, nullptr, magic);
    out += '$';
}

/// The extension field of a Label's line, appended to out.
void appendfield(std::string &out, const Label *lbl) {
    out += ";\"";
    out += lbl->type >= 0 && lbl->type < NPRIORITY ? ttnames[lbl->type] + 2 : "???";
    if (settings.tagcomments != 1) {
        out += ' ';
        out += std::to_string(prinum(lbl->type));
    }
    out += '\n';
}

/// The pattern body of a Label whose line is kept without its name, made
/// from the line's pieces and the name, appended to out.
void appendsplit(std::string &out, const Label *lbl, const MagicSet &magic) {
    const char *line = lbl->line;
    const char *at = line + lbl->namepos;
    if (settings.doantimagic) {
        appendescaped(out, line, at, magic);
        appendescaped(out, lbl->name, nullptr, magic);
        appendescaped(out, at, nullptr, magic);
        out += '$';
    } else {
        out.append(line, at);
        out += lbl->name;
        out += at;
    }
}

/// The tags line of one Label, by the mode it was made in, with its
/// extension field, appended to out: what labrikout writes for it.
void compose(const Label *lbl, const MagicSet &magic, std::string &out) {
    const char *text = lbl->line ? lbl->line : "";
    if (lbl->type == TTctags) {
        out += text;
        out += '\n';
        return;
    }
    out += lbl->name;
    out += '\t';
    out += lbl->fname ? lbl->fname : "";
    out += '\t';
    if (lbl->sflag) {
        out += text;
    } else {
        out += "/^";
        if (lbl->line && lbl->namepos != NAMEPOS_WHOLE)
            appendsplit(out, lbl, magic);
        else if (settings.doantimagic)
            appendmagic(out, text, magic);
        else
            out += text;
        out += '/';
    }
    if (hasfield(lbl))
        appendfield(out, lbl);
    else
        out += '\n';
}

/// Reads the old tags file in large blocks and hands it out line by line.
class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    /// Reads one line whole, NUL bytes included; false at the end of the file.
    bool next(std::string &line) {
        line.clear();
        for (;;) {
            if (pos_ == end_) {
                end_ = std::fread(buf_, 1, sizeof buf_, fp_);
                pos_ = 0;
                if (end_ == 0) return !line.empty();
            }
            const char *from = buf_ + pos_;
            const void *nl = std::memchr(from, '\n', end_ - pos_);
            const size_t n =
                nl ? static_cast<size_t>(static_cast<const char *>(nl) - from) + 1 : end_ - pos_;
            line.append(from, n);
            pos_ += n;
            if (nl) return true;
        }
    }

private:
    FILE *fp_;
    char buf_[1 << 16];
    size_t pos_ = 0;
    size_t end_ = 0;
};

void progress(const char *fmt, ...) KIT_PRINTF(1, 2);
void progress(const char *fmt, ...) {
    if (!settings.verbose) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

/// A Label's place in the sort: eight bytes of its name from some depth on,
/// as a big-endian number (zero-padded, so numbers compare as strcmp
/// compares the bytes), and its position in the list.  Once the whole name
/// ties, the number is its priority number and position instead.  Twelve
/// bytes rather than sixteen: a key per Label is the writer's largest table.
#pragma pack(push, 4)
struct SortKey {
    uint64_t prefix;
    uint32_t index;
};
#pragma pack(pop)
static_assert(sizeof(SortKey) == 12);

/// The eight bytes of a name from depth on (the name is at least depth long).
uint64_t nameprefix(const char *name, size_t depth) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name) + depth;
    uint64_t prefix = 0;
    for (int i = 0; i < 8; ++i) {
        prefix = prefix << 8 | *p;
        if (*p) ++p;
    }
    return prefix;
}

/// Sorts keys by their numbers.
void sortprefix(SortKey *first, SortKey *last) {
    std::sort(first, last, [](const SortKey &a, const SortKey &b) { return a.prefix < b.prefix; });
}

/// Sorts a run of keys by priority and list position: the run holds one name.
void sortequal(const LabelTable &tags, SortKey *first, SortKey *last) {
    for (SortKey *k = first; k != last; ++k)
        k->prefix = uint64_t{static_cast<uint32_t>(prinum(tags[k->index]->type))} << 32 | k->index;
    sortprefix(first, last);
}

/// Sorts keys whose names agree in their first depth bytes: by the next
/// eight bytes, then each run that agrees in those too by the eight after,
/// and runs of equal names by priority and list position.  Each name is
/// read once per level at which it is still tied, rather than in every
/// comparison.  A range that ties as a whole moves on without recursing, so
/// long equal names cost no stack.  keyed: the keys hold their eight bytes
/// from depth already.
void sortrun(const LabelTable &tags, SortKey *first, SortKey *last, size_t depth,
             bool keyed = false) {
    for (;; depth += 8, keyed = false) {
        if (!keyed)
            for (SortKey *k = first; k != last; ++k)
                k->prefix = nameprefix(tags[k->index]->name, depth);
        sortprefix(first, last);
        if (first->prefix != last[-1].prefix) break;
        // A zero last byte means the names end within these eight bytes.
        if (!(first->prefix & 0xFF)) {
            sortequal(tags, first, last);
            return;
        }
    }
    for (SortKey *run = first; run != last;) {
        SortKey *end = run + 1;
        while (end != last && end->prefix == run->prefix) ++end;
        if (end - run > 1) {
            if (run->prefix & 0xFF)
                sortrun(tags, run, end, depth + 8);
            else
                sortequal(tags, run, end);
        }
        run = end;
    }
}

/// Worker threads for a list of n Labels: one for a short list, else the
/// machine's hardware threads, at most MAXTHREADS.
unsigned threadsfor(size_t n) {
    if (n < PARALLELMIN) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, MAXTHREADS);
}

/// Runs body(t) for every t below threads, t = 0 on the calling thread and
/// each other on a thread of its own; returns when all have returned.  The
/// threads wait until every one of them exists: when one cannot be started
/// (memory is short) no body runs at all and the result is false, so that
/// the caller does the work on its own thread instead.
template <class Body>
bool onthreads(unsigned threads, const Body &body) {
    std::mutex mutex;
    std::condition_variable started;
    enum class Gate { wait, run, cancel } gate = Gate::wait;
    std::vector<std::thread> pool;
    auto open = [&](Gate g) {
        {
            std::lock_guard lock(mutex);
            gate = g;
        }
        started.notify_all();
    };
    try {
        pool.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) {
            pool.emplace_back([&, t] {
                {
                    std::unique_lock lock(mutex);
                    started.wait(lock, [&] { return gate != Gate::wait; });
                    if (gate == Gate::cancel) return;
                }
                try {
                    body(t);
                } catch (const std::bad_alloc &) {
                    kit::outofmem_unnamed();
                }
            });
        }
    } catch (const std::system_error &) {
        open(Gate::cancel);
        for (std::thread &th : pool) th.join();
        return false;
    }
    open(Gate::run);
    body(0);
    for (std::thread &th : pool) th.join();
    return true;
}

/// Runs body(t) for every t below threads: on threads, or each in turn on
/// the calling thread when they cannot be started.
template <class Body>
void eachpart(unsigned threads, const Body &body) {
    if (!onthreads(threads, body))
        for (unsigned t = 0; t < threads; ++t) body(t);
}

/// Number of buckets by which a parallel sort first splits the keys: one
/// for each value of a name's first two bytes.
constexpr size_t NBUCKETS = 1 << 16;

/// A key's bucket, while it holds the first eight bytes of its name: the
/// first two bytes, in the order strcmp sorts them (the second is zero
/// after an empty name).
uint32_t bucketof(const SortKey &k) { return static_cast<uint32_t>(k.prefix >> 48); }

/// Whether a Label of the table the writer gathered is written: it was
/// not freed since it was linked (it has a name), nor passed over.
bool iswritten(const Label *lbl) { return lbl->name && !unwritten(lbl); }

/// Puts the keys of the Labels written in the order labelcmp sorts them,
/// equal ones in list order, on the calling thread alone.
void sortserial(const LabelTable &tags, std::span<SortKey> keys) {
    size_t k = 0;
    for (size_t i = 0; i < tags.size(); ++i)
        if (iswritten(tags[i])) keys[k++] = {0, static_cast<uint32_t>(i)};
    if (!keys.empty()) sortrun(tags, keys.data(), keys.data() + keys.size(), 0);
}

/// The part [first, last) of n things that thread t of threads takes.
std::pair<size_t, size_t> sliceof(size_t n, unsigned t, unsigned threads) {
    return {n * t / threads, n * (t + 1) / threads};
}

/// The same order, sorted on threads: the keys are split by bucket, and
/// the buckets are sorted on their own, largest first, so that a big one
/// does not start last.  False when no thread could be started.
bool sortparallel(const LabelTable &tags, std::span<SortKey> keys, unsigned threads) {
    // Reading the Labels is the slow part, so the workers read them, each
    // in its part of the table: first to count the Labels written in each
    // bucket, then to put their keys straight where the bucket's keys from
    // its part go.  The buckets' sorts start from the bytes read here.
    std::vector<std::vector<uint32_t>> at(threads);
    const bool counted = onthreads(threads, [&](unsigned t) {
        std::vector<uint32_t> &count = at[t];
        count.assign(NBUCKETS, 0);
        const auto [first, last] = sliceof(tags.size(), t, threads);
        for (size_t i = first; i < last; ++i)
            if (const Label *l = tags[i]; iswritten(l))
                ++count[bucketof({nameprefix(l->name, 0), 0})];
    });
    if (!counted) return false;
    std::vector<uint32_t> start(NBUCKETS + 1);
    for (uint32_t b = 0, next = 0; b < NBUCKETS; ++b) {
        start[b] = next;
        for (std::vector<uint32_t> &count : at) next += std::exchange(count[b], next);
        start[b + 1] = next;
    }
    const auto fill = [&](unsigned t) {
        std::vector<uint32_t> &next = at[t];
        const auto [first, last] = sliceof(tags.size(), t, threads);
        for (size_t i = first; i < last; ++i) {
            const Label *l = tags[i];
            if (!iswritten(l)) continue;
            const SortKey k{nameprefix(l->name, 0), static_cast<uint32_t>(i)};
            keys[next[bucketof(k)]++] = k;
        }
    };
    eachpart(threads, fill);

    std::vector<uint32_t> buckets;
    for (uint32_t b = 0; b < NBUCKETS; ++b)
        if (start[b + 1] - start[b] > 1) buckets.push_back(b);
    auto size = [&](uint32_t b) { return start[b + 1] - start[b]; };
    std::sort(buckets.begin(), buckets.end(),
              [&](uint32_t a, uint32_t b) { return size(a) > size(b); });
    std::atomic<size_t> next{0};
    const auto sortbuckets = [&](unsigned) {
        for (size_t j; (j = next++) < buckets.size();) {
            const uint32_t b = buckets[j];
            SortKey *first = keys.data() + start[b], *last = keys.data() + start[b + 1];
            // A bucket whose second byte is zero holds one name, of one byte or none.
            if (b & 0xFF)
                sortrun(tags, first, last, 0, true);
            else
                sortequal(tags, first, last);
        }
    };
    if (!onthreads(threads, sortbuckets)) sortbuckets(0);
    return true;
}

/// Whether the Label at sorted position i is dropped: a later one of its
/// name whose priority number exceeds a positive threshold.
bool isdropped(const LabelTable &tags, std::span<const SortKey> order, size_t i) {
    if (settings.dupthreshold <= 0 || i == 0 ||
        prinum(tags[order[i].index]->type) <= settings.dupthreshold)
        return false;
    return std::strcmp(tags[order[i].index]->name, tags[order[i - 1].index]->name) == 0;
}

/// Appends the lines of the sorted positions [from, to) to out, less the
/// dropped Labels; the number dropped.
int composerange(const LabelTable &tags, std::span<const SortKey> order, size_t from, size_t to,
                 const MagicSet &magic, std::string &out, const Label *&failed) {
    int dropped = 0;
    for (size_t i = from; i < to; ++i) {
        if (isdropped(tags, order, i)) {
            ++dropped;
            continue;
        }
        const Label *lbl = tags[order[i].index];
        // Memory that runs out here is reported by the calling thread, once
        // every worker has stopped.
        try {
            compose(lbl, magic, out);
        } catch (const std::bad_alloc &) {
            failed = lbl;
            return dropped;
        }
    }
    return dropped;
}

/// Reports the Label whose line could not be composed, ending the run.
void composefailed(const Label *lbl) {
    // The line as it stands in the source, without a copy: memory is short.
    const char *line = lbl->line ? lbl->line : "";
    const bool split = lbl->line && lbl->namepos != NAMEPOS_WHOLE;
    const int head = split ? lbl->namepos : static_cast<int>(std::strlen(line));
    kit::outofmem(nullptr, "%s: <%.*s%s%s>\n", "labrikout: while generating tagbase", head, line,
                  split ? lbl->name : "", split ? line + head : "");
}

/// Composes and writes the lines chunk by chunk on the calling thread; the
/// number of Labels dropped.
int writeserial(const LabelTable &tags, std::span<const SortKey> order, const MagicSet &magic,
                FILE *fp) {
    const size_t n = order.size();
    std::string text;
    int dropped = 0;
    const Label *failed = nullptr;
    for (size_t from = 0; from < n; from += CHUNKLABELS) {
        text.clear();
        dropped +=
            composerange(tags, order, from, std::min(n, from + CHUNKLABELS), magic, text, failed);
        if (failed) composefailed(failed);
        std::fwrite(text.data(), 1, text.size(), fp);
    }
    return dropped;
}

/// What a slot's freefor holds once the writer has given up: the composers
/// stop.
constexpr uint32_t STOPPED = UINT32_MAX;

/// One slot of the ring of chunks in flight: the lines of CHUNKLABELS sorted
/// Labels.  Two counters hand it between a composer and the writer without
/// a lock; each side waits on the slot's own counter, so that a chunk
/// written wakes only the composer waiting for that slot.
struct Chunk {
    std::string text;
    int dropped = 0;
    const Label *failed = nullptr;     ///< the Label memory ran out on, if it did
    std::atomic<uint32_t> freefor{0};  ///< number of the chunk the slot takes next, or STOPPED
    std::atomic<uint32_t> filled{0};   ///< one more than the number of the chunk composed last
};

/// Waits until counter holds want; false when it holds STOPPED instead.
bool awaitvalue(std::atomic<uint32_t> &counter, uint32_t want) {
    for (uint32_t v; (v = counter.load(std::memory_order_acquire)) != want;) {
        if (v == STOPPED) return false;
        counter.wait(v, std::memory_order_acquire);
    }
    return true;
}

/// Sets counter to value and wakes whoever waits on it.
void publish(std::atomic<uint32_t> &counter, uint32_t value) {
    counter.store(value, std::memory_order_release);
    counter.notify_all();
}

/// Chunks between two starts of writeback: some 10 MB of output.
constexpr uint32_t WRITEBACKCHUNKS = 32;

/// Starts the kernel writing a regular output file's pages to disk while
/// the file is still being written, on a composer's thread rather than
/// the writer's: replacing the old file by the new one would otherwise
/// write them all back at once on the writer's.  Only a hint: errors go
/// unheeded, the writes themselves report their own.
class Writeback {
public:
    explicit Writeback(FILE *fp) {
        struct stat st;
        const int fd = fileno(fp);
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fd_ = fd;
    }
    /// Counts bytes the writer has passed to the stream.
    void wrote(size_t bytes) { written_.fetch_add(bytes, std::memory_order_relaxed); }
    /// Starts writeback of what was written since the last start.
    void start() {
        if (fd_ < 0) return;
        const uint64_t upto = written_.load(std::memory_order_relaxed);
        const uint64_t from = started_.exchange(upto, std::memory_order_relaxed);
        if (upto > from)
            sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(upto - from),
                            SYNC_FILE_RANGE_WRITE);
    }

private:
    int fd_ = -1;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> started_{0};
};

/// Composes the chunks on workers while the calling thread writes them in
/// order.  The chunks pass through a ring of one slot per worker and two
/// more, so that the next chunks are ready whenever the writer is: a
/// worker waits for its slot to be written before it fills it again, so
/// memory stays bounded whatever the length of the list.  The number of
/// Labels dropped.
int writeparallel(const LabelTable &tags, std::span<const SortKey> order, const MagicSet &magic,
                  FILE *fp, unsigned threads) {
    const size_t n = order.size();
    const auto nchunks = static_cast<uint32_t>((n + CHUNKLABELS - 1) / CHUNKLABELS);
    const auto nslots = threads + 2;
    std::vector<Chunk> ring(nslots);
    {
        kit::AllocNote note("labrikout: while generating tagbase", "");
        for (uint32_t s = 0; s < nslots; ++s) {
            ring[s].text.reserve(CHUNKBYTES);
            ring[s].freefor.store(s, std::memory_order_relaxed);
        }
    }
    std::atomic<uint32_t> next{0};
    int dropped = 0;
    const Label *failed = nullptr;
    Writeback writeback(fp);

    auto compose_chunks = [&] {
        for (uint32_t k; (k = next++) < nchunks;) {
            Chunk &c = ring[k % nslots];
            if (!awaitvalue(c.freefor, k)) return;
            c.text.clear();
            c.dropped = composerange(tags, order, k * CHUNKLABELS,
                                     std::min(n, (k + 1) * CHUNKLABELS), magic, c.text, c.failed);
            publish(c.filled, k + 1);
            if (k % WRITEBACKCHUNKS == 0) writeback.start();
        }
    };
    auto write_chunks = [&] {
        for (uint32_t k = 0; k < nchunks; ++k) {
            Chunk &c = ring[k % nslots];
            awaitvalue(c.filled, k + 1);
            if (c.failed) {
                failed = c.failed;
                for (Chunk &r : ring) publish(r.freefor, STOPPED);
                return;
            }
            std::fwrite(c.text.data(), 1, c.text.size(), fp);
            writeback.wrote(c.text.size());
            dropped += c.dropped;
            publish(c.freefor, k + nslots);
        }
    };
    if (!onthreads(threads + 1, [&](unsigned t) { t == 0 ? write_chunks() : compose_chunks(); }))
        return writeserial(tags, order, magic, fp);
    if (failed) composefailed(failed);
    return dropped;
}

/// The order in which labelcmp sorts the towrite Labels of tags written,
/// equal ones in list order.  The keys are left uninitialised for the
/// threads that fill them, so that their pages are first touched on
/// several threads.
std::unique_ptr<SortKey[]> sortorder(const LabelTable &tags, size_t towrite, unsigned threads) {
    std::unique_ptr<SortKey[]> keys(new (std::nothrow) SortKey[towrite]);
    if (!keys)
        kit::outofmem(nullptr, "labrikout: unable to allocate %d Label*\n",
                      static_cast<int>(towrite));
    const std::span<SortKey> all(keys.get(), towrite);
    if (threads <= 1 || !sortparallel(tags, all, threads)) sortserial(tags, all);
    return keys;
}

/// Writes the Labels in sorted order, dropping later duplicates whose
/// priority number exceeds the threshold; the number dropped.
int writeall(const LabelTable &tags, std::span<const SortKey> order, FILE *fp, unsigned threads) {
    const MagicSet magic = magicset();
    return threads > 1 ? writeparallel(tags, order, magic, fp, threads)
                       : writeserial(tags, order, magic, fp);
}

}  // namespace

char *antimagic(const char *text) {
    tagswriter.magicbuf.clear();
    appendmagic(tagswriter.magicbuf, text, magicset());
    return tagswriter.magicbuf.data();
}

int labelcmp(const void *a, const void *b) {
    const Label *la = *static_cast<const Label *const *>(a);
    const Label *lb = *static_cast<const Label *const *>(b);
    if (int c = std::strcmp(la->name, lb->name)) return c;
    return prinum(la->type) - prinum(lb->type);
}

void puttagline(Label *lbl, FILE *fp) {
    wholeline(lbl, tagswriter.linebuf);
    if (!hasfield(lbl)) {
        std::fputs(tagswriter.linebuf.c_str(), fp);
        return;
    }
    appendfield(tagswriter.linebuf, lbl);
    std::fwrite(tagswriter.linebuf.data(), 1, tagswriter.linebuf.size(), fp);
}

namespace {

/// The lines this run writes, found by a hash of their text: an old line
/// that is one of them is not merged a second time.
class RunLines {
public:
    RunLines() {
        const MagicSet magic = magicset();
        std::string line;
        for (const Label *l = lhd; l; l = l->nxt) {
            if (l->type == TTnever || l->type == TTctags || unwritten(l)) continue;
            line.clear();
            compose(l, magic, line);
            line.pop_back();
            index_.emplace(std::hash<std::string>{}(line), l);
        }
        magic_ = magic;
    }
    /// Whether this run writes the line (given without its newline).
    bool has(const std::string &old) {
        auto [first, last] = index_.equal_range(std::hash<std::string>{}(old));
        for (auto it = first; it != last; ++it) {
            line_.clear();
            compose(it->second, magic_, line_);
            line_.pop_back();
            if (line_ == old) return true;
        }
        return false;
    }

private:
    std::unordered_multimap<size_t, const Label *> index_;
    MagicSet magic_;
    std::string line_;
};

/// The text of a tags line up to its first tab (the whole line without one)
/// and the position after that tab.
const char *field(const char *p, std::string &word) {
    const char *tab = std::strchr(p, '\t');
    word.assign(p, tab ? tab : p + std::strlen(p));
    return tab ? tab + 1 : p + std::strlen(p);
}

/// The Labels of the run, counted and gathered: from the table of those
/// linked, on threads (its Labels lie far apart, and each costs a cache
/// miss), or in a walk of the list.  It keeps the Labels, not their lines:
/// those are composed a chunk at a time just before they are written, so
/// that no second set of line texts is ever held.
struct Census {
    int all = 0;                   ///< Labels found by this run
    int excluded = 0;              ///< of those, the ones -R excludes
    LabelTable written;            ///< the Labels to write, in list order, among others
    size_t towrite = 0;            ///< of written, the ones iswritten holds for
    bool short_of_memory = false;  ///< written could not grow, and was dropped

    /// Takes the table of the Labels linked, and counts the first found of
    /// them: the ones found by this run.  The Labels freed since they were
    /// linked have no name.
    void take(LabelTable &&linked, size_t found) {
        written = std::move(linked);
        const unsigned threads = threadsfor(written.size());
        struct Counts {
            size_t all = 0, excluded = 0, towrite = 0;
        };
        std::vector<Counts> counts(threads);
        const auto count = [&](unsigned t) {
            const auto [first, last] = sliceof(written.size(), t, threads);
            Counts &c = counts[t];
            for (size_t i = first; i < last; ++i) {
                const Label *l = written[i];
                if (!l->name) continue;
                if (i < found) {
                    ++c.all;
                    if (entryof(l->type) & PRI_EXCLUDED) ++c.excluded;
                }
                c.towrite += !unwritten(l);
            }
        };
        eachpart(threads, count);
        for (const Counts &c : counts) {
            all += static_cast<int>(c.all);
            excluded += static_cast<int>(c.excluded);
            towrite += c.towrite;
        }
    }

    /// The same from the list, from first to its end, counting those from
    /// first to last.
    void take(Label *first, const Label *last) {
        Label *l = first;
        for (;; l = l->nxt) {
            ++all;
            if (entryof(l->type) & PRI_EXCLUDED) ++excluded;
            if (!unwritten(l)) add(l);
            if (l == last) break;
        }
        while ((l = l->nxt))
            if (!unwritten(l)) add(l);
        towrite = written.size();
    }

private:
    /// Keeps a Label to write; memory that runs out is reported once the
    /// count is known, with the message of a table of that size.
    void add(Label *l) {
        if (short_of_memory || written.push(l)) return;
        short_of_memory = true;
        written.clear();
    }
};

}  // namespace

int mergetags() {
    if (!settings.mergeflag) return 0;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(mergename(), "r"), std::fclose);
    if (!fp) return 0;
    kit::AllocNote note("mergetags", mergename());
    int count = 0;
    std::string line, name, file;
    std::unique_ptr<RunLines> written;
    auto reader = std::make_unique<LineReader>(fp.get());
    while (reader->next(line)) {
        if (line.back() == '\n') line.pop_back();
        if (line.empty()) continue;
        if (!written) written = std::make_unique<RunLines>();
        if (written->has(line)) continue;
        // Only tabs separate the name, the file and the address: a file
        // name may hold blanks.
        field(field(line.c_str(), name), file);
        const Label *before = ltl;
        makeLabel(name.c_str(), nullptr, 0, TTctags);
        if (ltl == before) continue;
        ++count;
        // The line goes back as it was read, whatever mode the run is in,
        // and sorts by its name as written (makeLabel skips leading blanks).
        ltl->line = storetext(line.c_str());
        if (name != ltl->name) ltl->name = storetext(name.c_str());
        ltl->fname = strdup(file.c_str());
        kit::outofmem(ltl->fname, "%s: <%s>\n", "mergetags", file.c_str());
        tagswriter.mergednames.emplace_back(ltl->fname, &std::free);
    }
    return count;
}

void labrikout() {
    using kit::CYAN, kit::GREEN, kit::RVGREEN, kit::NRML;
    if (!lhd) {
        kit::errmsg(kit::MSG_NOTE, "labrik: no tags present\n");
        return;
    }

    // Labels merged from the old file come after the last one of this run.
    const Label *const last = ltl;
    const size_t found = store.linked.size();
    int merged = 0;
    if (settings.mergeflag) {
        progress("%smerging labrik output with <%s%s%s>\n", CYAN, RVGREEN,
                 kit::printable(mergename()), GREEN);
        merged = mergetags();
    }
    // Every name is entered now; the trees are not looked at again.
    release_trees();
    // One pass counts the Labels and gathers those to write, once the
    // trees' memory is back to be reused: over the table of the Labels
    // linked, or the list where that table could not grow.
    Census census;
    if (store.linked_gone) {
        census.take(lhd, last);
    } else {
        census.take(std::move(store.linked), found);
        store.linked_gone = true;
    }
    const int lblcnt = census.all - census.excluded - keylblcnt + merged;
    if (lblcnt <= 0) {
        if (settings.warnings) kit::errmsg(kit::MSG_WARNING, "no labels found\n");
        freepriority();
        kit::exitroutine(0);
        return;
    }

    if (census.short_of_memory)
        kit::outofmem(nullptr, "labrikout: unable to allocate %d Label*\n", lblcnt);
    if (settings.mergeflag) {
        progress("%sgenerating %s%d%s more tags in <%s%s%s>\n", CYAN, GREEN, lblcnt, CYAN, RVGREEN,
                 kit::printable(mergename()), GREEN);
    } else {
        progress("%sgenerating %s%d%s tags in <%slabriks%s>\n", CYAN, GREEN, lblcnt, CYAN, RVGREEN,
                 GREEN);
    }

    const LabelTable &tags = census.written;
    const int itag = static_cast<int>(census.towrite);
    if (itag > lblcnt)
        kit::errmsg(kit::MSG_ERROR, "labrikout: itag=%d but lblcnt=%d!\n", lblcnt, lblcnt);

    if (itag == 0) {
        if (settings.warnings) kit::errmsg(kit::MSG_WARNING, "labrik unable to find any labels!\n");
        progress("%sdone%s\n", CYAN, NRML);
        return;
    }

    progress("%ssorting %s%d%s tags\n", CYAN, GREEN, itag, CYAN);
    const unsigned threads = threadsfor(static_cast<size_t>(itag));
    const std::unique_ptr<SortKey[]> keys = sortorder(tags, census.towrite, threads);
    const std::span<const SortKey> order(keys.get(), census.towrite);

    TagsOutput out;
    progress("%swriting <%s%s%s>\n", CYAN, RVGREEN, kit::printable(out.shown()), GREEN);
    FILE *fp = out.open();
    if (!fp)
        kit::errmsg(kit::MSG_ERROR, "unable to write <%s%s%s>\n", RVGREEN,
                    kit::printable(out.shown()), GREEN);
    if (fp && fp != stdout) std::setvbuf(fp, nullptr, _IOFBF, OUTBUFSIZE);
    const int dropped = writeall(tags, order, fp, threads);
    const StoreRelease release;
    if (!out.commit())
        kit::errmsg(kit::MSG_ERROR, "unable to write <%s%s%s>\n", RVGREEN,
                    kit::printable(out.shown()), GREEN);
    if (dropped) progress("%sExcluded %s%d%s duplicate tags\n", CYAN, GREEN, dropped, CYAN);
    progress("%sdone%s\n", CYAN, NRML);
}

}  // namespace tagger
