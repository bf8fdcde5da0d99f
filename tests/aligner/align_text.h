// Test support: runs the alignment engine in-process on a text.
#pragma once

#include <cstdio>
#include <string>

#include "aligner/aligner.h"

namespace aligner {

/// Aligns text with the current settings and returns what was written.
inline std::string align_text(const std::string &text) {
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    FILE *out = std::tmpfile();
    align_stream(in, out);
    std::fclose(in);
    std::rewind(out);
    std::string result;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) result.append(buf, n);
    std::fclose(out);
    return result;
}

}  // namespace aligner
