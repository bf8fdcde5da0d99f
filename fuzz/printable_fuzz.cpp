// Fuzz target: printable, printablechar and printablen.  Each rendering must
// have the length its rules give: printable renders a control byte 1-30 as
// two characters, a byte from 128 up as four and any other byte as one, for
// the whole string however long; printablechar fits its 10-byte buffer;
// printablen renders a counted buffer, NUL bytes included.
#include "fuzz/harness.h"

namespace {

/// Length of printable's rendering of s.
size_t rendered(const char *s) {
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
        n += *p >= 1 && *p <= 30 ? 2 : *p >= 128 ? 4 : 1;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string all(reinterpret_cast<const char *>(data), size);
    const char *s = all.c_str();
    const size_t len = std::strlen(s);

    // Six renderings of tails of the string: the sixth reuses the first
    // buffer of the ring, which must grow to the whole string.
    const char *r[6];
    for (int i = 0; i < 6; ++i) r[i] = kit::printable(s + (i < 5 ? len * i / 5 : 0));
    for (int i = 1; i < 5; ++i) {
        if (std::strlen(r[i]) != rendered(s + len * i / 5)) fuzz::fail("printable length");
    }
    if (std::strlen(r[5]) != rendered(s)) fuzz::fail("printable length after the ring came round");

    for (size_t i = 0; i < size && i < 64; ++i) {
        const size_t want = data[i] < 32 ? 2 : data[i] < 127 ? 1 : 4;
        if (std::strlen(kit::printablechar(data[i])) != want) fuzz::fail("printablechar length");
    }

    // printablen renders NUL as ^@; a short buffer comes out whole, a long
    // one may be cut near the end of its buffer.
    size_t want = 0;
    for (unsigned char ch : all) want += ch <= 30 ? 2 : ch >= 128 ? 4 : 1;
    const size_t got = std::strlen(kit::printablen(all.data(), static_cast<int>(size)));
    if (got > want) fuzz::fail("printablen longer than its rendering");
    if (size <= 60 && got != want) fuzz::fail("printablen cut a short buffer");
    return 0;
}
