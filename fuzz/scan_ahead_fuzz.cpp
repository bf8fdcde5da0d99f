// Fuzz target: scanning a -F list ahead on worker threads against scanning
// its files in turn.  The first byte picks C or lex, the second the
// settings; the rest is written to a file, followed by a second file made
// of the same bytes reversed, so that names of the first reach the second,
// a third with 65,536 blanks before each of its first lines, so that
// tokens stand past any 16-bit column, and the first two again, whose
// scans ahead ask about names the files before them enter and remove.
// The files are scanned in turn, then ahead, the results taken or the files
// scanned again where the names they depend on changed; for inputs of an
// even length the C files are also cut into parts of a few bytes, scanned
// apart and taken in order where each follows the one before; for lengths
// that five divides the list names the five files thirteen times over and
// the window of files scanned ahead widens as the first is taken, so that
// files leave it, their bytes and scans are freed, while it grows; for
// lengths that three divides the list is as long, and workers that find no
// room claim files past the window early, of any size.  The two runs must
// make the same Labels (names, types, codes, line texts) in the same
// order, leave the same line number and end the same way.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fuzz/tagger_harness.h"

namespace {

struct Made {
    std::vector<std::tuple<std::string, int, int, std::string>> labels;
    long lastline = 0;
    bool ended = false;
    bool operator==(const Made &) const = default;
};

/// The scanners' end-of-file call that a specified ending skipped, so that
/// no state reaches the next run.
void endscan() {
    try {
        tagger::runhdrfsa(nullptr, nullptr, nullptr, 0);
    } catch (const fuzz::ProgramEnd &) {
    }
}

/// The Labels of the run so far, keyword entries left out.
void collect(Made &m) {
    for (const tagger::Label *l = tagger::lhd; l; l = l->nxt) {
        if (l->type == tagger::TTnever) continue;
        m.labels.emplace_back(l->name, l->type, l->code, l->line ? tagger::wholeline(l) : "(none)");
    }
    m.lastline = tagger::curline;
}

/// Reads the files one after the other, as names on the command line are.
Made inturn(std::vector<std::string> &names, int language) {
    Made m;
    try {
        for (std::string &n : names) {
            // Closed however the scan ends: a specified ending unwinds.
            std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(n.c_str(), "r"), std::fclose);
            if (!fp) std::abort();
            tagger::curfile = n.data();
            tagger::scanfile(fp.get(), n.data(), language);
        }
    } catch (const fuzz::ProgramEnd &) {
        m.ended = true;
        endscan();
    }
    collect(m);
    return m;
}

/// Scans the files ahead and takes the results in order, as the names of a
/// -F list are; a file that could not be scanned ahead is read in turn.
Made ahead(std::vector<std::string> &names, int language) {
    Made m;
    tagger::scanahead_start(names);
    try {
        for (std::string &n : names) {
            if (!tagger::scanahead_take(n.c_str())) {
                std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(n.c_str(), "r"), std::fclose);
                if (!fp) std::abort();
                tagger::curfile = n.data();
                tagger::scanfile(fp.get(), n.data(), language);
                continue;
            }
            tagger::curfile = n.data();
            tagger::scanahead_commit(n.data(), language);
        }
    } catch (const fuzz::ProgramEnd &) {
        m.ended = true;
        endscan();
    }
    tagger::scanahead_stop();
    collect(m);
    return m;
}

/// The files of an input, and the times a long list names each.
constexpr size_t FILES = 5;
constexpr int LONG_LIST = 13;

/// Blanks put before each of the first lines of the third file, and how
/// many lines get them.
constexpr size_t WIDE_PAD = size_t{1} << 16;
constexpr int WIDE_LINES = 8;

/// The bytes with WIDE_PAD blanks before each of their first WIDE_LINES lines.
std::string widened(const uint8_t *data, size_t size) {
    std::string out;
    int lines = 0;
    bool linestart = true;
    for (size_t i = 0; i < size; ++i) {
        if (linestart && lines++ < WIDE_LINES) out.append(WIDE_PAD, ' ');
        out += static_cast<char>(data[i]);
        linestart = data[i] == '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    fuzz::enter_private_dir("scan_ahead");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (std::thread::hardware_concurrency() < 2) return 0;  // nothing is scanned ahead
    fuzz::Bytes in{data, size};
    const int language = in.take() % 2 ? tagger::LANG_LEX : tagger::LANG_C;
    const uint8_t bits = in.take();
    const char *suffix = language == tagger::LANG_LEX ? ".l" : ".c";
    std::vector<std::string> names = {std::string("one") + suffix, std::string("two") + suffix,
                                      std::string("three") + suffix, std::string("four") + suffix,
                                      std::string("five") + suffix};
    std::vector<uint8_t> reversed(in.data, in.data + in.size);
    std::reverse(reversed.begin(), reversed.end());
    const std::string wide = widened(in.data, in.size);
    fuzz::write_file(names[0].c_str(), in.data, in.size);
    fuzz::write_file(names[1].c_str(), reversed.data(), reversed.size());
    fuzz::write_file(names[2].c_str(), reinterpret_cast<const uint8_t *>(wide.data()), wide.size());
    fuzz::write_file(names[3].c_str(), in.data, in.size);
    fuzz::write_file(names[4].c_str(), reversed.data(), reversed.size());
    tagger::scanahead_cutting(in.size % 2 ? SIZE_MAX : 0, 1 + in.size % 61);
    const bool widening = in.size % 5 == 0;
    tagger::scanahead_widening(widening ? 0 : SIZE_MAX);
    // Files past the window are claimed early by idle workers: any file.
    const bool early = in.size % 3 == 0;
    tagger::scanahead_early(early ? 0 : SIZE_MAX);
    if (widening || early)
        for (int copy = 1; copy < LONG_LIST; ++copy)
            for (size_t i = 0; i < FILES; ++i) names.push_back(names[i]);

    Made runs[2];
    for (int way = 0; way < 2; ++way) {
        fuzz::tagger_settings(bits);
        fuzz::tagger_begin();
        runs[way] = way == 0 ? inturn(names, language) : ahead(names, language);
        fuzz::tagger_end();
    }
    if (!(runs[0] == runs[1])) fuzz::fail("scanning ahead changed what was found");
    return 0;
}
