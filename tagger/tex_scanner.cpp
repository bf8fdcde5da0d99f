// The TeX line scanner: tags the arguments of \label{...} and \cite{...}.
#include <cstring>
#include <string>

#include "tagger/tagger.h"

namespace tagger {

/// Tag type and code that an entry's code gives its argument.
struct TexKind {
    int type;
    int code;
};

/// Entry codes of the commands whose argument is tagged.
enum : int { TEX_CITE = 0, TEX_LABEL = 1 };

/// What each entry code tags, indexed by the code.
static constexpr TexKind texkinds[] = {
    {TTtexcite, TEX_CITE},
    {TTtexlabel, TEX_LABEL},
};

static constexpr Keyword texwords[] = {{"cite", TEX_CITE}, {"label", TEX_LABEL}};

/// The tree's characters: a command name is letters only.
static int texclass(int c) { return std::isalpha(static_cast<unsigned char>(c)); }

void texkeywords() {
    curtree->setclass(texclass);
    enterkeywords(texwords);
}

/// Length of the text before the comment: a backslash hides the character
/// after it, so \% starts no comment.
static size_t commentstart(const char *line) {
    size_t i = 0;
    for (; line[i]; ++i) {
        if (line[i] == '\\' && line[i + 1]) {
            ++i;
            continue;
        }
        if (line[i] == '%') break;
    }
    return i;
}

/// The argument after an opening brace: blanks skipped, up to '}', white
/// space or the end of the line.
static std::string braceargument(const char *afterbrace) {
    const char *p = kit::skipwhite(afterbrace);
    const char *q = p;
    while (*q && *q != '}' && !kit::is_white(*q)) ++q;
    return std::string(p, q);
}

/// Steps over the optional arguments of a command, `[p.~5]` in
/// \cite[p.~5]{knuth}; the text after them.
static const char *skipoptional(const char *p) {
    while (*p == '[') {
        const char *close = std::strchr(p, ']');
        if (!close) return p;
        p = close + 1;
    }
    return p;
}

void texline(char *line) {
    if (!line) return;
    // Control words are looked up in the text before the comment only.
    const std::string code(line, commentstart(line));
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i] != '\\') continue;
        const char *after = nullptr;
        const Label *entry = lookup(textree, code.c_str() + i + 1, &after);
        if (!entry || entry->code >= std::size(texkinds)) continue;
        const char *brace = skipoptional(line + (after - code.c_str()));
        if (*brace != '{') continue;
        const std::string arg = braceargument(brace + 1);
        if (arg.empty()) continue;
        const TexKind &kind = texkinds[entry->code];
        makeLabel(arg.c_str(), line, kind.code, kind.type);
    }
}

}  // namespace tagger
