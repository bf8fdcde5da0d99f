// The keyword sets: one tree per language (lex shares C's), holding its
// keywords as Labels of type 0 whose code steers the scanners, and later
// every recorded name.  Each scanner file holds its own keyword table; the
// language rows say which tree each goes into.
#include <cstring>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

WordIndex *ctree = nullptr;
WordIndex *mpltree = nullptr;
WordIndex *textree = nullptr;
WordIndex *vimtree = nullptr;
WordIndex *yacctree = nullptr;

void enterkeyword(const char *word, int code) { makeLabel(word, nullptr, code, TTnever); }

void initkeywords(int, kit::ga_keyword *) {
    for (const LanguageDef &l : languages) {
        if (!l.keywords) continue;
        curtree = new WordIndex(kit::ps_isdefault);
        *l.tree = curtree;
        l.keywords();
    }

    keylblcnt = 0;
    for (const Label *l = lhd; l; l = l->nxt) ++keylblcnt;
}

Label *lookup(WordIndex *tree, const char *text, Depends depends) {
    if (aheadscan && tree == ctree) return ahead_lookup(tree->keyof(text), depends);
    return tree->find(tree->keyof(text));
}

Label *lookup(WordIndex *tree, const char *text, const char **after) {
    const std::string_view key = tree->keyof(text);
    *after = key.data() + key.size();
    return tree->find(key);
}

bool iskeyword(WordIndex *tree, const char *name) {
    const Label *entry = lookup(tree, name, Depends::nothing);
    return entry && entry->type == TTnever && std::strcmp(entry->name, name) == 0;
}

}  // namespace tagger
