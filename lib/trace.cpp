// The debug tracer: a stack of the traced functions that have been entered
// and have not returned, each with the settings the debug commands give it,
// and an indented trace of entries, returns and diagnostic lines for the
// functions that print.  A function that is off costs a reused frame, a name
// copy into it and a few assignments; nothing is formatted for it.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/support.h"
#include "lib/trace_internal.h"

namespace kit {
namespace {

/// One traced function that has been entered and has not returned.
struct DBG {
    char name[DBG_NAMELEN + 1];
    size_t namelen;
    std::string dbgswbuf;  ///< entry line, kept while its display is deferred
    bool deferred;         ///< dbgswbuf holds a line not yet shown
    int status;            ///< a DbgMode value
    int detail;
    int inherit;
    int dtst[2];
    DBGOUT *output;
    DBG *prev;
    DBG *next;
};

/// A jump buffer recorded by dsetjmp, and the frame that was current then.
struct DBGJMP {
    const void *jb;
    DBG *frame;
};

// ---- module state
FILE *tracefp;          // the trace stream; null until first used
DBG *dbghd;             // bottom of the trace stack (main)
DBG *dbgtl;             // top of the trace stack (the current function)
DBG *spare;             // popped frames kept for reuse, linked through next
int depth;              // entry lines printed and not yet closed
bool linestart = true;  // the next dprintf output begins a line
std::vector<DBGJMP> jumps;
std::string text;  // formatting buffer, kept for reuse

/// The trace stream, standard output from its first use on.
FILE *stream() {
    if (!tracefp) tracefp = stdout;
    return tracefp;
}

/// The stream of a trace file, opened with mode "w" the first time; standard
/// output for no file and for one that could not be opened.
FILE *outstream(DBGOUT *out) {
    if (!out) return stdout;
    if (!out->fp && !out->failed) {
        out->fp = std::fopen(out->name.c_str(), "w");
        if (!out->fp) {
            out->failed = true;
            errmsg(MSG_WARNING, "edbg: unable to open <%s>\n", out->name.c_str());
        }
    }
    return out->fp ? out->fp : stdout;
}

/// Writes one '|' per entry line printed and not yet closed.
void indent(FILE *fp) {
    for (int i = 0; i < depth; ++i) std::fputc('|', fp);
}

/// Closes one level of the trace, never below the left margin.
void shallower() {
    if (depth > 0) --depth;
}

/// Length of the first word of s (up to a blank, tab or '('), cut to the
/// longest name kept, so that it compares with a frame's name.
size_t wordlen(const char *s) {
    size_t n = 0;
    while (n < DBG_NAMELEN && s[n] && s[n] != ' ' && s[n] != '\t' && s[n] != '(') ++n;
    return n;
}

/// Copies the text of fmt up to its first '(' (leading ones skipped), cut
/// to the longest name kept, into the frame; false when a character of it is
/// not 7-bit.  A plain loop: edbg runs on every traced call.
bool takename(DBG *f, const char *fmt) {
    while (*fmt == '(') ++fmt;
    unsigned char bits = 0;
    size_t n = 0;
    while (n < DBG_NAMELEN && fmt[n] && fmt[n] != '(') {
        f->name[n] = fmt[n];
        bits |= static_cast<unsigned char>(fmt[n]);
        ++n;
    }
    f->name[n] = '\0';
    f->namelen = n;
    return bits < 0x80;
}

/// Whether the word of n characters is the frame's name.
bool samename(const DBG *f, const char *word, size_t n) {
    return f->namelen == n && std::memcmp(f->name, word, n) == 0;
}

/// Writes the stack and ends the program because a return or jump names a
/// function other than the current one.
void mismatch(const DBG *f, const char *word, size_t n) {
    dbgstack();
    std::string got(word, n);
    errmsg(MSG_ERROR, "edbg<%s> rdbg<%s> mismatch\n", printable(f->name), printable(got.c_str()));
}

/// Whether a function of that name is on the trace stack.
bool onstack(const std::string &name) {
    for (const DBG *f = dbghd; f; f = f->next)
        if (name == f->name) return true;
    return false;
}

/// Whether the prerequisites of an entry allow it to apply now.
bool prereqs_hold(const DBGCMD *cmd) {
    if (cmd->npreq == 0) return true;
    int counted = 0;
    for (const DBGPREQ &q : cmd->preq) {
        bool present = onstack(q.name);
        switch (q.kind) {
            case '!':
                if (present) return false;
                break;
            case '+':
                if (present) return true;
                ++counted;
                break;
            default:
                if (!present) return false;
        }
    }
    return counted != cmd->npreq;
}

/// Pushes a frame named by the text up to the first '(' and gives it its
/// settings.
DBG *push(const char *fmt) {
    linestart = true;
    stream();
    DBG *f = spare;
    if (f) {
        spare = f->next;
    } else {
        f = new (std::nothrow) DBG();
        outofmem(f, "%s\n", "edbg DBG");
    }
    f->prev = dbgtl;
    f->next = nullptr;
    f->deferred = false;
    f->status = DBG_OFF;
    f->output = nullptr;
    if (dbgtl)
        dbgtl->next = f;
    else
        dbghd = f;
    dbgtl = f;

    if (!takename(f, fmt)) {
        dbgstack();
        errmsg(MSG_ERROR, "edbg<%s> has illegal \"function\" name\n", printable(f->name));
    }
    dbgapply(dbgcmd_find(f->name));
    return f;
}

/// Shows a printing frame's entry line, or keeps it for an armed one.
void showentry(DBG *f, const char *s, size_t n) {
    if (f->status == DBG_ONDIS) {
        f->dbgswbuf.assign(s, n);
        f->dbgswbuf += "{\n";
        f->deferred = true;
        return;
    }
    if (f->status != DBG_ON) return;
    FILE *fp = stream();
    indent(fp);
    std::fwrite(s, 1, n, fp);
    std::fputs("{\n", fp);
    ++depth;
    std::fflush(fp);
}

/// Takes the top frame off the stack; its frame is kept for reuse.
void pop(DBG *f) {
    if (!jumps.empty()) std::erase_if(jumps, [f](const DBGJMP &j) { return j.frame == f; });
    dbgtl = f->prev;
    if (dbgtl)
        dbgtl->next = nullptr;
    else
        dbghd = nullptr;
    f->dbgswbuf.clear();
    f->deferred = false;
    f->next = spare;
    spare = f;
}

/// Copies a message of errmsg into the trace while the current function
/// prints at detail 1 or more.
int copymsg(const char *label, const char *fmt, va_list ap) {
    if (!dbgactive(1)) return 0;
    kit::dprintf(1, "***%s*** ", label);
    FILE *fp = stream();
    std::vfprintf(fp, fmt, ap);
    kit::dprintf(-1, nullptr);
    return std::fflush(fp);
}

}  // namespace

void dbgformat(std::string &out, const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    out.resize(std::max<size_t>(out.capacity(), 256));
    int n = std::vsnprintf(out.data(), out.size(), fmt, ap);
    if (n >= 0 && static_cast<size_t>(n) >= out.size()) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
    }
    va_end(again);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
}

