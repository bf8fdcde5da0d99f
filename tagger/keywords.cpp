// The keyword sets: one tree per language (lex shares C's), holding its
// keywords as Labels of type 0 whose code steers the scanners, and later
// every recorded name.  Each scanner file holds its own keyword table; the
// language rows say which tree each goes into.
#include <cstring>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

kit::PStree *ctree = nullptr;
kit::PStree *mpltree = nullptr;
kit::PStree *textree = nullptr;
kit::PStree *vimtree = nullptr;
kit::PStree *yacctree = nullptr;

void enterkeyword(const char *word, int code) { makeLabel(word, nullptr, code, TTnever); }

void initkeywords(int, kit::ga_keyword *) {
    for (const LanguageDef &l : languages) {
        if (!l.keywords) continue;
        curtree = kit::ps_new();
        kit::outofmem(curtree, "%s\n", "initkeywords: unable to allocate a PS tree");
        *l.tree = curtree;
        l.keywords();
    }

    keylblcnt = 0;
    for (const Label *l = lhd; l; l = l->nxt) ++keylblcnt;

    for (const LanguageDef &l : languages) {
        if (l.keywords) kit::ps_optimize(*l.tree);
    }
}

Label *lookup(kit::PStree *tree, const char *text) {
    void *found = nullptr;
    kit::ps_search(tree, text, &found);
    return static_cast<Label *>(found);
}

bool iskeyword(kit::PStree *tree, const char *name) {
    const Label *entry = lookup(tree, name);
    return entry && entry->type == TTnever && std::strcmp(entry->name, name) == 0;
}

}  // namespace tagger
