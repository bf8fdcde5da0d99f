// Fuzz target: stpnxt.  The input is a scan format, a NUL, and the text.
// The result must lie within the text, and stepping the text field by field
// (as the callers do) must come to an end.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string all(reinterpret_cast<const char *>(data), size);
    const size_t nul = all.find('\0');
    const std::string fmt = all.substr(0, nul == std::string::npos ? 0 : nul);
    const std::string text = nul == std::string::npos ? all : all.substr(nul + 1);
    const char *s = text.c_str();
    const char *end = s + std::strlen(s);

    if (kit::stpnxt(static_cast<const char *>(nullptr), fmt.c_str()))
        fuzz::fail("null input gave a position");
    const char *r = kit::stpnxt(s, fmt.c_str());
    if (!r || r < s || r > end) fuzz::fail("position outside the text");

    // The callers' loop: a word and the white space after it, until the end.
    size_t steps = 0;
    for (const char *p = kit::skipwhite(s); *p; ++steps) {
        const char *q = kit::stpnxt(p, "%s%b");
        if (q <= p || q > end) fuzz::fail("%s%b made no progress");
        if (steps > text.size()) fuzz::fail("%s%b loop does not end");
        p = q;
    }
    return 0;
}
