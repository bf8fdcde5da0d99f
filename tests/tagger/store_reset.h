// Test support: empties labrik's Label store and keyword trees between tests.
#pragma once

#include <cstdlib>

#include "tagger/tagger.h"

namespace tagger {

/// Releases every Label, keyword entries included, and the five trees, so
/// that the next test starts with an empty store and no trees.
inline void release_store() {
    for (Label *l = lhd; l;) {
        Label *next = l->nxt;
        std::free(l->name);
        std::free(l->line);
        std::free(l);
        l = next;
    }
    lhd = ltl = nullptr;
    for (kit::PStree **t : {&ctree, &mpltree, &textree, &vimtree, &yacctree}) {
        kit::ps_free(*t, nullptr);
        *t = nullptr;
    }
    curtree = nullptr;
    pendingfunc = nullptr;
}

}  // namespace tagger
