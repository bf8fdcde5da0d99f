// Tag types and their priorities: the TT name table and the defaults, made
// from the list in tag_types.h, and the three ways a user changes them
// (LABRIK, -P, -R), each of which may name priority files.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

// clang-format off
const char *const ttnames[TTend + 1] = {
#define TAG_TYPE_NAME(tt, settable, pri) #tt,
    TAG_TYPES(TAG_TYPE_NAME)
#undef TAG_TYPE_NAME
    "TTend",
};
// clang-format on

int *priority = nullptr;

namespace {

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
    for (int t = 0; t < NPRIORITY; ++t) priority[t] = tagtypes[t].defpri;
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
    for (int t = 0; t < NPRIORITY; ++t) {
        const char *settable = tagtypes[t].settable;
        if (settable && std::strcmp(name, settable) == 0) {
            priority[t] = pri;
            return;
        }
    }
    kit::errmsg(kit::MSG_WARNING, "cannot set priority with <%s=%d>\n", name, pri);
}

}  // namespace tagger
