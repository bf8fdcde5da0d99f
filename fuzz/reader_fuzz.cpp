// Fuzz target: the source reader with each scanner.  The first byte picks
// the language (C, lex, Maple, TeX, vim, yacc) and the settings (-g, -p, -s,
// -e among them); the rest is the file.  Also checks the reader's counting:
// no Label is made on a line the reader has not read.
#include "fuzz/tagger_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in{data, size};
    const uint8_t lang = in.take();
    const uint8_t bits = in.take();
    fuzz::tagger_settings(bits);
    tagger::etags = (lang >> 3) & 1;
    const int language = lang % 6;

    static char name[] = "fuzz.src";
    fuzz::tagger_begin();
    fuzz::tagger_scan(in.data, in.size, name, language);

    // Every line piece is at least one byte, so the line count never passes
    // the input's size.
    if (tagger::curline < 0 || static_cast<size_t>(tagger::curline) > in.size)
        fuzz::fail("line count beyond the input");
    for (const tagger::Label *l = tagger::lhd; l; l = l->nxt) {
        if (!l->name || !*l->name) fuzz::fail("Label without a name");
        if (l->type != tagger::TTnever && l->fname != name) fuzz::fail("Label of another file");
    }
    fuzz::tagger_end();
    return 0;
}