void edbg(const char *fmt, ...) {
    if (!fmt) fmt = "";
    DBG *f = push(fmt);
    if (f->status != DBG_ON && f->status != DBG_ONDIS) return;
    va_list ap;
    va_start(ap, fmt);
    dbgformat(text, fmt, ap);
    va_end(ap);
    showentry(f, text.data(), text.size());
}

void edbg_text(const char *s) {
    DBG *f = push(s);
    showentry(f, s, std::strlen(s));
}

void rdbg(const char *fmt, ...) {
    linestart = true;
    if (!dbgtl) {
        errmsg(MSG_ERROR, "attempt to rdbg before initdbg\n");
        return;
    }
    if (!fmt) {
        errmsg(MSG_ERROR, "rdbg: fmt is null\n");
        return;
    }
    DBG *f = dbgtl;
    if (f->status == DBG_ON || (f->status == DBG_ONDIS && !f->deferred)) {
        va_list ap;
        va_start(ap, fmt);
        dbgformat(text, fmt, ap);
        va_end(ap);
        FILE *fp = stream();
        indent(fp);
        std::fputs("return ", fp);
        std::fwrite(text.data(), 1, text.size(), fp);
        std::fputs(" }\n", fp);
        std::fflush(fp);
        shallower();
    }

    const char *word = skipwhite(fmt);
    size_t n = wordlen(word);
    if (!samename(f, word, n)) {
        mismatch(f, word, n);
        return;
    }

    DBG *p = f->prev;
    DBGOUT *callerout = p ? p->output : nullptr;
    if (callerout != f->output) tracefp = outstream(callerout);
    if (p) {
        pop(f);
        return;
    }
    // main returns: its frame stays, so later dprintf calls still see its
    // settings, but the commands and the trace files are done with.
    dbgcmd_release();
    f->output = nullptr;
    tracefp = stdout;
}

