// The keyword sets: one tree per language, holding its keywords as Labels
// of type 0 whose code steers the scanners, and later every recorded name.
#include <cctype>
#include <string>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

kit::PStree *ctree = nullptr;
kit::PStree *mpltree = nullptr;
kit::PStree *textree = nullptr;
kit::PStree *vimtree = nullptr;
kit::PStree *yacctree = nullptr;

namespace {

/// A keyword and the code its scanner acts on.
struct Keyword {
    const char *word;
    int code;
};

constexpr Keyword yaccwords[] = {
    {"left", 2}, {"right", 3}, {"token", 4}, {"type", 7}, {"union", 10},
};

constexpr Keyword texwords[] = {{"cite", 0}, {"label", 1}};

/// Plain C keywords (code 0): no declaration context follows them.
constexpr const char *cwords[] = {
    "auto",   "break",  "case",     "char",     "const",  "continue", "default",
    "do",     "double", "else",     "entry",    "float",  "for",      "goto",
    "if",     "int",    "long",     "register", "return", "short",    "sizeof",
    "static", "switch", "unsigned", "void",     "while",  "FILE",     "NULL",
};

/// Plain C++ keywords (code 0), entered only in C++ mode.
constexpr const char *cppwords[] = {
    "catch", "delete", "friend", "new", "private", "protect", "public", "template", "this", "throw",
};

constexpr Keyword ctypewords[] = {
    {"enum", 3}, {"struct", 1}, {"typedef", 6}, {"union", 1}, {"extern", 11},
};

/// vim command words, entered as every abbreviation from a minimum length up.
struct Abbrev {
    const char *word;
    int minlen;
    int code;
};

constexpr Abbrev vimabbrevs[] = {{"syntax", 2, 1}, {"function", 2, 6}, {"command", 3, 8}};

constexpr Keyword vimwords[] = {{"cluster", 4}, {"keyword", 5}, {"match", 2}, {"region", 3}};

constexpr Keyword mplwords[] = {{"proc", 2}};

/// A new tree made current, so that makeLabel enters the keywords there.
kit::PStree *newtree() {
    curtree = kit::ps_new();
    kit::outofmem(curtree, "%s\n", "initkeywords: unable to allocate a PS tree");
    return curtree;
}

void enter(const char *word, int code) { makeLabel(word, nullptr, code, TTnever); }

template <size_t N>
void enter(const Keyword (&words)[N]) {
    for (const Keyword &k : words) enter(k.word, k.code);
}

template <size_t N>
void enter(const char *const (&words)[N], int code) {
    for (const char *w : words) enter(w, code);
}

void enterabbrevs(const Abbrev &a) {
    const std::string word(a.word);
    for (size_t n = static_cast<size_t>(a.minlen); n <= word.size(); ++n) {
        enter(word.substr(0, n).c_str(), a.code);
    }
}

}  // namespace

int cppclass(int c) {
    return c == '_' || c == ':' || c == '~' || std::isalnum(static_cast<unsigned char>(c));
}

int texclass(int c) { return std::isalpha(static_cast<unsigned char>(c)); }

void initkeywords(int, kit::ga_keyword *) {
    yacctree = newtree();
    enter(yaccwords);

    textree = newtree();
    textree->isclass = texclass;
    enter(texwords);

    ctree = newtree();
    if (settings.cppmode) ctree->isclass = cppclass;
    enter(cwords, 0);
    if (settings.cppmode) {
        enter(cppwords, 0);
        enter("class", 1);
    }
    enter(ctypewords);

    vimtree = newtree();
    for (const Abbrev &a : vimabbrevs) enterabbrevs(a);
    enter(vimwords);

    mpltree = newtree();
    enter(mplwords);

    keylblcnt = 0;
    for (const Label *l = lhd; l; l = l->nxt) ++keylblcnt;

    for (kit::PStree *t : {ctree, mpltree, textree, vimtree, yacctree}) kit::ps_optimize(t);
}

Label *lookup(kit::PStree *tree, const char *text) {
    void *found = nullptr;
    kit::ps_search(tree, text, &found);
    return static_cast<Label *>(found);
}

}  // namespace tagger
