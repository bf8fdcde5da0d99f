// Opening files along a search path held in an environment variable
// (fopenv), and opening a file whose name may lack its suffix (fopenx).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "lib/support.h"

namespace kit {

char *fopenv_name = nullptr;
char *fopenx_buf = nullptr;

// Size of fopenx_buf; it only grows.
static std::size_t fopenx_size = 0;

/// Where fopenv looks, by the first letter of the mode the caller gave.
struct ModeRule {
    char letter;
    bool plain_first;
    bool plain_last;
};

/// Modes not listed here are looked for along the path only.
static constexpr ModeRule mode_rules[] = {
    {'r', true, false},
    {'w', false, true},
    {'a', false, true},
};

/// The rule for a mode letter, or null.
static const ModeRule *rule_for(char letter) {
    for (const ModeRule &r : mode_rules) {
        if (r.letter == letter) return &r;
    }
    return nullptr;
}

/// Releases the remembered name.
static void forget_name() {
    std::free(fopenv_name);
    fopenv_name = nullptr;
}

/// Remembers a copy of the name a file was opened under.
static void remember(const char *name) {
    fopenv_name = static_cast<char *>(std::calloc(std::strlen(name) + 1, 1));
    outofmem(fopenv_name, "%s: <%s>\n", "fopenv", name);
    std::strcpy(fopenv_name, name);
}

/// The search path in the upper-cased variable, or null.
static const char *search_path(const char *var) {
    if (!var || !*var) return nullptr;
    std::string upper(var);
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::getenv(upper.c_str());
}

/// Tries name in every directory of the path, in order.
static FILE *open_along(const char *path, const char *name, const char *mode) {
    std::string joined;
    for (const char *entry = path;;) {
        const char *end = findany(entry, ";,");
        std::size_t len = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        joined.assign(entry, len);
        if (joined.empty() || joined.back() != '/') joined += '/';
        joined += name;
        if (FILE *fp = std::fopen(joined.c_str(), mode)) {
            remember(joined.c_str());
            return fp;
        }
        if (!end) return nullptr;
        entry = end + 1;
    }
}

FILE *fopenv(const char *name, const char *mode, const char *var) {
    forget_name();
    const char *path = search_path(var);
    std::string lmode(mode);
    if (std::isupper(static_cast<unsigned char>(lmode[0]))) {
        lmode[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lmode[0])));
    }
    const ModeRule *rule = rule_for(mode[0]);
    FILE *fp = nullptr;
    if (rule && rule->plain_first && (fp = std::fopen(name, lmode.c_str()))) {
        remember(name);
        return fp;
    }
    if (path && (fp = open_along(path, name, lmode.c_str()))) return fp;
    if (rule && rule->plain_last && (fp = std::fopen(name, lmode.c_str()))) {
        remember(name);
        return fp;
    }
    return nullptr;
}

int fopenx_fileput(const char *fmt, ...) {
    std::size_t fmtlen = std::strlen(fmt);
    std::size_t want = fopenx_size;
    if (fmtlen > want) want = fmtlen + 256;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<std::size_t>(n) + 1 > want) want = static_cast<std::size_t>(n) + 1;
    if (want > fopenx_size) {
        char *grown = static_cast<char *>(std::realloc(fopenx_buf, want));
        outofmem(grown, "fopenx_fileput: unable to allocate buffer for <%s>\n", printable(fmt));
        fopenx_buf = grown;
        fopenx_size = want;
    }
    n = std::vsnprintf(fopenx_buf, fopenx_size, fmt, again);
    va_end(again);
    return n;
}

/// Opens name through fopenv when a variable is named, else plainly, and
/// records the name it was opened under.
static FILE *open_recorded(const char *name, const char *mode, const char *var) {
    if (var && *var) {
        FILE *fp = fopenv(name, mode, var);
        if (fp) fopenx_fileput("%s", fopenv_name);
        return fp;
    }
    FILE *fp = std::fopen(name, mode);
    if (fp) fopenx_fileput("%s", name);
    return fp;
}

/// The name's own suffix: the text after its last '.', when that '.' stands
/// after the last '/'; null when there is none.
static const char *own_suffix(const char *name) {
    const char *dot = std::strrchr(name, '.');
    const char *slash = std::strrchr(name, '/');
    if (!dot || (slash && slash > dot)) return nullptr;
    return dot + 1;
}

FILE *fopenx(const char *name, const char *mode, const char *suffix, const char *var) {
    forget_name();
    if (!name) {
        errmsg(MSG_WARNING, "fopenx: null filename\n");
        return nullptr;
    }
    if (!mode) {
        errmsg(MSG_WARNING, "fopenx: null mode\n");
        return nullptr;
    }
    if (!suffix) {
        FILE *fp = fopenv(name, mode, var);
        if (fp) fopenx_fileput("%s", fopenv_name);
        return fp;
    }
    if (*suffix == '.') ++suffix;
    const char *own = own_suffix(name);
    if (own && std::strcmp(own, suffix) == 0) return open_recorded(name, mode, var);
    fopenx_fileput("%s.%s", name, suffix);
    std::string composed(fopenx_buf);
    FILE *fp =
        var && *var ? fopenv(composed.c_str(), mode, var) : std::fopen(composed.c_str(), mode);
    return fp;
}

}  // namespace kit
