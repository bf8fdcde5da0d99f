// The read-ahead of a -F list: worker threads read the C-family files of the
// list with a sink that records their events (tokens, #define names,
// assembler lines, the reader's own messages), while the main thread
// replays the events of one file after another into the direct sink, in
// list order.  Only the replay touches shared state, so the result is the
// one reading the files in turn gives.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

namespace {

// ---------------------------------------------------------------- module state

struct Ahead;

/// The module's state.
struct ReadAhead {
    /// The read-ahead of the -F list in progress, or null.  It stays
    /// reachable until the process ends, so that a worker never outlives
    /// what it uses even when the run ends early.
    Ahead *current = nullptr;
    /// The exit handler that stops the workers is registered.
    bool stopatexit = false;
};
ReadAhead state;

/// Files larger than this are read when their turn comes: a file's events
/// take several times its size.
constexpr uintmax_t AHEAD_FILE_MAX = uintmax_t{1} << 20;
/// Files and bytes of source read ahead and not yet replayed, beyond which
/// the workers wait (they overshoot by at most a file each): the main
/// thread needs only a short lead, and every file held costs memory.
constexpr size_t AHEAD_FILES = 12;
constexpr size_t AHEAD_BUDGET = size_t{256} << 10;
/// Most worker threads.
constexpr unsigned AHEAD_WORKERS = 3;
/// Replayed recordings are kept for reuse, unless they grew past these
/// sizes: reusing their buffers spares the allocator the churn of a buffer
/// made on one thread and released on another.
constexpr size_t AHEAD_SPARE_TEXT = size_t{1} << 16;
constexpr size_t AHEAD_SPARE_EVENTS = size_t{1} << 13;

// ---------------------------------------------------------------- recording

/// What a recorded event asks of the replay.
enum class Kind : uint8_t { token, define, asmline, line, note };

/// One event of a file read ahead, with the line number and offset it was
/// met at; text positions are offsets into the recording's text.
struct Event {
    uint32_t line_no;
    uint32_t line_offset;
    uint32_t line;  ///< the line's text
    uint32_t word;  ///< the word's text
    uint32_t elsedepth;
    uint32_t column;  ///< the token's character within the line, which may be of any length
    Kind kind;
    uint8_t flag;  ///< a token's "C" literal mark, a note's Note
};

/// A C-family file cut into events by a worker, to be replayed in turn.
struct Recording {
    std::string text;  ///< copies of lines and words, each ended by a NUL
    std::vector<Event> events;
    long end_line = 0;  ///< line number and offset at the end of the file
    long end_offset = 0;
};

/// The sink of a worker: records the events of one file.  The reader reads
/// every line whole and counts it, so the events of one line number share
/// one copy of its text.
class RecordingSink final : public Sink {
public:
    explicit RecordingSink(Recording &rec) : rec_(rec) {}

    // As the C scanner does, a recorded token clears the "C" mark.
    bool token(Spot &at, char *word, char *position) override {
        Event &e = record(at, Kind::token);
        e.column = static_cast<uint32_t>(position - at.line);
        e.flag = static_cast<uint8_t>(at.string_c);
        e.word = keep(word);
        at.string_c = 0;
        return true;
    }
    void define(const Spot &at, char *name) override {
        Event &e = record(at, Kind::define);
        e.word = keep(name);
    }
    void asmline(const Spot &at) override { record(at, Kind::asmline); }
    void line(const Spot &at) override { record(at, Kind::line); }
    void note(const Spot &at, Note n) override {
        record(at, Kind::note).flag = static_cast<uint8_t>(n);
    }
    void end(const Spot &at) override {
        rec_.end_line = at.line_no;
        rec_.end_offset = at.line_offset;
    }

private:
    /// Appends text and its NUL to the recording; where it starts.
    uint32_t keep(const char *text) {
        const size_t at = rec_.text.size();
        rec_.text.append(text, std::strlen(text) + 1);
        return static_cast<uint32_t>(at);
    }

