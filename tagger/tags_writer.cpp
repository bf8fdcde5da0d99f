// The vi tags writer: counts the candidate Labels, merges the old tags file
// on request, composes one line per Label, sorts by name and priority, drops
// duplicates of worse priority and writes `tags` through a temporary file,
// so that an early end or a failed write leaves the old file as it was.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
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

/// The composed line of the Label being written, reused for every Label.
std::string linebuf;

/// Which bytes antimagic escapes: the characters of tagmagic, when
/// doantimagic is set; and the bytes where its copying stops, those and
/// the slash, as a string for strcspn.
struct MagicSet {
    bool member[256] = {};
    std::string stops = "/";
};

/// Size of the output buffer of the tags file: the file is written in large
/// blocks rather than the stream's default.
constexpr size_t OUTBUFSIZE = 1 << 16;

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

/// The magic set in force.
MagicSet magicset() {
    MagicSet set;
    if (!doantimagic) return set;
    for (const char *m = tagmagic; *m; ++m) set.member[static_cast<unsigned char>(*m)] = true;
    set.stops += tagmagic;
    return set;
}

/// Appends the pattern body of text to out, as antimagic makes it: magic
/// characters escaped, cut before the first slash, else ended by '$'.
void appendmagic(std::string &out, const char *text, const MagicSet &magic) {
    for (const char *p = text;;) {
        const char *q = p + std::strcspn(p, magic.stops.c_str());
        out.append(p, q);
        if (!*q) {
            out += '$';
            return;
        }
        if (magic.member[static_cast<unsigned char>(*q)]) out += '\\';
        if (*q == '/') return;
        out += *q;
        p = q + 1;
    }
}

/// The extension field of a Label's line, appended to out.
void appendfield(std::string &out, const Label *lbl) {
    out += ";\"";
    out += lbl->type >= 0 && lbl->type < NPRIORITY ? ttnames[lbl->type] + 2 : "???";
    if (tagcomments != 1) {
        out += ' ';
        out += std::to_string(prinum(lbl->type));
    }
    out += '\n';
}

/// The tags line of one Label, by the mode it was made in, with its
/// extension field: what labrikout writes for it.
void compose(const Label *lbl, const MagicSet &magic, std::string &out) {
    const char *text = lbl->line ? lbl->line : "";
    out.assign(lbl->name);
    out += '\t';
    out += lbl->fname ? lbl->fname : "";
    out += '\t';
    if (lbl->type == TTctags || lbl->sflag) {
        out += text;
    } else {
        out += "/^";
        if (doantimagic)
            appendmagic(out, text, magic);
        else
            out += text;
        out += '/';
    }
    if (hasfield(lbl, text))
        appendfield(out, lbl);
    else
        out += '\n';
}

/// Reads the old tags file in large blocks and hands it out line by line.
class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    /// Reads one line whole, NUL bytes included; false at the end of the file.
    bool next(std::string &line) {
        line.clear();
        for (;;) {
            if (pos_ == end_) {
                end_ = std::fread(buf_, 1, sizeof buf_, fp_);
                pos_ = 0;
                if (end_ == 0) return !line.empty();
            }
            const char *from = buf_ + pos_;
            const void *nl = std::memchr(from, '\n', end_ - pos_);
            const size_t n = nl ? static_cast<size_t>(static_cast<const char *>(nl) - from) + 1 : end_ - pos_;
            line.append(from, n);
            pos_ += n;
            if (nl) return true;
        }
    }

private:
    FILE *fp_;
    char buf_[1 << 16];
    size_t pos_ = 0;
    size_t end_ = 0;
};

/// White space of the default locale.
bool iswhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The next white-space-separated word at p, stored in word when there is one.
const char *readword(const char *p, std::string &word) {
    p = kit::skipwhite(p);
    const char *start = p;
    while (*p && !iswhite(*p)) ++p;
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

/// A Label's place in the sort: eight bytes of its name from some depth on,
/// as a big-endian number (zero-padded, so numbers compare as strcmp
/// compares the bytes), its priority number and its position in the list.
struct SortKey {
    uint64_t prefix;
    uint32_t index;
    uint32_t pri;
};

/// The eight bytes of a name from depth on (the name is at least depth long).
uint64_t nameprefix(const char *name, size_t depth) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name) + depth;
    uint64_t prefix = 0;
    for (int i = 0; i < 8; ++i) {
        prefix = prefix << 8 | *p;
        if (*p) ++p;
    }
    return prefix;
}

/// Sorts a run of keys by priority and list position: the run holds one name.
void sortequal(SortKey *first, SortKey *last) {
    std::sort(first, last, [](const SortKey &a, const SortKey &b) {
        return a.pri != b.pri ? a.pri < b.pri : a.index < b.index;
    });
}