int dprintf(int level, const char *fmt, ...) {
    if (level < 0 || !fmt) {
        linestart = true;
        return 0;
    }
    if (!dbgtl) {
        errmsg(MSG_WARNING, "attempt to dprintf before edbg\n");
        dbgstack();
        return 0;
    }
    if (dbgtl->status != DBG_ON || level > dbgtl->detail) return 0;

    FILE *fp = stream();
    const char *rest = fmt + std::strspn(fmt, "\n");
    std::fwrite(fmt, 1, static_cast<size_t>(rest - fmt), fp);
    if (!*rest) {
        linestart = true;
    } else {
        if (linestart) indent(fp);
        va_list ap;
        va_start(ap, fmt);
        dbgformat(text, rest, ap);
        va_end(ap);
        std::fwrite(text.data(), 1, text.size(), fp);
        linestart = rest != fmt || (!text.empty() && text.back() == '\n');
    }
    std::fflush(fp);
    return dbgtl->detail;
}

void dbgapply(DBGCMD *cmd) {
    DBG *f = dbgtl;
    if (!f) return;
    const DBG *p = f->prev;

    if (cmd && prereqs_hold(cmd)) {
        if (cmd->output) {
            tracefp = outstream(cmd->output);
            f->output = cmd->output;
        } else {
            f->output = p ? p->output : nullptr;
        }
        if (cmd->mode == DBG_KEEP) {
            f->status = p ? p->status : DBG_KEEP;
            f->detail = p ? p->detail : 0;
            f->inherit = p ? p->inherit : 0;
        } else {
            f->status = cmd->mode;
            f->detail = cmd->mode == DBG_OFF ? 0 : cmd->detail;
            f->inherit = cmd->inherit;
        }
        for (int i = 0; i < 2; ++i)
            f->dtst[i] = cmd->dtst[i] != DTST_UNSET ? cmd->dtst[i] : p ? p->dtst[i] : DTST_UNSET;
        return;
    }

    if (!cmd && p && p->inherit) {
        f->status = p->status == DBG_ONDIS ? DBG_OFF : p->status;
        f->detail = p->detail;
        f->inherit = p->inherit;
        f->dtst[0] = p->dtst[0];
        f->dtst[1] = p->dtst[1];
        f->output = p->output;
        return;
    }

    f->status = DBG_OFF;
    f->detail = 0;
    f->inherit = 0;
    f->dtst[0] = f->dtst[1] = DTST_UNSET;
    f->output = p ? p->output : nullptr;
}

int dbgactive(int level) { return dbgtl && dbgtl->status == DBG_ON && dbgtl->detail >= level; }

int dbgswitch(int level) {
    DBG *f = dbgtl;
    if (!f) return 0;
    if (level == 0) {
        if (f->status == DBG_ON) f->status = DBG_ONDIS;
        return dbgactive(level);
    }
    if (f->status != DBG_ONDIS) return dbgactive(level);
    f->status = DBG_ON;
    f->detail = level;
    if (f->deferred) {
        FILE *fp = stream();
        indent(fp);
        std::fputs(f->dbgswbuf.c_str(), fp);
        ++depth;
        f->dbgswbuf.clear();
        f->deferred = false;
        std::fflush(fp);
    }
    return dbgactive(level);
}

