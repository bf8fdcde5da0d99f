// The keyword sets: one tree per language (lex shares C's), holding its
// keywords as Labels of type 0 whose code steers the scanners, and later
// every recorded name.  Each scanner file holds its own keyword table; the
// language rows say which tree each goes into.
#include <array>
#include <cstring>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

namespace {

/// C's keywords in a small table of their own: they answer the look-ups
/// whose decisions take nothing but whether a word is a keyword, which are
/// most of them, from memory that stays in the cache, and scans ahead read
/// it on any thread (it is made before they start and never changes).
struct KeywordSet {
    static constexpr size_t SLOTS = 256;
    std::array<Label *, SLOTS> slots{};

    void enter(Label *l) {
        size_t i = WordIndex::hash(l->name) % SLOTS;
        while (slots[i]) i = (i + 1) % SLOTS;
        slots[i] = l;
    }
    Label *find(std::string_view word, uint64_t h) const {
        for (size_t i = h % SLOTS; slots[i]; i = (i + 1) % SLOTS)
            if (slots[i]->name == word) return slots[i];
        return nullptr;
    }
};

KeywordSet ckeywordset;

}  // namespace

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
    ckeywordset = KeywordSet{};
    for (Label *l = lhd; l; l = l->nxt) {
        ++keylblcnt;
        if (ctree->find(l->name) == l) ckeywordset.enter(l);
    }
}

Label *ckeywordlabel(std::string_view word, uint64_t h) { return ckeywordset.find(word, h); }

void forgetkeywords() { ckeywordset = KeywordSet{}; }

Label *lookup(WordIndex *tree, const char *text, Depends depends) {
    if (tree != ctree) return tree->find(tree->keyof(text));
    const std::string_view word = tree->keyof(text);
    if (aheadscan) return ahead_lookup(word, depends);
    if (depends != Depends::nothing) return tree->find(word);
    // Any answer but a keyword's leads such a decision alike.
    if (word.empty() || static_cast<unsigned char>(word[0]) >= 128) return nullptr;
    return ckeywordlabel(word, WordIndex::hash(word));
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
