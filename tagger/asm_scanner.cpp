// The assembler line scanner for #pragma asm blocks: tags imported (xref) and
// exported (xdef) names and the labels defined in the block.
#include <cctype>
#include <cstring>
#include <string>

#include "tagger/tagger.h"

namespace tagger {

/// Whether c may stand in a label.
static bool isnamechar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

/// Text from p up to white space or the end.
static std::string wordat(const char *p) {
    const char *q = p;
    while (*q && !kit::is_white(*q)) ++q;
    return std::string(p, q);
}

/// Whether p starts with the directive (in any case) followed by white space.
static bool isdirective(const char *p, const char *directive) {
    for (; *directive; ++p, ++directive) {
        if (std::tolower(static_cast<unsigned char>(*p)) != *directive) return false;
    }
    return kit::is_white(*p);
}

/// Tags a name that C does not know yet.
static void tagnew(const std::string &name, char *line, int type) {
    if (!name.empty() && !lookup(ctree, name.c_str())) makeLabel(name.c_str(), line, 0, type);
}

/// A label "name:" or "_name:"; an underscore label of an exported name
/// turns the export into a label seen from C.
static void labelline(char *line, const char *start, const char *colon) {
    const bool underscore = *start == '_';
    const char *p = underscore ? start + 1 : start;
    const char *end = p;
    while (end < colon && isnamechar(*end)) ++end;
    if (end != colon || end == p) return;
    const std::string name(p, end);
    Label *known = lookup(ctree, name.c_str());
    if (!known) {
        makeLabel(name.c_str(), line, 0, TTasmlabel);
    } else if (known->type == TTasmxdef && underscore) {
        freeLabel(known, LANG_C);
        makeLabel(name.c_str(), line, 0, TTasmlabelc);
    }
}

void asmline(char *line) {
    if (!line) return;
    // The comment is cut from a copy: the tag keeps the whole source line, so
    // that its search pattern matches the line as it stands in the file.
    std::string work(line);
    const char *colon = std::strchr(work.c_str(), ':');
    if (const size_t semicolon = work.find(';'); semicolon != std::string::npos)
        work.resize(semicolon);
    if (colon && colon >= work.c_str() + work.size()) colon = nullptr;
    const char *p = kit::skipwhite(work.c_str());
    if (isdirective(p, "xref")) {
        p = kit::skipwhite(p + 4);
        if (*p == '_') tagnew(wordat(p + 1), line, TTasmxref);
        return;
    }
    if (isdirective(p, "xdef")) {
        p = kit::skipwhite(p + 4);
        if (*p == '_') ++p;
        tagnew(wordat(p), line, TTasmxdef);
        return;
    }
    if (colon) labelline(line, p, colon);
}

}  // namespace tagger