void dsetjmp(const void *jb) {
    if (!dbgtl) errmsg(MSG_WARNING, "attempt to dsetjmp prior to use of edbg\n");
    std::erase_if(jumps, [jb](const DBGJMP &j) { return j.jb == jb; });
    jumps.push_back({jb, dbgtl});
}

void dlongjmp(const void *jb, const char *fmt, ...) {
    linestart = true;
    if (!dbgtl) {
        errmsg(MSG_WARNING, "attempt to dlongjmp before edbg\n");
        return;
    }
    DBG *f = dbgtl;
    DBGOUT *from = f->output;
    bool hastext = fmt && *fmt;
    if (hastext) {
        const char *word = skipwhite(fmt);
        size_t n = wordlen(word);
        if (!samename(f, word, n)) {
            mismatch(f, word, n);
            return;
        }
    }
    auto rec =
        std::find_if(jumps.begin(), jumps.end(), [jb](const DBGJMP &j) { return j.jb == jb; });
    if (rec == jumps.end()) {
        dbgstack();
        errmsg(MSG_ERROR, "setjmp/longjmp mismatch in <%s>\n", printable(f->name));
        return;
    }
    // A buffer recorded before the first edbg belongs below everything but
    // main, whose frame is never unwound.
    DBG *target = rec->frame ? rec->frame : dbghd;
    FILE *fp = stream();

    if (f->status == DBG_ON) {
        indent(fp);
        std::fprintf(fp, target == f ? "longjmp within %s" : "longjmp return %s", f->name);
        if (hastext) {
            va_list ap;
            va_start(ap, fmt);
            dbgformat(text, fmt, ap);
            va_end(ap);
            std::fputs(" : ", fp);
            std::fwrite(text.data(), 1, text.size(), fp);
        }
        std::fputs("}\n", fp);
        if (target == f) {
            std::fflush(fp);
            return;
        }
        pop(f);
        shallower();
    }
    while (dbgtl != target) {
        DBG *g = dbgtl;
        if (g->status == DBG_ON) {
            indent(fp);
            std::fprintf(fp, "longjmp return %s: skipped}\n", g->name);
            shallower();
        }
        pop(g);
    }
    // The trace goes on where the function jumped to writes it.
    if (target->output != from) tracefp = outstream(target->output);
    std::fflush(fp);
}

void dbgstack() {
    FILE *fp = stream();
    for (const DBG *f = dbghd; f; f = f->next) {
        if (f != dbghd) std::fputs(" | ", fp);
        std::fputs(f->name, fp);
    }
    std::fputc('\n', fp);
    std::fflush(fp);
}

void dbgframe(const char *fmt, ...) {
    FILE *fp = stream();
    va_list ap;
    va_start(ap, fmt);
    dbgformat(text, fmt ? fmt : "", ap);
    va_end(ap);
    std::fwrite(text.data(), 1, text.size(), fp);
    if (const DBG *f = dbgtl)
        std::fprintf(fp, "%7s: %s %s dtl=%d dtst=%d,%d\n", f->name,
                     f->status ? "active" : "inactive", f->inherit ? "inherit" : "no-inherit",
                     f->detail, f->dtst[0], f->dtst[1]);
    std::fflush(fp);
}

FILE *dbgstream() { return stream(); }

const char *dbgcurrent() { return dbgtl ? dbgtl->name : nullptr; }

void dbgstart() {
    tracefp = stdout;
    msgtrace = copymsg;
}

void dbgreset() {
    while (dbgtl) pop(dbgtl);
    while (spare) {
        DBG *f = spare;
        spare = f->next;
        delete f;
    }
    jumps.clear();
    dbgcmd_release();
    tracefp = nullptr;
    depth = 0;
    linestart = true;
    msgtrace = nullptr;
}

}  // namespace kit