    /// Records an event, copying its line the first time one is met on it.
    Event &record(const Spot &at, Kind kind) {
        if (at.line_no != copied_) {
            linecopy_ = keep(at.line);
            copied_ = at.line_no;
        }
        Event &e = rec_.events.emplace_back();
        e.line_no = static_cast<uint32_t>(at.line_no);
        e.line_offset = static_cast<uint32_t>(at.line_offset);
        e.line = linecopy_;
        e.word = 0;
        e.elsedepth = static_cast<uint32_t>(at.elsedepth);
        e.column = 0;
        e.kind = kind;
        e.flag = 0;
        return e;
    }

    Recording &rec_;
    long copied_ = -1;       ///< the line whose text the recording holds last
    uint32_t linecopy_ = 0;  ///< where
};

/// Reads a file into events; false when it must be read in its turn: not C
/// or lex, not a plain file of modest size, not openable under its name.
bool recordfile(const std::string &name, Recording &rec, size_t &size) {
    const int language = language_of(name.c_str());
    if (name == "stdin" || !languages[language].readahead) return false;
    if (settings.headersonly && !isheadername(name.c_str())) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) return false;
    const uintmax_t bytes = std::filesystem::file_size(name, ec);
    if (ec || bytes > AHEAD_FILE_MAX) return false;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(name.c_str(), "r"), std::fclose);
    if (!fp) return false;
    rec.text.clear();
    rec.events.clear();
    rec.text.reserve(static_cast<size_t>(bytes) + 64);
    RecordingSink sink(rec);
    const long consumed = readfile(fp.get(), language, sink);
    // Offsets are kept in 32 bits: a file that grew past that while it was
    // read goes back to being read in its turn.
    if (consumed > static_cast<long>(UINT32_MAX) || rec.text.size() > UINT32_MAX) return false;
    size = static_cast<size_t>(consumed);
    return true;
}

/// Hands a recorded file's events to the scanners, in the order met.
void replay(Recording &rec, int language) {
    DirectSink sink(language);
    char *text = rec.text.data();
    for (const Event &e : rec.events) {
        // Only a token carries a "C" mark; each event makes its own Spot,
        // so that a token's stays in registers.
        auto at = [&e, text](int string_c) {
            return Spot{e.line_no, e.line_offset, string_c, static_cast<int>(e.elsedepth),
                        text + e.line};
        };
        switch (e.kind) {
            case Kind::token: {
                Spot token = at(e.flag);
                sink.token(token, text + e.word, text + e.line + e.column);
                break;
            }
            case Kind::define:
                sink.define(at(0), text + e.word);
                break;
            case Kind::asmline:
                sink.asmline(at(0));
                break;
            case Kind::line:
                sink.line(at(0));
                break;
            case Kind::note:
                sink.note(at(0), static_cast<Note>(e.flag));
                break;
        }
    }
    sink.end({rec.end_line, rec.end_offset, 0, 0, nullptr});
}

// ---------------------------------------------------------------- worker threads

/// The read-ahead of one -F list: its names, what the workers made of
/// them, and where the workers and the main thread are in it.
struct Ahead {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Recording>> made;  ///< by name; null: read it in turn
    std::vector<size_t> sizes;                     ///< source bytes behind each recording
    std::vector<bool> ready;
    size_t next_job = 0;        ///< next name a worker takes
    size_t next_take = 0;       ///< next name the main thread takes
    size_t inflight = 0;        ///< source bytes recorded and not yet taken
    size_t inflight_files = 0;  ///< files taken by workers and not yet by the main thread
    bool stopping = false;
    std::mutex mu;
    std::condition_variable wake_workers, wake_main;
    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<Recording>> spares;  ///< replayed recordings, for reuse
    std::unique_ptr<Recording> taken;                ///< the recording readahead_take handed out
};

/// Whether a worker may go on: to stop, or to take the next name, which the
/// budget allows, or which the main thread waits for.
bool mayrun(const Ahead &a) {
    return a.stopping || a.next_job >= a.names.size() || a.next_job == a.next_take ||
           (a.inflight < AHEAD_BUDGET && a.inflight_files < AHEAD_FILES);
}

