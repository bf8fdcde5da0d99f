// Fuzz target: nexttoken.  The first byte sets the token buffer's size, then
// come the separator set, a NUL and the text.  Walking the text token by
// token must end, every token must fit the buffer and hold no separator, and
// the tokens together must be the text without its separators.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in{data, size};
    // A buffer of one byte holds no character, so no token could advance.
    const int bufsize = 2 + in.take() % 64;
    const std::string rest = in.take(in.size);
    const size_t nul = rest.find('\0');
    if (nul == std::string::npos) return 0;
    const std::string sep = rest.substr(0, nul);
    const std::string text = rest.substr(nul + 1);
    const char *s = text.c_str();
    const size_t len = std::strlen(s);

    std::vector<char> token(static_cast<size_t>(bufsize));
    std::string joined;
    const char *prev = s;
    size_t calls = 0;
    for (const char *src = s;; src = nullptr) {
        const char *r = kit::nexttoken(src, token.data(), bufsize, sep.c_str());
        if (!r) break;
        const size_t n = strnlen(token.data(), token.size());
        if (n >= token.size()) fuzz::fail("token overran its buffer");
        if (n == 0) fuzz::fail("empty token returned");
        if (std::strpbrk(token.data(), sep.c_str())) fuzz::fail("token holds a separator");
        if (r <= prev || r > s + len) fuzz::fail("position did not advance within the text");
        if (++calls > len) fuzz::fail("more tokens than characters");
        joined += token.data();
        prev = r;
    }
    std::string expect;
    for (size_t i = 0; i < len; ++i)
        if (!std::strchr(sep.c_str(), s[i]) || s[i] == '\0') expect += s[i];
    if (joined != expect) fuzz::fail("tokens do not add up to the text");
    // A null separator set or buffer forgets the saved position.
    if (kit::nexttoken(nullptr, token.data(), bufsize, nullptr))
        fuzz::fail("null set gave a token");
    if (kit::nexttoken(nullptr, token.data(), bufsize, sep.c_str()))
        fuzz::fail("saved position survived a reset");
    return 0;
}
