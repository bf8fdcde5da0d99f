// Tag types and their priorities: the TT name table, the defaults, and the
// three ways a user changes them (LABRIK, -P, -R), each of which may name
// priority files.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

const char *const ttnames[TTend + 1] = {
    "TTnever",     "TTclass",         "TTclasslabel", "TTdefine",         "TTenumlabel",
    "TTenumtype",  "TTextern",        "TTglobal",     "TTglobalinparen",  "TTtypedef",
    "TTmaybefunc", "TTshortfuncname", "TTfuncname",   "TTyacclabel",      "TTyaccleft",
    "TTyaccright", "TTyacctoken",     "TTyacctype",   "TTyaccunionmaybe", "TTyaccunion",
    "TTyaccvar",   "TTtexlabel",      "TTtexcite",    "TTasmxref",        "TTasmxdef",
    "TTasmlabel",  "TTasmlabelc",     "TTctags",      "TTlabriks",        "TTvimcmd",
    "TTvimfunc",   "TTvimsyntax",     "TTmplproc",    "TTmplmap",         "TTmplvar",
    "TTend",
};

int *priority = nullptr;

namespace {

/// Default priority of each tag type 0 to 34.
constexpr int defaults[NPRIORITY] = {
    16, 6, 6, 4, 8, 8,  12, 10, 12, 6, 8, 8, 4, 6, 8, 8, 8, 8,
    16, 8, 8, 8, 8, 12, 10, 12, 8,  8, 8, 0, 8, 8, 0, 0, 0,
};

/// A tag type that a priority list may name.
struct Settable {
    const char *name;
    TagType type;
};

/// Every type but never (0) and yaccunionmaybe (18) can be set by name.
constexpr Settable settables[] = {
    {"class", TTclass},
    {"classlabel", TTclasslabel},
    {"define", TTdefine},
    {"enumlabel", TTenumlabel},
    {"enumtype", TTenumtype},
    {"extern", TTextern},
    {"global", TTglobal},
    {"globalinparen", TTglobalinparen},
    {"typedef", TTtypedef},
    {"maybefunc", TTmaybefunc},
    {"shortfuncname", TTshortfuncname},
    {"funcname", TTfuncname},
    {"yacclabel", TTyacclabel},
    {"yaccleft", TTyaccleft},
    {"yaccright", TTyaccright},
    {"yacctoken", TTyacctoken},
    {"yacctype", TTyacctype},
    {"yaccunion", TTyaccunion},
    {"yaccvar", TTyaccvar},
    {"texlabel", TTtexlabel},
    {"texcite", TTtexcite},
    {"asmxref", TTasmxref},
    {"asmxdef", TTasmxdef},
    {"asmlabel", TTasmlabel},
    {"asmlabelc", TTasmlabelc},
    {"ctags", TTctags},
    {"labriks", TTlabriks},
    {"vimcmd", TTvimcmd},
    {"vimfunc", TTvimfunc},
    {"vimsyntax", TTvimsyntax},
    {"mplproc", TTmplproc},
    {"mplmap", TTmplmap},
    {"mplvar", TTmplvar},
};

/// A priority word and its value.
struct PriorityWord {
    const char *word;
    int value;
};

constexpr PriorityWord priwords[] = {
    {"TOP", 0},   {"top", 0},   {"HIHI", 2},  {"hihi", 2},  {"HI", 4},     {"hi", 4},
    {"MEDHI", 6}, {"medhi", 6}, {"MED", 8},   {"med", 8},   {"MEDLO", 10}, {"medlo", 10},
    {"LO", 12},   {"lo", 12},   {"LOLO", 14}, {"lolo", 14}, {"NEVER", 16}, {"never", 16},
};

/// Size of the line buffer for priority files.
constexpr int PRIFILE_LINE = 128;

/// Splits "name=value" at its first '=' (in place) and sets that priority;
/// the name keeps any blanks around it, the value loses its leading ones.
void assign(char *piece, char *eq) {
    *eq = '\0';
    settagpriority(piece, strpriority2(kit::skipwhite(eq + 1)));
}

/// Applies the "name=value" lines of a priority file; a file that cannot be
/// opened changes nothing.
void readpriorityfile(const char *name) {
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(name, "r"), std::fclose);
    if (!fp) return;
    char buf[PRIFILE_LINE];
    while (char *line = kit::rdline(buf, sizeof buf, fp.get())) {
        if (char *eq = std::strchr(line, '=')) assign(line, eq);
    }
}

/// One piece of a priority list.
void setpriority(char *piece) {
    if (char *eq = std::strchr(piece, '=')) {
        assign(piece, eq);
    } else if (settings.restrictflag) {
        settagpriority(piece, 8);
    } else {
        readpriorityfile(piece);
    }
}

}  // namespace

void initpriority() {
    priority = static_cast<int *>(std::calloc(NPRIORITY, sizeof(int)));
    if (!priority)
        kit::errmsg(kit::MSG_ERROR, "unable to allocate %d ints for priority!!!\n", NPRIORITY);
    for (int t = 0; t < NPRIORITY; ++t) priority[t] = defaults[t];
    if (char *env = std::getenv("LABRIK")) setpriorities(env);
}

void freepriority() {
    std::free(priority);
    priority = nullptr;
}

void setpriorities(char *list) {
    if (!list) return;
    // Split at commas in place; empty pieces (consecutive commas, commas at
    // either end) are passed over.
    char *p = list;
    while (*p) {
        while (*p == ',') ++p;
        if (!*p) break;
        char *piece = p;
        while (*p && *p != ',') ++p;
        const bool more = *p == ',';
        *p = '\0';
        setpriority(piece);
        if (more) ++p;
    }
}

int strpriority2(const char *text) {
    if (std::isdigit(static_cast<unsigned char>(*text))) {
        int value = 0;
        std::sscanf(text, "%d", &value);
        return value;
    }
    for (const PriorityWord &w : priwords) {
        if (std::strcmp(text, w.word) == 0) return w.value;
    }
    kit::errmsg(kit::MSG_WARNING, "strpriority2: I don't understand <%s>\n", kit::printable(text));
    return -1;
}

void settagpriority(const char *name, int pri) {
    if (pri < 0) return;
    for (const Settable &s : settables) {
        if (std::strcmp(name, s.name) == 0) {
            priority[s.type] = pri;
            return;
        }
    }
    kit::errmsg(kit::MSG_WARNING, "cannot set priority with <%s=%d>\n", name, pri);
}

}  // namespace tagger
