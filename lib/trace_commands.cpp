// Debug commands: the dbgcmd data base and the command lines and command
// files that fill it, given after the debug marker "-@" on the command line.
// A command line reads
//     mode function [*] [detail] [:test[:test]] [prerequisite...] [>file]
// and "del function" or "del *" removes entries.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lib/support.h"
#include "lib/trace_internal.h"

namespace kit {

DBGCMD *dbgcmdhd;
DBGCMD *dbgcmdtl;

namespace {

// ---- module state
DBGOUT *outputs;  // trace file records, shared by every entry naming the file

/// Mode words: the word itself, or any word beginning with the digit.
struct ModeWord {
    const char *word;
    char digit;
    int mode;
};
constexpr ModeWord modewords[] = {
    {"on", '1', DBG_ON},
    {"ondis", '2', DBG_ONDIS},
    {"keep", '3', DBG_KEEP},
};

/// Names of the modes as dbgtable writes them, indexed by mode.
constexpr const char *modenames[] = {"off", "ondis", "on", "keep"};

/// Arguments after the marker that begin with one of these end the commands.
bool endscommands(const char *a) {
    return *a == '-' || *a == '+' || std::isdigit(static_cast<unsigned char>(*a));
}

/// Whether an argument is a command line rather than a file name.
bool haswhite(const char *s) {
    for (; *s; ++s)
        if (is_white(*s)) return true;
    return false;
}

/// Characters a function name may begin with.
bool namestart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

/// The mode a mode word stands for.
int modeof(const std::string &word) {
    for (const ModeWord &m : modewords)
        if (word == m.word || word[0] == m.digit) return m.mode;
    return DBG_OFF;
}

/// The word at p; p moves past it and the white space after it.
std::string takeword(const char *&p) {
    const char *end = p;
    while (*end && !is_white(*end)) ++end;
    std::string word(p, end);
    p = stpnxt(p, "%s%b");
    return word;
}

/// Reads a decimal number at p (sign allowed) into v, clamped to int; p moves
/// past it and the white space after it.  False when no number stands there.
bool takenumber(const char *&p, int &v) {
    char *end;
    long n = std::strtol(p, &end, 10);
    if (end == p) return false;
    v = static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
    p = skipwhite(end);
    return true;
}

/// A new entry at the end of the data base.
DBGCMD *append(const std::string &name) {
    DBGCMD *e = new (std::nothrow) DBGCMD();
    outofmem(e, "%s\n", "initdbg3 DBGCMD");
    e->name = name;
    e->prev = dbgcmdtl;
    if (dbgcmdtl)
        dbgcmdtl->next = e;
    else
        dbgcmdhd = e;
    dbgcmdtl = e;
    return e;
}

/// Takes an entry out of the data base and releases it.
void unlink(DBGCMD *e) {
    (e->prev ? e->prev->next : dbgcmdhd) = e->next;
    (e->next ? e->next->prev : dbgcmdtl) = e->prev;
    delete e;
}

/// The "del" command: one entry by name, or all of them for "*".
void del(const std::string &name) {
    if (name == "*") {
        while (dbgcmdhd) unlink(dbgcmdhd);
        return;
    }
    DBGCMD *e = dbgcmd_find(name.c_str());
    if (!e) {
        errmsg(MSG_WARNING, "<%s> not in dbgcmd data base, can't delete\n",
               printable(name.c_str()));
        return;
    }
    unlink(e);
}

/// The record of a trace file, made on first mention; not opened yet.
DBGOUT *findoutput(const std::string &name) {
    for (DBGOUT *o = outputs; o; o = o->next)
        if (o->name == name) return o;
    DBGOUT *o = new (std::nothrow) DBGOUT();
    outofmem(o, "%s\n", "initdbg3 DBGOUT");
    o->name = name;
    o->next = outputs;
    outputs = o;
    return o;
}

/// Stores one prerequisite word: "!name" must not be on the trace stack,
/// "+name" is one of several alternatives, any other name must be on it.
void addpreq(DBGCMD *e, const std::string &word) {
    char kind = ' ';
    size_t from = 0;
    if ((word[0] == '!' || word[0] == '+') && word.size() > 1 && namestart(word[1])) {
        kind = word[0];
        from = 1;
    } else if (!namestart(word[0])) {
        errmsg(MSG_WARNING, "bad pre-requisite name<%s>\n", printable(word.c_str()));
        return;
    }
    e->preq.push_back({word.substr(from, DBG_NAMELEN), kind});
}

/// Reads what follows the function name for the modes that print.
void readsettings(DBGCMD *e, const char *p) {
    if (!*p) return;  // the line ends after the function name: detail 0
    if (p[0] == '*' && is_white(p[1])) {
        e->inherit = 0;
        p = skipwhite(p + 1);
    }
    if (e->mode == DBG_ON || e->mode == DBG_ONDIS) {
        bool number = std::isdigit(static_cast<unsigned char>(p[0])) ||
                      (p[0] == '-' && std::isdigit(static_cast<unsigned char>(p[1])));
        e->detail = 1;
        if (number) {
            takenumber(p, e->detail);
            if (e->detail < 0)
                errmsg(MSG_ERROR, "%s has detail %d < 0!\n", e->name.c_str(), e->detail);
        }
    }
    if (!*p) return;

    for (int i = 0; i < 2 && *p == ':'; ++i) {
        p = skipwhite(p + 1);
        int v;
        if (takenumber(p, v)) e->dtst[i] = v < 0 ? DTST_UNSET : v;
    }
    // Further words without test values turn an armed function off.
    if (e->mode == DBG_ONDIS && e->dtst[0] == DTST_UNSET && e->dtst[1] == DTST_UNSET)
        e->mode = DBG_OFF;

    while (*p && *p != '>') {
        std::string word = takeword(p);
        ++e->npreq;
        addpreq(e, word);
    }
    if (*p == '>') {
        p = skipwhite(p + 1);
        std::string file = takeword(p);
        if (!file.empty()) e->output = findoutput(file);
    }
}

/// Builds the entry text of main: the argument count and every argument,
/// quoted when it holds a blank or a tab.
std::string describe(int argc, char **argv) {
    std::string d = "main(argc=" + std::to_string(argc) + ",argv<";
    size_t counted = 0;
    for (int i = 0; i < argc && argv[i]; ++i) {
        const char *a = argv[i];
        counted += std::strlen(a) + 1;
        if (counted > 997) return d;
        bool quote = std::strpbrk(a, " \t") != nullptr;
        if (quote) d += '"';
        d += a;
        if (quote) d += '"';
        d += i + 1 < argc ? " " : ">)";
    }
    return d;
}

/// Reads one line of any length; false at end of input.
bool readline(FILE *fp, std::string &line) {
    line.clear();
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, fp)) {
        line += chunk;
        // A piece that begins with a NUL byte adds nothing.
        if (!line.empty() && line.back() == '\n') return true;
    }
    return !line.empty();
}

}  // namespace

