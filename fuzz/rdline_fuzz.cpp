// Fuzz target: rdline.  The first byte sets the buffer size, the rest is a
// settings file.  Each line returned fits the buffer, is not empty and ends
// in a character that is not white space (a form feed apart).
#include <cctype>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in{data, size};
    const int bufsize = 2 + in.take();
    FILE *fp = fuzz::memstream(in.data, in.size);
    if (!fp) std::abort();
    std::vector<char> buf(static_cast<size_t>(bufsize));
    size_t count = 0;
    while (char *line = kit::rdline(buf.data(), bufsize, fp)) {
        if (line != buf.data()) fuzz::fail("result is not the buffer");
        const size_t n = strnlen(line, buf.size());
        if (n >= buf.size()) fuzz::fail("line not terminated inside the buffer");
        if (n == 0) fuzz::fail("empty line returned");
        const unsigned char last = static_cast<unsigned char>(line[n - 1]);
        if (std::isspace(last) && last != '\f') fuzz::fail("trailing white space kept");
        if (++count > in.size) fuzz::fail("more lines than bytes");
    }
    std::fclose(fp);
    return 0;
}
