// The Emacs TAGS format and writer.  A Label made in etags mode holds its
// finished entry (etagsentry) as its line text; the writer groups the
// entries into one section per reading of a file, in list order, and writes
// them.
#include <cstring>
#include <string>

#include "tagger/tagger.h"

namespace tagger {

namespace {

/// Characters that end the text of a TAGS entry when the line has no ')'.
constexpr const char ETAGS_STOPS[] = "(=;{[";
/// Separators of a TAGS entry: after the text, after the name.
constexpr char ETAGS_DEL = 0x7F;
constexpr char ETAGS_SOH = 0x01;

}  // namespace

std::string etagsentry(const char *name, const char *line) {
    std::string text(line);
    const char *cut = std::strchr(line, ')');
    if (!cut) cut = kit::findany(line, ETAGS_STOPS);
    if (cut) {
        text.resize(static_cast<size_t>(cut - line) + 1);
    } else {
        kit::trimright(text.data());
        text.resize(std::strlen(text.c_str()));
    }
    return text + ETAGS_DEL + name + ETAGS_SOH + std::to_string(curline) + ',' +
           std::to_string(curoffset) + '\n';
}

/// Size of the output buffer of the TAGS file.
static constexpr size_t OUTBUFSIZE = 1 << 16;

/// Whether the Label's type is never written: its priority number is "never"
/// (keyword entries included).  The exclusion bit of -R does not count here.
static bool isnever(const Label *lbl) {
    if (lbl->type < 0 || lbl->type >= NPRIORITY) return false;
    return (priority[lbl->type] & PRI_MASK) == PRI_NEVER;
}

/// Bytes of the section that starts at lbl: the entries written until a
/// written Label of another file comes.
static int sectionsize(const Label *first) {
    int size = 0;
    for (const Label *lbl = first; lbl; lbl = lbl->nxt) {
        if (isnever(lbl)) continue;
        if (lbl->fname != first->fname) break;
        if (lbl->line) size += static_cast<int>(std::strlen(lbl->line));
    }
    return size;
}

/// Whether any Label is to be written.
static bool anywritten() {
    for (const Label *lbl = lhd; lbl; lbl = lbl->nxt) {
        if (!isnever(lbl)) return true;
    }
    return false;
}

/// Writes the form feed line and "name,size" that head a file's section;
/// false after reporting a Label without a file.
static bool sectionheader(const Label *lbl, FILE *fp) {
    if (!lbl->fname) {
        kit::errmsg(kit::MSG_SEVERE, "labrikeout: lbl->fname is null for the case <%s>\n",
                    lbl == lhd ? "lbl == lhd" : "lbl->fname != lbl->prv->fname");
        return false;
    }
    std::fprintf(fp, "%c\n%s,%d\n", '\f', lbl->fname, sectionsize(lbl));
    return true;
}

void labrikeout() {
    if (!lhd) {
        kit::errmsg(kit::MSG_NOTE, "labrik: no tags present\n");
        return;
    }
    // Nothing to write leaves an existing TAGS as it was, as for tags.
    if (!anywritten()) {
        if (settings.warnings) kit::errmsg(kit::MSG_WARNING, "no labels found\n");
        return;
    }
    TagsOutput tagsfile;
    FILE *fp = tagsfile.open();
    if (!fp) {
        kit::errmsg(kit::MSG_ERROR, "unable to write <%s%s%s>\n", kit::RVGREEN,
                    kit::printable(tagsfile.shown()), kit::GREEN);
        return;
    }
    // Large blocks rather than the stream's default: TAGS can be big.
    if (fp != stdout) std::setvbuf(fp, nullptr, _IOFBF, OUTBUFSIZE);

    const Label *written = nullptr;
    for (const Label *lbl = lhd; lbl; lbl = lbl->nxt) {
        if (isnever(lbl)) continue;
        const bool newsection = !written || lbl->fname != written->fname;
        if (newsection && !sectionheader(lbl, fp)) return;
        if (!lbl->line) {
            kit::errmsg(kit::MSG_SEVERE, "labrikeout: lbl->line is null\n");
            return;
        }
        std::fputs(lbl->line, fp);
        written = lbl;
    }
    const StoreRelease release;
    if (!tagsfile.commit())
        kit::errmsg(kit::MSG_ERROR, "unable to write <%s%s%s>\n", kit::RVGREEN,
                    kit::printable(tagsfile.shown()), kit::GREEN);
}

}  // namespace tagger
