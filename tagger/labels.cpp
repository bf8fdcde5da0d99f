// The Label store: one list of Labels in creation order, plus a name entry
// in the tree of the language being read.  A Label carries the text its
// writer needs: the source line, its line number, or a finished TAGS entry.
// Labels and their texts are carved from large blocks that live until the
// end of the run: all but the few a scanner withdraws are written at the
// end, and an allocation each for a Label, its name and its line cost more
// time and memory than the Label itself.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

thread_local LabelStore store;

namespace {

/// Size of a block of the store; a larger request gets a block of its own.
constexpr size_t STORE_BLOCK = size_t{1} << 20;

/// The line text a new Label keeps, by the mode it is made in.
std::string linetext(const char *name, const char *line) {
    if (settings.etags) return etagsentry(name, line);
    if (settings.staticmode) return std::to_string(curline);
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

/// n bytes of the store, aligned for a Label.
void *carve(size_t n) {
    n = (n + alignof(Label) - 1) & ~(alignof(Label) - 1);
    if (n > store.blockleft) {
        const size_t size = n > STORE_BLOCK / 4 ? n : STORE_BLOCK;
        store.blocks.emplace_back(new char[size]);
        if (size == n) return store.blocks.back().get();
        store.blockfree = store.blocks.back().get();
        store.blockleft = size;
    }
    void *p = store.blockfree;
    store.blockfree += n;
    store.blockleft -= n;
    return p;
}

/// Gives back the text at p, ended by a NUL, when it is the last thing
/// carved: a tag withdrawn at once (most withdrawn tags are) keeps no line.
/// Only the line goes back; its name may still be a word of a word set.
void uncarve(const char *p) {
    if (!p || store.blocks.empty()) return;
    const size_t n = (std::strlen(p) + 1 + alignof(Label) - 1) & ~(alignof(Label) - 1);
    if (p + n != store.blockfree) return;
    store.blockfree -= n;
    store.blockleft += n;
}

/// A copy of n bytes of text, ended by a NUL, in the store.
char *storecopy(const char *text, size_t n) {
    char *copy = static_cast<char *>(carve(n + 1));
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

/// A copy of a source line without its newline: the line text of a Label
/// made in plain mode, copied once, without a temporary.
char *plainline(const char *line) {
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\n') --n;
    return storecopy(line, n);
}

/// The tree a language's names are entered in.
WordIndex *treeof(int language) {
    return language >= 0 && language < NLANGUAGES ? *languages[language].tree : curtree;
}

}  // namespace

void makeLabel(const char *name, const char *line, int code, int type) {
    const char *nm = kit::skipwhite(name);
    if (!*nm) {
        if (settings.warnings) {
            kit::errmsg(kit::MSG_WARNING, "makeLabel given a null label at line%ld<%s>\n", curline,
                        kit::printable(line ? line : ""));
        }
        return;
    }

    Label *lbl = nullptr;
    {
        kit::AllocNote note("makeLabel");
        lbl = new (carve(sizeof(Label))) Label{};
    }
    lbl->prv = store.ltl;
    if (store.ltl) {
        store.ltl->nxt = lbl;
    } else {
        store.lhd = lbl;
    }
    store.ltl = lbl;

    lbl->fname = curfile;
    lbl->code = static_cast<unsigned char>(code & 0xFF);
    lbl->type = type & 0xFF;
    lbl->sflag = static_cast<unsigned char>(settings.staticmode & 0xFF);
    {
        kit::AllocNote note("makeLabel init", nm);
        lbl->name = storecopy(nm, std::strlen(nm));
        // The entry stays with the Label entered first.  A name with
        // characters outside the tree's class is not entered, and such a
        // Label keeps no entry.
        if (aheadscan)
            ahead_enter(lbl);
        else if (curtree)
            curtree->insert(lbl->name, lbl);
    }

    if (!line) return;
    kit::AllocNote note("makeLabel line", line);
    if (!settings.etags && !settings.staticmode) {
        lbl->line = plainline(line);
        return;
    }
    const std::string text = linetext(name, line);
    lbl->line = storecopy(text.data(), text.size());
}

char *storetext(const char *text) { return storecopy(text, std::strlen(text)); }

void freeLabel(Label *lbl, int language) {
    if (!lbl) {
        if (settings.warnings)
            kit::errmsg(kit::MSG_WARNING, "freeLabel: was given a null pointer to free\n");
        return;
    }
    if (lbl->type == TTnever) return;
    if (lbl == cscanner.pendingfunc) cscanner.pendingfunc = nullptr;

    // The entry goes whatever Label it names, but a keyword's entry stays:
    // the keywords steer the scanners for the whole run, and a withdrawn
    // tag such as the char of `typedef signed char int8;` must not unmake
    // the keyword char.  The name is looked up as every text is, by its
    // first word.
    if (aheadscan) {
        ahead_remove(lbl);
    } else if (WordIndex *tree = treeof(language)) {
        const std::string_view key = tree->keyof(lbl->name);
        const Label *entered = tree->find(key);
        if (entered && entered->type != TTnever) tree->erase(key);
    }
    uncarve(lbl->line);
    lbl->name = lbl->line = lbl->fname = nullptr;
    lbl->type = 0;
    lbl->code = 0;

    if (lbl->prv) {
        lbl->prv->nxt = lbl->nxt;
    } else {
        store.lhd = lbl->nxt;
    }
    if (lbl->nxt) {
        lbl->nxt->prv = lbl->prv;
    } else {
        store.ltl = lbl->prv;
    }
}

void release_trees() {
    for (int n = NLANGUAGES - 1; n >= 0; --n) {
        if (!languages[n].keywords) continue;
        delete *languages[n].tree;
        *languages[n].tree = nullptr;
    }
    curtree = nullptr;
    forgetkeywords();
}

}  // namespace tagger