DBGCMD *dbgcmd_find(const char *name) {
    for (DBGCMD *e = dbgcmdhd; e; e = e->next)
        if (e->name == name) return e;
    return nullptr;
}

void dbgcmd_release() {
    while (dbgcmdhd) unlink(dbgcmdhd);
    while (outputs) {
        DBGOUT *o = outputs;
        outputs = o->next;
        if (o->fp) std::fclose(o->fp);
        delete o;
    }
}

void initdbg3(char *line) {
    if (char *hash = std::strchr(line, '#')) *hash = '\0';
    trimright(line);
    const char *p = skipwhite(line);
    if (!*p) return;
    std::string mode = takeword(p);
    if (!*p) {
        errmsg(MSG_WARNING, "debug command <%s> names no function\n", printable(mode.c_str()));
        return;
    }
    std::string name = takeword(p);
    if (name.size() > static_cast<size_t>(DBG_NAMELEN)) name.resize(DBG_NAMELEN);
    if (mode == "del") {
        del(name);
        return;
    }

    DBGCMD *e = dbgcmd_find(name.c_str());
    if (!e) e = append(name);
    e->mode = modeof(mode);
    e->detail = 0;
    e->inherit = 1;
    e->dtst[0] = e->dtst[1] = DTST_UNSET;
    e->npreq = 0;
    e->preq.clear();
    e->output = nullptr;
    // An off command takes effect at the function's next entry.
    if (e->mode == DBG_OFF) return;

    readsettings(e, p);
    const char *current = dbgcurrent();
    if (current && name == current) dbgapply(e);
}

void initdbg2(const char *filename) {
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(filename, "r"), &std::fclose);
    if (!fp) {
        errmsg(MSG_ERROR, "unable to open <%s>\n", filename);
        return;
    }
    std::string line;
    while (readline(fp.get(), line)) initdbg3(line.data());
}

void initdbg(int *argc, char **argv) {
    dbgstart();
    int n = std::abs(*argc);
    std::string desc = describe(n, argv);
    for (int i = 1; i < n && argv[i]; ++i) {
        if (std::strcmp(argv[i], "-@") != 0) continue;
        *argc = i;
        argv[i] = nullptr;
        bool given = false;
        for (int j = i + 1; j < n && argv[j] && !endscommands(argv[j]); ++j) {
            given = true;
            if (haswhite(argv[j])) {
                std::string line = argv[j];
                initdbg3(line.data());
            } else {
                initdbg2(argv[j]);
            }
        }
        if (!given) {
            char dflt[] = "on main 1";
            initdbg3(dflt);
        }
        break;
    }
    edbg_text(desc.c_str());
}

void dbgtable(const char *fmt, ...) {
    if (!fmt) fmt = "";
    std::string heading;
    va_list ap;
    va_start(ap, fmt);
    dbgformat(heading, fmt, ap);
    va_end(ap);

    FILE *fp = dbgstream();
    std::fputs(heading.c_str(), fp);
    std::fputs("Current Debugging Table\n", fp);
    bool repeat = !std::isalpha(static_cast<unsigned char>(fmt[0]));
    for (const DBGCMD *e = dbgcmdhd; e; e = e->next) {
        if (repeat) std::fputs(heading.c_str(), fp);
        std::fprintf(fp, "%s %s %s detail=%d dtst=%d,%d", printable(e->name.c_str()),
                     modenames[e->mode], e->inherit ? "inherit" : "*", e->detail, e->dtst[0],
                     e->dtst[1]);
        if (!e->preq.empty()) {
            std::fputs(" preq[ ", fp);
            for (const DBGPREQ &q : e->preq)
                std::fprintf(fp, " %s%s", printablechar(q.kind), q.name.c_str());
            std::fputs("]", fp);
        }
        if (e->output) std::fprintf(fp, " >%s", e->output->name.c_str());
        std::fputc('\n', fp);
    }
    std::fflush(fp);
}

}  // namespace kit
