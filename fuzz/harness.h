// Shared pieces of the fuzz targets: an exit routine that unwinds instead of
// ending the process, a private working directory, and small helpers that
// turn fuzz bytes into streams and settings.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/support.h"

namespace fuzz {

/// Thrown by the exit routine: the program would have ended here with status.
struct ProgramEnd {
    int status;
};

/// The exit routine of every target: a specified ending of the program
/// (errors at levels 0 and 1, outofmem, an early status 0) becomes an
/// exception the target catches, so the process survives it.
[[noreturn]] inline void unwind(int status) { throw ProgramEnd{status}; }

/// Installs the unwinding exit routine and a quiet, predictable environment.
inline void setup() {
    kit::exitroutine = unwind;
    for (const char *v : {"GAPAGER", "PAGER", "VESKDATA", "VeskData", "LABRIK", "TAGMAGIC",
                          "TABSPC", "SCREENWIDTH", "COLUMNS", "SCREENHEIGHT", "LINES"}) {
        unsetenv(v);
    }
}

/// Makes a fresh private directory the working directory (targets that
/// write files: tags, TAGS, colour and command files).
inline void enter_private_dir(const char *tag) {
    std::string base = std::string("/tmp/fuzz-") + tag + "-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()) || chdir(name.data()) != 0) {
        std::perror("fuzz: private directory");
        std::abort();
    }
}

/// Names in the working directory, dot entries left out.
inline std::vector<std::string> listdir() {
    std::vector<std::string> names;
    if (DIR *d = opendir(".")) {
        while (const dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

/// Removes every plain file of the working directory.
inline void clear_dir() {
    for (const std::string &n : listdir()) unlink(n.c_str());
}

/// Writes bytes to a file of the working directory.
inline void write_file(const char *name, const uint8_t *data, size_t size) {
    FILE *fp = std::fopen(name, "wb");
    if (!fp) std::abort();
    if (size) std::fwrite(data, 1, size, fp);
    std::fclose(fp);
}

/// Reads a whole file; empty when it cannot be read.
inline std::string read_file(const char *name) {
    std::string out;
    if (FILE *fp = std::fopen(name, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
        std::fclose(fp);
    }
    return out;
}

/// A read stream over bytes (an empty input reads /dev/null).
inline FILE *memstream(const uint8_t *data, size_t size) {
    if (size == 0) return std::fopen("/dev/null", "r");
    return fmemopen(const_cast<uint8_t *>(data), size, "r");
}

/// Takes fuzz bytes from the front: option bytes first, the rest is content.
struct Bytes {
    const uint8_t *data;
    size_t size;
    /// Next byte, 0 when none is left.
    uint8_t take() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    /// Next n bytes (fewer when fewer are left).
    std::string take(size_t n) {
        if (n > size) n = size;
        std::string s(reinterpret_cast<const char *>(data), n);
        data += n;
        size -= n;
        return s;
    }
};

/// Stops the target: a property the code must keep does not hold.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
