// Fuzz target: the vi tags writer with merging.  After two option bytes and
// a two-byte length come a C source and then an arbitrary old `tags` file.
// The new `tags` must be sorted by name and, without duplicate exclusion
// and -t, hold every line of the old file as it was; a run that ends early leaves
// the old file alone, and no temporary file may be left behind.
#include <algorithm>

#include "fuzz/tagger_harness.h"

namespace {

/// Priority lists a run may start with: defaults, a type set to never, a
/// restriction to a few types.
constexpr const char *prioritylists[] = {"", "define=never", "ctags=top,define=lo",
                                         "typedef=never,ctags=never"};

/// Applies the chosen priority list, with -R for some runs.
void priorities(uint8_t bits) {
    tagger::freepriority();
    tagger::settings.restrictflag = 0;
    tagger::initpriority();
    std::string list = prioritylists[bits & 3];
    if (bits & 4) {
        tagger::settings.restrictflag = 1;
        for (int t = tagger::TTclass; t < tagger::NPRIORITY; ++t)
            tagger::priority[t] |= tagger::PRI_EXCLUDED;
        list = (bits & 8) ? "define,ctags" : "ctags=hi";
    }
    if (!list.empty()) tagger::setpriorities(list.data());
}

/// The name field of each line of a tags file, in file order.
std::vector<std::string> names(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) fuzz::fail("tags line without a newline");
        const std::string line = text.substr(pos, nl - pos);
        out.push_back(line.substr(0, line.find('\t')));
        pos = nl + 1;
    }
    return out;
}

/// The lines of the old file that must come back unchanged when merged:
/// every line but blank ones, those holding a NUL byte, and those whose name
/// (the text before the first tab) is all white space.
std::vector<std::string> keptlines(const std::string &old) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < old.size()) {
        size_t nl = old.find('\n', pos);
        if (nl == std::string::npos) nl = old.size();
        const std::string line = old.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty() || line.find('\0') != std::string::npos) continue;
        const std::string name = line.substr(0, line.find('\t'));
        if (std::all_of(name.begin(), name.end(), [](char c) { return kit::is_white(c); }))
            continue;
        out.push_back(line + '\n');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    fuzz::enter_private_dir("tags");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in{data, size};
    const uint8_t bits = in.take();
    const uint8_t more = in.take();
    size_t srclen = in.take();
    srclen |= static_cast<size_t>(in.take()) << 8;
    const std::string source = in.take(srclen);
    const bool oldfile = !(more & 0x80);

    fuzz::clear_dir();
    if (oldfile) fuzz::write_file("tags", in.data, in.size);
    const std::string before = fuzz::read_file("tags");

    fuzz::tagger_settings(bits);
    tagger::settings.mergeflag = 1;
    tagger::settings.dupthreshold = (more >> 4) & 7;
    priorities(more);
    fuzz::tagger_begin();
    static char name[] = "fuzz.h";
    bool ended = !fuzz::tagger_scan(reinterpret_cast<const uint8_t *>(source.data()), source.size(),
                                    name, tagger::LANG_C);
    if (!ended) {
        try {
            tagger::labrikout();
        } catch (const fuzz::ProgramEnd &) {
            ended = true;
        }
    }

    const std::vector<std::string> files = fuzz::listdir();
    if (files.size() > 1 || (files.size() == 1 && files[0] != "tags"))
        fuzz::fail("file left beside tags");
    const std::string after = fuzz::read_file("tags");
    if (ended && after != before) fuzz::fail("tags changed by a run that ended early");
    if (after != before) {
        const std::vector<std::string> n = names(after);
        if (!std::is_sorted(n.begin(), n.end())) fuzz::fail("tags not sorted by name");
        // Without duplicate exclusion and with the default priorities every
        // old line is written back exactly as it was, -t or not.
        if (tagger::settings.dupthreshold == 0 && (more & 7) == 0) {
            for (const std::string &line : keptlines(before)) {
                if (("\n" + after).find("\n" + line) == std::string::npos)
                    fuzz::fail("merged line lost or changed");
            }
        }
    }
    fuzz::tagger_end();
    return 0;
}
