// Fuzz target: the source reader with each scanner.  The first byte picks
// the language (C, lex, Maple, TeX, vim, yacc), the second the settings (-g
// and -p among them); the rest is the file.  The file is read three times:
// plain, with line numbers (-s) and in etags mode (-e).  The modes change
// only the text a Label keeps, so all three runs must find the same tags,
// in the same order, and end the same way.  Two more plain readings must
// find exactly what the first found, line texts and line count included:
// the file with CR LF for each newline not already after a CR, and the file
// after a byte order mark (when it is not empty and does not start with
// one).  Also checks
// the line count and that every Label belongs to the file.
#include <algorithm>
#include <string_view>
#include <utility>

#include "fuzz/tagger_harness.h"

namespace {

/// What one reading found: the name, type and line text of every Label
/// made, the line it stopped on and whether the run would have ended
/// inside the file.
struct Found {
    std::vector<std::pair<std::string, int>> tags;
    std::vector<std::string> lines;
    long lastline = 0;
    bool ended = false;
    bool operator==(const Found &) const = default;
    /// The same tags, whatever text they keep.
    bool sametags(const Found &o) const { return tags == o.tags && ended == o.ended; }
};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

Found readonce(const std::string &in, uint8_t bits, int language, int staticmode, int etags) {
    static char name[] = "fuzz.src";
    fuzz::tagger_settings(bits);
    tagger::settings.staticmode = staticmode;
    tagger::settings.etags = etags;
    fuzz::tagger_begin();
    Found f;
    const auto *data = reinterpret_cast<const uint8_t *>(in.data());
    f.ended = !fuzz::tagger_scan(data, in.size(), name, language);

    // Every line is read whole, so the line count passes the number of
    // newlines only by the last line without one and a read that met the
    // end of the file (a literal, comment or attribute list that runs into
    // it, a continuation on the last line).
    const auto newlines = static_cast<long>(std::count(in.begin(), in.end(), '\n'));
    if (tagger::curline < 0 || tagger::curline > newlines + 2)
        fuzz::fail("line count beyond the lines of the input");
    f.lastline = tagger::curline;
    for (const tagger::Label *l = tagger::lhd; l; l = l->nxt) {
        if (!l->name || !*l->name) fuzz::fail("Label without a name");
        if (l->type == tagger::TTnever) continue;
        if (l->fname != name) fuzz::fail("Label of another file");
        if (!l->line) fuzz::fail("tag without its line text");
        f.tags.emplace_back(l->name, l->type);
        f.lines.emplace_back(tagger::wholeline(l));
    }
    fuzz::tagger_end();
    return f;
}

/// The input with CR LF for every newline that has no CR before it.
std::string withcrlf(const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) out += '\r';
        out += in[i];
    }
    return out;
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
    const std::string file(reinterpret_cast<const char *>(in.data), in.size);
    const Found plain = readonce(file, bits, language, 0, 0);
    if (!readonce(file, bits, language, 1, 0).sametags(plain))
        fuzz::fail("-s changed what was found");
    if (!readonce(file, bits, language, 0, 1).sametags(plain))
        fuzz::fail("-e changed what was found");
    if (!(readonce(withcrlf(file), bits, language, 0, 0) == plain))
        fuzz::fail("CR LF line ends changed what was found");
    // An empty file has no line, a file of a byte order mark one, empty.
    if (!file.empty() && !file.starts_with(BYTE_ORDER_MARK) &&
        !(readonce(std::string(BYTE_ORDER_MARK) + file, bits, language, 0, 0) == plain))
        fuzz::fail("a byte order mark changed what was found");
    return 0;
}