/// Sorts keys whose names agree in their first depth bytes: by the next
/// eight bytes, then each run that agrees in those too by the eight after,
/// and runs of equal names by priority and list position.  Each name is
/// read once per level at which it is still tied, rather than in every
/// comparison.  A range that ties as a whole moves on without recursing, so
/// long equal names cost no stack.
void sortrun(Label *const *tags, SortKey *first, SortKey *last, size_t depth) {
    for (;; depth += 8) {
        for (SortKey *k = first; k != last; ++k) k->prefix = nameprefix(tags[k->index]->name, depth);
        std::sort(first, last, [](const SortKey &a, const SortKey &b) { return a.prefix < b.prefix; });
        if (first->prefix != last[-1].prefix) break;
        // A zero last byte means the names end within these eight bytes.
        if (!(first->prefix & 0xFF)) {
            sortequal(first, last);
            return;
        }
    }
    for (SortKey *run = first; run != last;) {
        SortKey *end = run + 1;
        while (end != last && end->prefix == run->prefix) ++end;
        if (end - run > 1) {
            if (run->prefix & 0xFF)
                sortrun(tags, run, end, depth + 8);
            else
                sortequal(run, end);
        }
        run = end;
    }
}

/// The order in which labelcmp sorts the Labels, equal ones in list order.
std::vector<SortKey> sortorder(Label *const *tags, int n) {
    std::vector<SortKey> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        keys[static_cast<size_t>(i)] = {0, static_cast<uint32_t>(i), static_cast<uint32_t>(prinum(tags[i]->type))};
    if (n > 0) sortrun(tags, keys.data(), keys.data() + keys.size(), 0);
    return keys;
}

/// Composes and writes one Label's line.
void writeone(const Label *lbl, const MagicSet &magic, FILE *fp) {
    compose(lbl, magic, linebuf);
    std::fwrite(linebuf.data(), 1, linebuf.size(), fp);
}

/// Writes the Labels in sorted order, dropping later duplicates whose
/// priority number exceeds the threshold; the number dropped.
int writeall(Label *const *tags, const std::vector<SortKey> &order, FILE *fp) {
    const MagicSet magic = magicset();
    const size_t n = order.size();
    int dropped = 0;
    for (size_t g = 0; g < n;) {
        Label *first = tags[order[g].index];
        size_t end = g + 1;
        if (dupthreshold > 0) {
            while (end < n && std::strcmp(tags[order[end].index]->name, first->name) == 0) ++end;
        }
        writeone(first, magic, fp);
        for (size_t i = g + 1; i < end; ++i) {
            Label *lbl = tags[order[i].index];
            if (prinum(lbl->type) <= dupthreshold) {
                writeone(lbl, magic, fp);
            } else {
                freeLabel(lbl, LANG_C);
                ++dropped;
            }
        }
        freeLabel(first, LANG_C);
        g = end;
    }
    return dropped;
}

}  // namespace

char *antimagic(const char *text) {
    magicbuf.clear();
    appendmagic(magicbuf, text, magicset());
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
    linebuf.assign(line);
    appendfield(linebuf, lbl);
    std::fwrite(linebuf.data(), 1, linebuf.size(), fp);
}

int mergetags() {
    if (!mergeflag) return 0;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(TAGSFILE, "r"), std::fclose);
    if (!fp) return 0;
    int count = 0;
    std::string line, name, file;
    auto reader = std::make_unique<LineReader>(fp.get());
    while (reader->next(line)) {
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

    // Each Label's line is composed as it is written, into one reused
    // buffer, so that no second set of line texts is ever held.
    int itag = 0;
    for (Label *l = lhd; l; l = l->nxt) {
        if (unwritten(l)) continue;
        if (itag >= lblcnt) kit::errmsg(kit::MSG_ERROR, "labrikout: itag=%d but lblcnt=%d!\n", itag, lblcnt);
        tags[static_cast<size_t>(itag++)] = l;
    }

    if (itag == 0) {
        if (warnings) kit::errmsg(kit::MSG_WARNING, "labrik unable to find any labels!\n");
        progress("%sdone%s\n", CYAN, NRML);
        return;
    }

    progress("%ssorting %s%d%s tags\n", CYAN, GREEN, itag, CYAN);
    const std::vector<SortKey> order = sortorder(tags.get(), itag);

    progress("%swriting <%stags%s>\n", CYAN, RVGREEN, GREEN);
    kit::AtomicFile out(TAGSFILE);
    FILE *fp = out.open();
    if (!fp) kit::errmsg(kit::MSG_ERROR, "unable to write <%stags%s>\n", RVGREEN, GREEN);
    if (fp) std::setvbuf(fp, nullptr, _IOFBF, OUTBUFSIZE);
    const int dropped = writeall(tags.get(), order, fp);
    if (!out.commit()) kit::errmsg(kit::MSG_ERROR, "unable to write <%stags%s>\n", RVGREEN, GREEN);
    if (dropped) progress("%sExcluded %s%d%s duplicate tags\n", CYAN, GREEN, dropped, CYAN);
    progress("%sdone%s\n", CYAN, NRML);
}

}  // namespace tagger

namespace tagger {

void release_merged_for_tests() { mergednames.clear(); }

}  // namespace tagger
