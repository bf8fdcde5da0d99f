// The vi tags writer: counts the candidate Labels, merges the old tags file
// on request, composes one line per Label, sorts by name and priority, drops
// duplicates of worse priority and writes `tags` through a temporary file,
// so that an early end or a failed write leaves the old file as it was.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

namespace {

// ---------------------------------------------------------------- module state

/// antimagic's result, reused by every call.
std::string magicbuf;

/// File names of merged Labels; Labels point at them for the whole run.
std::vector<std::unique_ptr<char, decltype(&std::free)>> mergednames;

/// Name of the file this writer reads and writes.
constexpr const char TAGSFILE[] = "tags";

/// The priority entry of a tag type; a type without an entry counts as top.
int entryof(int type) { return type >= 0 && type < NPRIORITY ? priority[type] : 0; }

/// The priority number of a tag type.
int prinum(int type) { return entryof(type) & PRI_MASK; }

/// Whether a Label is passed over: excluded by -R or set to never.
bool unwritten(const Label *lbl) {
    const int e = entryof(lbl->type);
    return (e & PRI_EXCLUDED) || e == PRI_NEVER;
}

/// The address part of a merged Label's composed line (after two tabs).
const char *mergedaddress(const char *line) {
    for (int tabs = 0; tabs < 2 && line; ++tabs) {
        line = std::strchr(line, '\t');
        if (line) ++line;
    }
    return line ? line : "";
}

/// Whether a merged address already ends in an extension field, a `;"`
/// after the address.  A search pattern may hold `;"` itself (the line of
/// `#define FMT "%d;"`), so there only a `;"` right after a closing
/// delimiter counts.
bool carriesfield(const char *address) {
    if (*address != '/' && *address != '?') return std::strstr(address, ";\"") != nullptr;
    const char closed[] = {*address, ';', '"', '\0'};
    return std::strstr(address + 1, closed) != nullptr;
}

/// Whether an extension field follows a Label's line: -t is set, the Label
/// was not made in static mode, and a merged line carries no field yet.
bool hasfield(const Label *lbl, const char *address) {
    if (!tagcomments || lbl->sflag) return false;
    return lbl->type != TTctags || !carriesfield(address);
}

/// The tags line of one Label, by the mode it was made in.
std::string compose(const Label *lbl) {
    const char *text = lbl->line ? lbl->line : "";
    const char *end = hasfield(lbl, text) ? "" : "\n";
    std::string out = std::string(lbl->name) + '\t' + (lbl->fname ? lbl->fname : "") + '\t';
    if (lbl->type == TTctags || lbl->sflag) return out + text + end;
    return out + "/^" + (doantimagic ? antimagic(text) : text) + '/' + end;
}

/// Reads one line whole; false at the end of the file.
bool readline(FILE *fp, std::string &line) {
    line.clear();
    int c;
    while ((c = std::fgetc(fp)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    return !line.empty();
}

/// The next white-space-separated word at p, stored in word when there is one.
const char *readword(const char *p, std::string &word) {
    p = kit::skipwhite(p);
    const char *start = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p > start) word.assign(start, p);
    return p;
}

void progress(const char *fmt, ...) KIT_PRINTF(1, 2);
void progress(const char *fmt, ...) {
    if (!verbose) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

/// Writes the sorted Labels, dropping later duplicates whose priority number
/// exceeds the threshold; the number dropped.
int writeall(Label **tags, int n, FILE *fp) {
    int dropped = 0;
    for (int g = 0; g < n;) {
        int end = g + 1;
        if (dupthreshold > 0) {
            while (end < n && std::strcmp(tags[end]->name, tags[g]->name) == 0) ++end;
        }
        puttagline(tags[g], fp);
        for (int i = g + 1; i < end; ++i) {
            if (prinum(tags[i]->type) <= dupthreshold) {
                puttagline(tags[i], fp);
            } else {
                freeLabel(tags[i], LANG_C);
                ++dropped;
            }
        }
        freeLabel(tags[g], LANG_C);
        g = end;
    }
    return dropped;
}

}  // namespace

char *antimagic(const char *text) {
    magicbuf.clear();
    for (const char *p = text; *p; ++p) {
        if (doantimagic && std::strchr(tagmagic, *p)) magicbuf += '\\';
        if (*p == '/') return magicbuf.data();
        magicbuf += *p;
    }
    magicbuf += '$';
    return magicbuf.data();
}

int labelcmp(const void *a, const void *b) {
    const Label *la = *static_cast<const Label *const *>(a);
    const Label *lb = *static_cast<const Label *const *>(b);
    if (int c = std::strcmp(la->name, lb->name)) return c;
    return prinum(la->type) - prinum(lb->type);
}

void puttagline(Label *lbl, FILE *fp) {
    const char *line = lbl->line ? lbl->line : "";
    if (!hasfield(lbl, lbl->type == TTctags ? mergedaddress(line) : line)) {
        std::fputs(line, fp);
        return;
    }
    const char *name = lbl->type >= 0 && lbl->type < NPRIORITY ? ttnames[lbl->type] + 2 : "???";
    if (tagcomments == 1) {
        std::fprintf(fp, "%s;\"%s\n", line, name);
    } else {
        std::fprintf(fp, "%s;\"%s %d\n", line, name, prinum(lbl->type));
    }
}

int mergetags() {
    if (!mergeflag) return 0;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(TAGSFILE, "r"), std::fclose);
    if (!fp) return 0;
    int count = 0;
    std::string line, name, file;
    while (readline(fp.get(), line)) {
        ++count;
        if (line.back() == '\n') line.pop_back();
        readword(readword(line.c_str(), name), file);
        const char *address = kit::stpnxt(line.c_str(), "%s%s%b");
        const Label *before = ltl;
        makeLabel(name.c_str(), address, 0, TTctags);
        if (ltl == before) continue;
        // The address goes back as it was read, whatever mode the run is in.
        std::free(ltl->line);
        ltl->line = strdup(address);
        kit::outofmem(ltl->line, "%s: <%s>\n", "mergetags", address);
        ltl->fname = strdup(file.c_str());
        kit::outofmem(ltl->fname, "%s: <%s>\n", "mergetags", file.c_str());
        mergednames.emplace_back(ltl->fname, &std::free);
    }
    return count;
}

void labrikout() {
    using kit::CYAN, kit::GREEN, kit::RVGREEN, kit::NRML;
    if (!lhd) {
        kit::errmsg(kit::MSG_NOTE, "labrik: no tags present\n");
        return;
    }

    int all = 0, excluded = 0;
    for (const Label *l = lhd; l; l = l->nxt) {
        ++all;
        if (entryof(l->type) & PRI_EXCLUDED) ++excluded;
    }
    int lblcnt = all - excluded - keylblcnt;

    if (mergeflag) {
        progress("%smerging labrik output with <%stags%s>\n", CYAN, RVGREEN, GREEN);
        lblcnt += mergetags();
    }
    if (lblcnt <= 0) {
        if (warnings) kit::errmsg(kit::MSG_WARNING, "no labels found\n");
        freepriority();
        kit::exitroutine(0);
        return;
    }

    std::unique_ptr<Label *[]> tags(new (std::nothrow) Label *[static_cast<size_t>(lblcnt)]);
    kit::outofmem(tags.get(), "labrikout: unable to allocate %d Label*\n", lblcnt);
    if (mergeflag) {
        progress("%sgenerating %s%d%s more tags in <%stags%s>\n", CYAN, GREEN, lblcnt, CYAN, RVGREEN, GREEN);
    } else {
        progress("%sgenerating %s%d%s tags in <%slabriks%s>\n", CYAN, GREEN, lblcnt, CYAN, RVGREEN, GREEN);
    }

    int itag = 0;
    for (Label *l = lhd; l; l = l->nxt) {
        if (unwritten(l)) continue;
        const std::string line = compose(l);
        std::free(l->line);
        l->line = strdup(line.c_str());
        kit::outofmem(l->line, "%s: <%s>\n", "labrikout: while generating tagbase", line.c_str());
        if (itag >= lblcnt) kit::errmsg(kit::MSG_ERROR, "labrikout: itag=%d but lblcnt=%d!\n", itag, lblcnt);
        tags[static_cast<size_t>(itag++)] = l;
    }

    if (itag == 0) {
        if (warnings) kit::errmsg(kit::MSG_WARNING, "labrik unable to find any labels!\n");
        progress("%sdone%s\n", CYAN, NRML);
        return;
    }

    progress("%ssorting %s%d%s tags\n", CYAN, GREEN, itag, CYAN);
    std::stable_sort(tags.get(), tags.get() + itag,
                     [](const Label *a, const Label *b) { return labelcmp(&a, &b) < 0; });

    progress("%swriting <%stags%s>\n", CYAN, RVGREEN, GREEN);
    kit::AtomicFile out(TAGSFILE);
    FILE *fp = out.open();
    if (!fp) kit::errmsg(kit::MSG_ERROR, "unable to write <%stags%s>\n", RVGREEN, GREEN);
    const int dropped = writeall(tags.get(), itag, fp);
    if (!out.commit()) kit::errmsg(kit::MSG_ERROR, "unable to write <%stags%s>\n", RVGREEN, GREEN);
    if (dropped) progress("%sExcluded %s%d%s duplicate tags\n", CYAN, GREEN, dropped, CYAN);
    progress("%sdone%s\n", CYAN, NRML);
}

}  // namespace tagger
