// Fuzz target: the table aligner's engine under random settings.  Three
// option bytes choose the separator set, fill mode, justification, -p, the
// tab width and an immune range; the rest is the table.  Every input line
// must come out as exactly one output line, and (without an immune range,
// which moves text) the printing characters of each input line must all
// appear, in order, in its output line: alignment only adds blanks and
// separators.  In plain ASCII tables the first separators must line up.
#include <cctype>

#include "aligner/aligner.h"
#include "fuzz/harness.h"

namespace {

/// The input's lines, without their newlines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

/// The characters of s that are not white space.
std::string printing(const std::string &s) {
    std::string out;
    for (unsigned char c : s)
        if (!std::isspace(c)) out += static_cast<char>(c);
    return out;
}

/// Whether every character of part occurs in whole, in order.
bool subsequence(const std::string &part, const std::string &whole) {
    size_t i = 0;
    for (char c : whole)
        if (i < part.size() && part[i] == c) ++i;
    return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in{data, size};
    const uint8_t a = in.take();
    const uint8_t b = in.take();
    const uint8_t c = in.take();

    std::string sep = "&";
    if (const int n = a & 3) {
        sep = in.take(static_cast<size_t>(n));
        for (char &ch : sep)
            if (!ch) ch = '&';
    }
    aligner::Settings &cfg = aligner::settings;
    cfg = aligner::Settings{};
    cfg.texsep = sep;
    cfg.fillmode = (a >> 2) & 1;
    cfg.leftjustify = (a >> 3) & 1;
    cfg.pflag = (a >> 4) & 1;
    cfg.tabspc = 1 + (b & 15);
    if (a & 0x20) {
        cfg.immunefirst = 1 + (c & 15);
        cfg.immunelast = (c >> 4) ? cfg.immunefirst + (c >> 4) - 1 : 0;
    }

    FILE *fp = fuzz::memstream(in.data, in.size);
    char *out = nullptr;
    size_t outlen = 0;
    FILE *os = open_memstream(&out, &outlen);
    if (!fp || !os) std::abort();
    try {
        aligner::align_stream(fp, os);
    } catch (const fuzz::ProgramEnd &) {
        // A specified ending (an internal check); nothing to compare.
        std::fclose(fp);
        std::fclose(os);
        std::free(out);
        return 0;
    }
    std::fclose(fp);
    std::fclose(os);

    const std::string input(reinterpret_cast<const char *>(in.data), in.size);
    const std::string output(out, outlen);
    std::free(out);
    if (input.find('\0') != std::string::npos) return 0;
    const std::vector<std::string> inl = lines(input);
    const std::vector<std::string> outl = lines(output);
    if (!output.empty() && output.back() != '\n') fuzz::fail("last output line without a newline");
    if (inl.size() != outl.size()) fuzz::fail("line count changed");
    if (cfg.immunefirst > 0) return 0;
    for (size_t i = 0; i < inl.size(); ++i) {
        if (!subsequence(printing(inl[i]), printing(outl[i]))) fuzz::fail("text lost from a line");
    }

    // Plain ASCII tables (no tabs, escapes or line ends) in fill mode: the
    // first separator of every row stands in the same column.
    if (sep != "&" || !cfg.fillmode || cfg.pflag) return 0;
    for (unsigned char ch : input)
        if (ch != '\n' && (ch < 0x20 || ch > 0x7e || ch == '\\')) return 0;
    size_t column = std::string::npos;
    for (size_t i = 0; i < inl.size(); ++i) {
        if (inl[i].find('&') == std::string::npos) continue;
        const size_t at = outl[i].find('&');
        if (column == std::string::npos) column = at;
        if (at != column) fuzz::fail("separators do not line up");
    }
    return 0;
}
