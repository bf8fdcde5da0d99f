// Fuzz target: the source reader with each scanner.  The first byte picks
// the language (C, lex, Maple, TeX, vim, yacc), the second the settings (-g
// and -p among them); the rest is the file.  The file is read three times:
// plain, with line numbers (-s) and in etags mode (-e).  The modes change
// only the text a Label keeps, so all three runs must find the same tags,
// in the same order, and end the same way.  Also checks the line count and
// that every Label belongs to the file.
#include <utility>

#include "fuzz/tagger_harness.h"

namespace {

/// What one reading found: the name and type of every Label made, and
/// whether the run would have ended inside the file.
struct Found {
    std::vector<std::pair<std::string, int>> tags;
    bool ended = false;
    bool operator==(const Found &) const = default;
};

Found readonce(const fuzz::Bytes &in, uint8_t bits, int language, int staticmode, int etags) {
    static char name[] = "fuzz.src";
    fuzz::tagger_settings(bits);
    tagger::settings.staticmode = staticmode;
    tagger::settings.etags = etags;
    fuzz::tagger_begin();
    Found f;
    f.ended = !fuzz::tagger_scan(in.data, in.size, name, language);

    // Every line piece is at least one byte, so the line count passes the
    // input's size only by the reads that met the end of the file (a literal
    // or comment that runs into it, a continuation on the last line).
    if (tagger::curline < 0 || static_cast<size_t>(tagger::curline) > in.size + 2)
        fuzz::fail("line count beyond the input");
    for (const tagger::Label *l = tagger::lhd; l; l = l->nxt) {
        if (!l->name || !*l->name) fuzz::fail("Label without a name");
        if (l->type == tagger::TTnever) continue;
        if (l->fname != name) fuzz::fail("Label of another file");
        if (!l->line) fuzz::fail("tag without its line text");
        f.tags.emplace_back(l->name, l->type);
    }
    fuzz::tagger_end();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in{data, size};
    const int language = in.take() % tagger::NLANGUAGES;
    const uint8_t bits = in.take();
    const Found plain = readonce(in, bits, language, 0, 0);
    if (!(readonce(in, bits, language, 1, 0) == plain)) fuzz::fail("-s changed what was found");
    if (!(readonce(in, bits, language, 0, 1) == plain)) fuzz::fail("-e changed what was found");
    return 0;
}
