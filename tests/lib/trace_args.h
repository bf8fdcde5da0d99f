// Test support: a modifiable argument vector to start the tracer with.
#pragma once

#include <string>
#include <vector>

#include "lib/support.h"

/// A modifiable argument vector for initdbg.
struct Args {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    int argc;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string &s : words) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        argc = static_cast<int>(words.size());
    }
    void start() { kit::initdbg(&argc, ptrs.data()); }
};
