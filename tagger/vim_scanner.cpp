// The vim line scanner: tags syntax groups, functions and user commands.
#include <cctype>
#include <cstring>
#include <string>

#include "tagger/tagger.h"

namespace tagger {

/// Entry codes of the vim keywords that start a definition.
enum : int {
    VIM_SYNTAX = 1,
    VIM_MATCH = 2,  ///< the syntax item kinds, "match" to "keyword"
    VIM_REGION = 3,
    VIM_CLUSTER = 4,
    VIM_KEYWORD = 5,
    VIM_SYNFIRST = VIM_MATCH,
    VIM_SYNLAST = VIM_KEYWORD,
    VIM_FUNCTION = 6,
    VIM_FUNCCODE = 7,  ///< code of a tagged function
    VIM_COMMAND = 8,
    VIM_CMDCODE = 9,  ///< code of a tagged user command
};

/// vim command words, entered as every abbreviation from a minimum length up.
struct Abbrev {
    const char *word;
    size_t minlen;
    int code;
};

static constexpr Abbrev vimabbrevs[] = {
    {"syntax", 2, VIM_SYNTAX}, {"function", 2, VIM_FUNCTION}, {"command", 3, VIM_COMMAND}};

/// The syntax item kinds, and vim9's `def`, which defines a function too.
static constexpr Keyword vimwords[] = {{"cluster", VIM_CLUSTER},
                                       {"keyword", VIM_KEYWORD},
                                       {"match", VIM_MATCH},
                                       {"region", VIM_REGION},
                                       {"def", VIM_FUNCTION}};

void vimkeywords() {
    for (const Abbrev &a : vimabbrevs) {
        const std::string word(a.word);
        for (size_t n = a.minlen; n <= word.size(); ++n)
            enterkeyword(word.substr(0, n).c_str(), a.code);
    }
    enterkeywords(vimwords);
}

/// One character further, but never past the end of the text.
static const char *stepone(const char *p) { return *p ? p + 1 : p; }

/// Text from p up to white space, one of the stop characters or the end.
static std::string wordupto(const char *p, const char *stops) {
    const char *q = p;
    while (*q && !kit::is_white(*q) && !std::strchr(stops, *q)) ++q;
    return std::string(p, q);
}

/// The group named after `syntax match`, `syntax region` and the like; sets
/// code to the item kind's code.
static std::string syntaxgroup(const char *afterword, int *code) {
    const char *p = nullptr;
    const Label *kind = lookup(vimtree, kit::skipwhite(stepone(afterword)), &p);
    if (!kind || kind->code < VIM_SYNFIRST || kind->code > VIM_SYNLAST) return {};
    *code = kind->code;
    return wordupto(kit::skipwhite(stepone(p)), "");
}

/// The name after `function`, `function!` and their abbreviations.
static std::string functionname(const char *afterword) {
    const char *p = afterword;
    if (*p == '!') ++p;
    return wordupto(kit::skipwhite(stepone(p)), "(");
}

/// The name after `command`, past a bang and any -option words.
static std::string commandname(const char *afterword) {
    const char *p = afterword;
    if (*p == '!') ++p;
    p = kit::skipwhite(p);
    while (*p == '-') p = kit::stpnxt(p, "%s%b");
    if (!std::isalpha(static_cast<unsigned char>(*p))) return {};
    return wordupto(p, "");
}

/// The command of a line, after vim9's `export` when it leads: `export def
/// Name(` defines Name as `def Name(` does.
static const char *afterexport(const char *line) {
    const char *p = kit::skipwhite(line);
    if (std::strncmp(p, "export", 6) != 0 || !kit::is_white(p[6])) return line;
    return kit::skipwhite(p + 6);
}

void vimline(char *line) {
    if (!line) return;
    // The comment is cut off while the line is read and put back before the
    // tag is made, so the tag's line keeps it.
    char *quote = std::strchr(line, '"');
    if (quote) *quote = '\0';
    const char *after = nullptr;
    const Label *entry = lookup(vimtree, afterexport(line), &after);

    std::string name;
    int code = 0;
    int type = TTnever;
    if (entry && entry->code == VIM_SYNTAX) {
        name = syntaxgroup(after, &code);
        type = TTvimsyntax;
    } else if (entry && entry->code == VIM_FUNCTION) {
        name = functionname(after);
        code = VIM_FUNCCODE;
        type = TTvimfunc;
    } else if (entry && entry->code == VIM_COMMAND) {
        name = commandname(after);
        code = VIM_CMDCODE;
        type = TTvimcmd;
    }
    if (quote) *quote = '"';
    if (!name.empty()) makeLabel(name.c_str(), line, code, type);
}

}  // namespace tagger
