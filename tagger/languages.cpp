// The languages labrik reads: one row each, indexed by the language number.
// A row names the suffixes that select the language, its word tree, where
// its keywords come from and which scanner reads its files; the driver, the
// reader, the Label store and the keyword sets all work from these rows.
#include <cstring>
#include <string_view>

#include "tagger/tagger.h"

namespace tagger {

namespace {

/// The C scanner as a token scanner of the table.
int ctokens(char *word, char *position, char *line, int elsedepth) {
    runhdrfsa(word, position, line, elsedepth);
    return 0;
}

void cendoffile() { runhdrfsa(nullptr, nullptr, nullptr, 0); }
void yaccendoffile() { runyaccfsa(nullptr, nullptr, nullptr); }
void texendoffile() { texline(nullptr); }
void vimendoffile() { vimline(nullptr); }
void mplendoffile() { mplline(nullptr); }

}  // namespace

constexpr LanguageDef languages[NLANGUAGES] = {
    {LANG_C, {}, &ctree, ckeywords, ctokens, nullptr, cendoffile, false, true},
    {LANG_LEX, {".l", ".lex"}, &ctree, nullptr, ctokens, nullptr, cendoffile, true, true},
    {LANG_MAPLE, {".mv"}, &mpltree, mplkeywords, nullptr, mplline, mplendoffile, false, false},
    {LANG_TEX, {".tex"}, &textree, texkeywords, nullptr, texline, texendoffile, false, false},
    {LANG_VIM,
     {".vim", ".vimrc"},
     &vimtree,
     vimkeywords,
     nullptr,
     vimline,
     vimendoffile,
     false,
     false},
    {LANG_YACC,
     {".y", ".yacc"},
     &yacctree,
     yacckeywords,
     yacctokens,
     nullptr,
     yaccendoffile,
     false,
     false},
};

constexpr std::array<const char *, 16> suffixsearch = {
    "h", "H",   "hpp", "c",    "C",   "cpp", "c++", "cxx",
    "l", "lex", "y",   "yacc", "tex", "vim", "mv",  "vimrc",
};

namespace {

/// Whether the search list holds a suffix (given with its dot).
constexpr bool searched(const char *dotted) {
    for (const char *s : suffixsearch) {
        if (std::string_view(s) == std::string_view(dotted + 1)) return true;
    }
    return false;
}

/// Every row sits at its own number, and a name without a suffix finds
/// every language's files.
constexpr bool wellformed() {
    for (int n = 0; n < NLANGUAGES; ++n) {
        if (languages[n].number != n) return false;
        for (const char *s : languages[n].suffixes) {
            if (s && !searched(s)) return false;
        }
    }
    return true;
}

static_assert(wellformed(), "a language row out of place, or a suffix missing from the search");

}  // namespace

int language_of(const char *name) {
    const char *dot = std::strrchr(name, '.');
    if (!dot) return LANG_C;
    for (const LanguageDef &l : languages) {
        for (const char *s : l.suffixes) {
            if (s && std::strcmp(dot, s) == 0) return l.number;
        }
    }
    return LANG_C;
}

bool hasknownsuffix(const char *name) {
    const char *dot = std::strrchr(name, '.');
    if (!dot) return false;
    for (const char *suffix : suffixsearch) {
        if (std::strcmp(dot + 1, suffix) == 0) return true;
    }
    return false;
}

}  // namespace tagger
