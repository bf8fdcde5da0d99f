// Fuzz target: the colour file reader.  The input is written as
// "rdcolor.dat" in a private directory and read by rdcolor.  Every colour
// string must then be set (empty or a decoded value) and printable.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    fuzz::enter_private_dir("colorfile");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::write_file("rdcolor.dat", data, size);
    kit::rdcolor();
    FILE *null = std::fopen("/dev/null", "w");
    for (int i = 0; i < kit::NCOLORS; ++i) {
        const char *c = *kit::colortable[i].current;
        if (!c) fuzz::fail("colour string unset");
        // Decoded values are at most as long as the 79-character pieces read.
        if (std::strlen(c) > 79) fuzz::fail("colour value longer than a line piece");
        const std::string ref = std::string(
                                    "\xAD"
                                    "X") +
                                std::to_string(i);
        kit::putcolor(ref.c_str(), null);
        kit::printable(c);
    }
    std::fclose(null);
    kit::colorsetup = kit::ColorSetup{};
    return 0;
}
