// What the labrik targets share: settings taken from an option byte, one
// scan of a source held in memory, and the return to a clean state (no
// Labels, no trees) before the next input.
#pragma once

#include "fuzz/harness.h"
#include "tagger/tagger.h"

namespace fuzz {

/// Settings of one labrik run, from the bits of an option byte.
inline void tagger_settings(uint8_t bits) {
    tagger::settings = tagger::Settings{};
    tagger::settings.globals = bits & 1;
    tagger::settings.cppmode = (bits >> 1) & 1;
    if (tagger::settings.cppmode) tagger::settings.globals = 1;
    tagger::settings.staticmode = (bits >> 2) & 1;
    tagger::settings.doantimagic = !((bits >> 3) & 1);
    tagger::settings.tagcomments = (bits >> 4) % 3;
    tagger::settings.warnings = (bits >> 6) & 1;
    tagger::settings.tagmagic = (bits >> 7) ? "\\^$.[]|" : "\\";
}

/// Builds the keyword trees as the run's initialisation does.
inline void tagger_begin() {
    if (!tagger::priority) tagger::initpriority();
    tagger::initkeywords(0, nullptr);
}

/// Scans bytes as one file of the language; a specified ending inside the
/// scan is caught and the scanners get the end-of-file call the reader makes
/// at every end, so no state reaches the next file.  False when the run
/// would have ended.
inline bool tagger_scan(const uint8_t *data, size_t size, char *name, int language) {
    FILE *fp = memstream(data, size);
    if (!fp) std::abort();
    tagger::curfile = name;
    bool ok = true;
    try {
        tagger::scanfile(fp, name, language);
    } catch (const ProgramEnd &) {
        ok = false;
        try {
            tagger::runhdrfsa(nullptr, nullptr, nullptr, 0);
            tagger::runyaccfsa(nullptr, nullptr, nullptr);
        } catch (const ProgramEnd &) {
        }
    }
    std::fclose(fp);
    return ok;
}

/// Releases every Label and tree and forgets the reader's position.
inline void tagger_end() {
    using namespace tagger;
    release_trees();
    store = LabelStore{};
    tagswriter = TagsWriter{};
    cscanner = CScanner{};
    curfile = nullptr;
    curline = curoffset = 0;
    stringC = 0;
}

}  // namespace fuzz
