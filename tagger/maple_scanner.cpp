// The Maple line scanner: tags the names assigned procedures, arrow maps and,
// with -g, other values.
#include <cctype>
#include <cstring>
#include <string>

#include "tagger/tagger.h"

namespace tagger {

/// Codes of the Maple tags.
enum : int {
    MPL_MAP = 1,
    MPL_PROC = 2,
    MPL_VAR = 3,
};

/// The keyword a procedure's value begins with.
static constexpr Keyword mplwords[] = {{"proc", MPL_PROC}};

void mplkeywords() { enterkeywords(mplwords); }

/// Whether c may stand in an assigned name.
static bool isnamechar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

/// Cuts the line at its comment; a backslash hides the character after it.
static void cutcomment(char *line) {
    for (char *p = line; *p; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
            continue;
        }
        if (*p == '#') {
            *p = '\0';
            return;
        }
    }
}

/// The word that ends just before the colon of ":="; empty when there is
/// none or it holds anything but letters, digits and '_'.
static std::string assignedname(const char *line, const char *colon) {
    const char *end = colon;
    while (end > line && kit::is_white(end[-1])) --end;
    const char *start = end;
    while (start > line && !kit::is_white(start[-1])) --start;
    for (const char *p = start; p < end; ++p) {
        if (!isnamechar(*p)) return {};
    }
    return std::string(start, end);
}

/// Whether the value starts an arrow map: a parameter list, then "->".
static bool ismap(const char *p) {
    while (*p && (kit::is_white(*p) || std::isalnum(static_cast<unsigned char>(*p)) ||
                  std::strchr("(),", *p)))
        ++p;
    return p[0] == '-' && p[1] == '>';
}

void mplline(char *line) {
    if (!line) return;
    // The comment is cut from a copy: the tag keeps the whole source line, so
    // that its search pattern matches the line as it stands in the file.
    std::string work(line);
    cutcomment(work.data());
    const char *text = work.c_str();
    const char *colon = std::strchr(text, ':');
    if (!colon || colon[1] != '=') return;
    const std::string name = assignedname(text, colon);
    if (name.empty()) return;

    const char *value = kit::skipwhite(colon + 2);
    if (std::strncmp(value, "proc", 4) == 0) {
        if (*kit::skipwhite(value + 4) == '(') makeLabel(name.c_str(), line, MPL_PROC, TTmplproc);
        return;
    }
    if (ismap(value)) {
        makeLabel(name.c_str(), line, MPL_MAP, TTmplmap);
    } else if (settings.globals) {
        makeLabel(name.c_str(), line, MPL_VAR, TTmplvar);
    }
}

}  // namespace tagger
