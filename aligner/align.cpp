// The alignment engine: reads one file into memory, measures the widest field
// of every column in a first pass and writes every line with its fields
// padded to their columns in a second pass, so that the separators line up.
// TeX's escapes (\&), the line end \\ and \hline rules are understood.
//
// Lines are stored back to back in one buffer per file and output goes
// through one large buffer, so a table of a million rows costs a handful of
// allocations, not millions.

#include <cctype>
#include <cstring>
#include <new>

#include "aligner/aligner.h"

namespace aligner {

using kit::printable;
using kit::skipwhite;
using kit::skipwhiteback;

namespace {

// ---------------------------------------------------------------- run-wide state

/// Bytes asked of fread at a time; the reader's buffer doubles when one line
/// outgrows it.
constexpr size_t READ_CHUNK = size_t{1} << 18;
/// Output is handed to the stream whenever this much has gathered.
constexpr size_t OUT_FLUSH = size_t{1} << 20;

std::vector<char> rdbuf;  ///< readrec's buffer: [rdbeg, rdend) is unread input
size_t rdbeg = 0;
size_t rdend = 0;
bool rdeof = false;
FILE *rdfp = nullptr;  ///< the stream rdbuf holds input of

std::vector<char> nbuf;  ///< one field's text, copied by Strncpy
std::string obuf;        ///< output not yet handed to outfp
FILE *outfp = stdout;

// ---------------------------------------------------------------- one file's table

/// One input line: where its text (NUL-terminated) starts in Table::text and
/// its length after trimming and cutting.
struct Line {
    size_t off;
    size_t len;
};

/// Text cut out of a line by the immune range.
struct Immune {
    size_t line;   ///< index of the line it was cut from
    size_t at;     ///< offset in the line where it stood
    size_t off;    ///< where it starts in Table::immune_text
    size_t len;
};

struct Table {
    std::vector<char> text;
    std::vector<Line> lines;
    std::vector<Immune> immunes;
    std::string immune_text;
    std::vector<int> fieldsize;
    int fieldcnt = 0;
    std::string leader;
    bool hasleader = false;
};

bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void flush_out() {
    if (obuf.empty()) return;
    std::fwrite(obuf.data(), 1, obuf.size(), outfp);
    obuf.clear();
}

/// Whether tracer calls are to be made; the output gathered so far goes out
/// first, so that trace lines and output stand in the order they were made.
bool tracing() {
    if (!trace_on) return false;
    flush_out();
    return true;
}

/// A rule line: only \hline or \hline\hline after white space, while '&'
/// separates fields.
bool is_hline(const char *s, const SepSet &sep) {
    if (!sep.is('&')) return false;
    s = skipwhite(s);
    return std::strcmp(s, "\\hline") == 0 || std::strcmp(s, "\\hline\\hline") == 0;
}

/// Width of a measured field: display columns, and for the first field of a
/// line whose leading white space is kept, the column its text ends at.  Text
/// of zero width (combining marks only) still takes a column so that it lines
/// up with the blank an empty field is written as.
int field_width(const char *line, const char *b, const Field &f) {
    if (f.empty) return 0;
    int w;
    if (pflag && b == line) {
        size_t through = f.textlen;
        if (f.textlen == 1 && is_white(*b)) through = static_cast<size_t>(f.cursep - b);
        w = column_after(0, b, through, tabspc);
    } else {
        w = display_width(b, f.textlen);
    }
    return w > 0 ? w : 1;
}

// ---------------------------------------------------------------- pass 1

void grow_nbuf(size_t len) {
    if (nbuf.size() < 2 * len + 2) nbuf.resize(2 * len + 2);
}

/// Cuts the immune columns out of the last line recorded, when it reaches them.
void cut_immune(Table &t, size_t index) {
    Line &ln = t.lines[index];
    size_t first = static_cast<size_t>(immunefirst);
    size_t last = immunelast > 0 ? static_cast<size_t>(immunelast) : ln.len;
    if (ln.len < last || ln.len < first || first > last) return;
    char *s = t.text.data() + ln.off;
    size_t cut = last - first + 1;
    t.immunes.push_back({index, first - 1, t.immune_text.size(), cut});
    t.immune_text.append(s + first - 1, cut);
    std::memmove(s + first - 1, s + last, ln.len - last + 1);
    ln.len -= cut;
    t.text.resize(ln.off + ln.len + 1);
    if (tracing()) kit::dprintf(2, "immune<%s>\n", printable(t.immune_text.c_str() + t.immunes.back().off));
}

/// Stores one line read from the input and measures its fields.
void record(Table &t, const SepSet &sep, const char *p, size_t n) {
    size_t off = t.text.size();
    if (pflag && n && is_white(p[0])) {
        size_t w = 0;
        while (w < n && is_white(p[w])) ++w;
        t.text.insert(t.text.end(), static_cast<size_t>(column_after(0, p, w, tabspc)), ' ');
        p += w;
        n -= w;
    }
    t.text.insert(t.text.end(), p, p + n);
    while (t.text.size() > off && is_white(t.text.back()) && t.text.back() != '\f') t.text.pop_back();
    size_t len = t.text.size() - off;
    t.text.push_back('\0');
    size_t index = t.lines.size();
    t.lines.push_back({off, len});
    grow_nbuf(len);
    if (tracing()) kit::dprintf(2, "line %zu<%s>\n", index + 1, printable(t.text.data() + off));
    if (len == 0 || is_hline(t.text.data() + off, sep)) return;

    if (immunefirst > 0) cut_immune(t, index);
    const char *s = t.text.data() + off;

    int count = 1;
    for (const char *q = texchr(s, sep); *q; q = texchr(q + 1, sep)) ++count;
    if (count > t.fieldcnt) {
        t.fieldsize.resize(static_cast<size_t>(count), 0);
        t.fieldcnt = count;
    }
    if (count < 2) return;
    UpdateFieldCnt(s, t.fieldsize, t.fieldcnt, sep);

    if (t.hasleader || pflag) return;
    const char *first = skipwhite(s);
    if (texchr(first, sep) == first) return;
    t.leader.assign(s, static_cast<size_t>(first - s));
    t.hasleader = true;
    if (tracing()) kit::dprintf(1, "leader<%s>\n", printable(t.leader.c_str()));
}

/// Pass 1 over the whole input; false when the input could not be read.
bool read_table(FILE *in, Table &t, const SepSet &sep) {
    // A seekable input says how much text is coming: room for it at once.
    long pos = std::ftell(in);
    if (pos >= 0 && std::fseek(in, 0, SEEK_END) == 0) {
        long end = std::ftell(in);
        std::fseek(in, pos, SEEK_SET);
        if (end > pos) t.text.reserve(static_cast<size_t>(end - pos) + 1);
    }
    size_t n;
    while (const char *p = readrec(in, &n)) record(t, sep, p, n);
    return !std::ferror(in);
}

// ---------------------------------------------------------------- pass 2

void out(const char *s, size_t n) { obuf.append(s, n); }

/// Writes text of display width tw padded with blanks to width columns.
void put_padded(const char *text, size_t n, int tw, int width, bool left) {
    size_t pad = width > tw ? static_cast<size_t>(width - tw) : 0;
    if (!left) obuf.append(pad, ' ');
    out(text, n);
    if (left) obuf.append(pad, ' ');
}

/// The separator that ended a field, set off by blanks; a blank stands in
/// for it at the end of the line.
void put_sep(char c) {
    obuf += ' ';
    obuf += c ? c : ' ';
    obuf += ' ';
}

/// A field with text, padded to its column.
void put_field(const char *s, size_t n, int width) {
    Strncpy(nbuf.data(), s, n);
    put_padded(nbuf.data(), n, display_width(s, n), width, leftjustify);
}

/// The first field of a line whose leading white space is kept: the white
/// space is written again as tabs and blanks, the text padded to the rest of
/// the column.
void put_kept_field(const char *s, const Field &f, int width, const SepSet &sep) {
    size_t w = 0;
    while (is_white(s[w])) ++w;
    int blnkcol = column_after(0, s, w, tabspc);
    int fsiz = width - blnkcol;
    obuf.append(static_cast<size_t>(blnkcol / tabspc), '\t');
    obuf.append(static_cast<size_t>(blnkcol % tabspc), ' ');
    const char *text = s + w;
    size_t n = f.textlen > w ? f.textlen - w : (*text ? 1 : 0);
    bool useblank = f.textlen <= w && sep.is(*text);
    if (leftjustify ? fsiz <= 0 : fsiz == 0) {
        if (fsiz < 0) kit::errmsg(kit::MSG_WARNING, "alinor: bad fsiz=%d\n", fsiz);
        return;
    }
    int target = fsiz < 0 ? -fsiz : fsiz;
    bool left = leftjustify || fsiz < 0;
    if (useblank) {
        put_padded(" ", 1, 1, target, left);
        return;
    }
    Strncpy(nbuf.data(), text, n);
    put_padded(nbuf.data(), n, column_after(blnkcol, text, n, tabspc) - blnkcol, target, left);
}

/// A line without separators (or a rule line): written as it was read, with
/// its immune text back where it was cut from.
void put_plain(const Table &t, const char *s, size_t len, const Immune *im) {
    if (!im) {
        out(s, len);
    } else {
        out(s, im->at);
        out(t.immune_text.data() + im->off, im->len);
        out(s + im->at, len - im->at);
    }
    obuf += '\n';
}

/// A row: the leader, then every column padded, its separators lined up.
void put_row(const Table &t, const SepSet &sep, const char *line, const Immune *im) {
    if (!pflag) obuf += t.leader;
    const char *s = line;
    bool doubleslash = false;
    for (int i = 0; i < t.fieldcnt; ++i) {
        if (im && static_cast<size_t>(s - line) >= im->at) {
            out(t.immune_text.data() + im->off, im->len);
            im = nullptr;
        }
        Field f;
        if (*s) {
            if (!pflag) s = skipwhite(s);
            f = field_scan(s, sep);
            doubleslash = doubleslash || f.texend;
        } else {
            // Past the row's last field: nothing ends here but the line, even
            // when the last field ended at a separator.
            f.cursep = f.snxt = s;
        }
        int width = t.fieldsize[static_cast<size_t>(i)];
        bool last = i == t.fieldcnt - 1;
        if (f.empty) {
            if (fillmode || *f.snxt) put_padded(" ", 1, 1, width, leftjustify);
        } else if (pflag && s == line) {
            put_kept_field(s, f, width, sep);
        } else {
            put_field(s, f.textlen, width);
        }
        // Without fill, a separator that ends the row's last field is still
        // written, so that the row keeps every one of its separators.
        if (!last && (fillmode || *f.snxt || *f.cursep)) put_sep(*f.cursep);
        if (fillmode ? last && doubleslash : f.texend) out(" \\\\", 3);
        s = f.snxt;
    }
    if (im) out(t.immune_text.data() + im->off, im->len);
    obuf += '\n';
}

void print_table(const Table &t, const SepSet &sep) {
    size_t next_immune = 0;
    for (size_t i = 0; i < t.lines.size(); ++i) {
        const Line &ln = t.lines[i];
        const char *s = t.text.data() + ln.off;
        const Immune *im = nullptr;
        if (next_immune < t.immunes.size() && t.immunes[next_immune].line == i) {
            im = &t.immunes[next_immune++];
        }
        if (ln.len == 0) {
            obuf += '\n';
        } else if (is_hline(s, sep) || !*texchr(s, sep)) {
            put_plain(t, s, ln.len, im);
        } else {
            put_row(t, sep, s, im);
        }
        if (obuf.size() >= OUT_FLUSH) flush_out();
    }
}

void trace_widths(const Table &t) {
    if (!tracing() || !kit::dbgactive(1)) return;
    kit::dprintf(1, "fieldcnt=%d\n", t.fieldcnt);
    for (int i = 0; i < t.fieldcnt; ++i) {
        kit::dprintf(1, "fieldsize[%d]=%d\n", i, t.fieldsize[static_cast<size_t>(i)]);
    }
}

/// Both passes; false (nothing written) when the input could not be read.
bool align(FILE *in, FILE *to) {
    SepSet sep(texsep);
    outfp = to;
    try {
        Table t;
        if (!read_table(in, t, sep)) return false;
        trace_widths(t);
        print_table(t, sep);
    } catch (const std::bad_alloc &) {
        kit::outofmem(nullptr, "%s\n", "alinor String");
    }
    flush_out();
    std::fflush(to);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- public pieces

SepSet::SepSet(const std::string &chars) : text(chars) {
    for (char c : chars) member[static_cast<unsigned char>(c)] = true;
    member[0] = false;
    stop = member;
    stop[0] = true;
    stop[static_cast<unsigned char>('\\')] = true;
}

const char *texchr(const char *s, const SepSet &sep) {
    bool tr = tracing();
    if (tr) kit::edbg("texchr(str<%s>,sep<%s>)", printable(s), printable(sep.text.c_str()));
    const char *p = s;
    for (;; ++p) {
        while (!sep.stops(*p)) ++p;
        if (!*p || sep.is(*p)) break;
        if (p[1]) ++p;  // a backslash escapes the character after it
    }
    if (tr) kit::rdbg("texchr <%s>", printable(p));
    return p;
}

char *Strncpy(char *dest, const char *src, size_t n) {
    bool tr = tracing();
    if (tr) {
        kit::edbg("Strncpy(%ss1,s2<%s>,nbytes=%d)", "", kit::printablen(src, static_cast<int>(n)),
                  static_cast<int>(n));
    }
    if (n) std::memcpy(dest, src, n);
    dest[n] = '\0';
    if (tr) kit::rdbg("Strncpy <%s>", printable(dest));
    return dest;
}

Field field_scan(const char *b, const SepSet &sep) {
    Field f;
    const char *e = texchr(b, sep);
    f.cursep = e;
    const char *send = e > b ? skipwhiteback(e - 1, b) : b;
    size_t n = static_cast<size_t>(send - b) + 1;
    if (*e) {
        f.snxt = skipwhite(e + 1);
    } else {
        f.snxt = e;
        if (n >= 2 && send[0] == '\\' && send[-1] == '\\') {
            f.texend = true;
            n = n == 2 ? 0 : static_cast<size_t>(skipwhiteback(send - 2, b) - b) + 1;
        }
    }
    f.empty = e == b || n == 0;
    f.textlen = f.empty ? 0 : n;
    return f;
}

void UpdateFieldCnt(const char *line, std::vector<int> &fieldsize, int fieldcnt,
                    const SepSet &sep) {
    bool tr = tracing();
    if (tr) kit::edbg("UpdateFieldCnt(buf<%s>,fieldsize[],fieldcnt=%d)", printable(line), fieldcnt);
    const char *b = pflag ? line : skipwhite(line);
    for (int i = 0; *b; ++i) {
        if (i >= fieldcnt || static_cast<size_t>(i) >= fieldsize.size()) {
            kit::errmsg(kit::MSG_ERROR, "UpdateFieldCnt: [ifield=%d] >= [fieldcnt=%d]: bnxt<%s>\n", i,
                        fieldcnt, printable(b));
            break;
        }
        Field f = field_scan(b, sep);
        int w = field_width(line, b, f);
        int &size = fieldsize[static_cast<size_t>(i)];
        if (w > size) size = w;
        if (tracing()) kit::dprintf(2, "field %d: width %d, column %d\n", i, w, size);
        b = f.snxt;
    }
    if (tr) kit::rdbg("UpdateFieldCnt");
}

const char *readrec(FILE *fp, size_t *len) {
    if (fp != rdfp) {
        rdfp = fp;
        rdbeg = rdend = 0;
        rdeof = false;
    }
    size_t scanned = 0;  // bytes of the pending line already known to hold no newline
    for (;;) {
        char *start = rdbuf.data() + rdbeg;
        size_t have = rdend - rdbeg;
        if (have > scanned) {
            if (auto *nl = static_cast<char *>(std::memchr(start + scanned, '\n', have - scanned))) {
                *len = static_cast<size_t>(nl - start) + 1;
                rdbeg += *len;
                return start;
            }
            scanned = have;
        }
        if (rdeof) {
            if (have) {
                *len = have;
                rdbeg = rdend;
                return start;
            }
            rdfp = nullptr;
            rdbeg = rdend = 0;
            rdeof = false;
            return nullptr;
        }
        if (rdbeg) {
            std::memmove(rdbuf.data(), start, have);
            rdbeg = 0;
            rdend = have;
        }
        if (rdbuf.size() - rdend < READ_CHUNK / 2) rdbuf.resize(rdbuf.size() * 2 + READ_CHUNK);
        size_t want = rdbuf.size() - rdend;
        size_t got = std::fread(rdbuf.data() + rdend, 1, want, fp);
        rdend += got;
        if (got < want) rdeof = true;
    }
}

void align_stream(FILE *in, FILE *out) { align(in, out); }

void alinor(char *name) {
    bool tr = tracing();
    if (tr) kit::edbg("alinor(filename<%s>)", printable(name));
    bool isstdin = std::strcmp(name, "stdin") == 0;
    FILE *fp = isstdin ? stdin : std::fopen(name, "r");
    bool ok = fp && align(fp, stdout);
    if (!ok) {
        kit::errmsg(kit::MSG_WARNING, "unable to open <%s%s%s> for reading\n", kit::YELLOW, name,
                    kit::GREEN);
    }
    if (fp && !isstdin) std::fclose(fp);
    if (tr) kit::rdbg("alinor");
}

}  // namespace aligner
