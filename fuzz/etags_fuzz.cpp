// Fuzz target: the Emacs TAGS writer.  An option byte and a one-byte length
// split the input into two sources (a C file and a file of any language);
// both are scanned in etags mode and TAGS is written.  Every section header
// must give the exact byte count of its entries, and each entry must hold
// its separators and end with a newline.
#include "fuzz/tagger_harness.h"

namespace {

/// Parses TAGS; fails unless it is a sequence of well-formed sections.
void check_tags(const std::string &t) {
    size_t pos = 0;
    while (pos < t.size()) {
        if (t.compare(pos, 2, "\f\n") != 0)
            fuzz::fail("section does not start with a form feed line");
        pos += 2;
        const size_t nl = t.find('\n', pos);
        if (nl == std::string::npos) fuzz::fail("section header without a newline");
        const size_t comma = t.rfind(',', nl);
        if (comma == std::string::npos || comma < pos) fuzz::fail("section header without a size");
        const long n = std::strtol(t.c_str() + comma + 1, nullptr, 10);
        pos = nl + 1;
        if (n <= 0 || static_cast<size_t>(n) > t.size() - pos)
            fuzz::fail("section size beyond the file");
        const std::string body = t.substr(pos, static_cast<size_t>(n));
        if (body.back() != '\n') fuzz::fail("section does not end with an entry's newline");
        for (size_t e = 0; e < body.size();) {
            const size_t end = body.find('\n', e);
            const std::string entry = body.substr(e, end - e);
            if (entry.find('\x7f') == std::string::npos || entry.find('\x01') == std::string::npos)
                fuzz::fail("entry without its separators");
            e = end + 1;
        }
        pos += static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    fuzz::enter_private_dir("etags");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in{data, size};
    const uint8_t bits = in.take();
    const uint8_t split = in.take();
    const std::string first = in.take(static_cast<size_t>(split) * 4);

    fuzz::clear_dir();
    fuzz::tagger_settings(bits);
    tagger::settings.etags = 1;
    tagger::freepriority();
    tagger::initpriority();
    if (bits & 0x80) {
        char list[] = "define=never,typedef=never";
        tagger::setpriorities(list);
    }
    fuzz::tagger_begin();
    static char a[] = "a.c";
    static char b[] = "b.src";
    bool ended = !fuzz::tagger_scan(reinterpret_cast<const uint8_t *>(first.data()), first.size(),
                                    a, tagger::LANG_C);
    if (!ended) ended = !fuzz::tagger_scan(in.data, in.size, b, split % tagger::NLANGUAGES);
    if (!ended) {
        try {
            tagger::labrikeout();
        } catch (const fuzz::ProgramEnd &) {
            ended = true;
        }
    }
    const std::vector<std::string> files = fuzz::listdir();
    if (files.size() > 1 || (files.size() == 1 && files[0] != "TAGS"))
        fuzz::fail("file left beside TAGS");
    if (!ended && tagger::lhd) check_tags(fuzz::read_file("TAGS"));
    fuzz::tagger_end();
    return 0;
}