/// A worker: takes the next name while the budget allows, records it.  A
/// worker is woken one at a time, and wakes the next when the budget allows
/// more, rather than all of them waking for each file taken.
void work(Ahead &a) {
    std::unique_lock<std::mutex> lock(a.mu);
    for (;;) {
        a.wake_workers.wait(lock, [&a] { return mayrun(a); });
        if (a.stopping || a.next_job >= a.names.size()) return;
        const size_t job = a.next_job++;
        ++a.inflight_files;
        if (mayrun(a)) a.wake_workers.notify_one();
        std::unique_ptr<Recording> rec;
        if (!a.spares.empty()) {
            rec = std::move(a.spares.back());
            a.spares.pop_back();
        }
        lock.unlock();
        if (!rec) rec = std::make_unique<Recording>();
        size_t size = 0;
        // A file whose events do not fit in memory is read in its turn
        // instead, where its own allocations say what ran out.
        bool recorded = false;
        try {
            recorded = recordfile(a.names[job], *rec, size);
        } catch (const std::bad_alloc &) {
            rec.reset();
        }
        lock.lock();
        if (recorded) {
            a.sizes[job] = size;
            a.inflight += size;
            a.made[job] = std::move(rec);
        } else if (rec) {
            a.spares.push_back(std::move(rec));
        }
        a.ready[job] = true;
        a.wake_main.notify_one();
    }
}

/// A worker thread: work, with a failed allocation reported as the main
/// thread would report it.
void worker(Ahead &a) {
    try {
        work(a);
    } catch (const std::bad_alloc &) {
        kit::outofmem_unnamed();
    }
}

/// Stops the workers and waits for them; the files they still hold go.
void stopworkers() {
    Ahead *a = state.current;
    if (!a) return;
    {
        std::lock_guard<std::mutex> lock(a->mu);
        a->stopping = true;
    }
    a->wake_workers.notify_all();
    for (std::thread &t : a->workers) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
    a->workers.clear();
}

}  // namespace

void readahead_start(std::vector<std::string> names) {
    readahead_stop();
    const unsigned cores = std::thread::hardware_concurrency();
    if (settings.listing || cores < 2 || names.empty()) return;
    if (!state.stopatexit) state.stopatexit = std::atexit(stopworkers) == 0;
    Ahead *a = state.current = new Ahead;
    a->made.resize(names.size());
    a->sizes.resize(names.size());
    a->ready.resize(names.size());
    a->names = std::move(names);
    const unsigned n = std::min(cores - 1, AHEAD_WORKERS);
    // A worker that cannot be started (memory is short) leaves the work to
    // those that were; with none, the files are read in turn.
    try {
        for (unsigned i = 0; i < n; ++i) a->workers.emplace_back(worker, std::ref(*a));
    } catch (const std::system_error &) {
        if (a->workers.empty()) readahead_stop();
    }
}

bool readahead_take(const char *name) {
    Ahead *a = state.current;
    if (!a) return false;
    std::unique_lock<std::mutex> lock(a->mu);
    if (a->next_take >= a->names.size() || a->names[a->next_take] != name) return false;
    const size_t i = a->next_take;
    a->wake_main.wait(lock, [a, i] { return bool(a->ready[i]); });
    a->taken = std::move(a->made[i]);
    a->inflight -= a->sizes[i];
    --a->inflight_files;
    ++a->next_take;
    lock.unlock();
    a->wake_workers.notify_one();
    return a->taken != nullptr;
}

void readahead_scan(char *filename, int language) {
    Ahead *a = state.current;
    if (!a || !a->taken) return;
    std::unique_ptr<Recording> rec = std::move(a->taken);
    if (startfile(filename, language)) replay(*rec, language);
    if (rec->text.capacity() > AHEAD_SPARE_TEXT || rec->events.capacity() > AHEAD_SPARE_EVENTS)
        return;
    std::lock_guard<std::mutex> lock(a->mu);
    a->spares.push_back(std::move(rec));
}

void readahead_stop() {
    stopworkers();
    delete state.current;
    state.current = nullptr;
}

}  // namespace tagger
