// The colour file: finds "rdcolor.dat" or "color.dat" along VeskData, picks
// the section whose header names this platform, decodes the escapes of its
// entries and sets the colour strings.  Also measures the terminal.
#include <cstdlib>
#include <cstring>

#include "lib/support.h"

namespace kit {

ColorSetup &colorsetup = *new ColorSetup;

// The name a section header must hold for its section to apply here.
static constexpr char SYSTEM_NAME[] = "unix";
// Lines are read in pieces of at most this many characters.
static constexpr int LINE_PIECE = 79;

/// Backslash escapes with a meaning of their own.
struct Escape {
    char letter;
    char code;
};

/// Any other escaped character stands for itself; \A to \Z are controls.
static constexpr Escape escapes[] = {
    {'e', 27}, {'f', 12}, {'h', 8}, {'n', 10}, {'t', 9},
};

/// Reads a number from the first of two variables that is set into *value;
/// leaves *value alone when neither is set or it holds no number.
static void size_from_env(int *value, const char *first, const char *second) {
    const char *text = std::getenv(first);
    if (!text) text = std::getenv(second);
    if (text) std::sscanf(text, "%d", value);
}

void screensize() {
    int &width = colorsetup.screenwidth;
    int &height = colorsetup.screenheight;
    const int oldwidth = width;
    const int oldheight = height;
    width = 0;
    height = 0;
    if (!pf_winsize(&width, &height)) width = height = 0;
    if (width == 0) size_from_env(&width, "SCREENWIDTH", "COLUMNS");
    if (width == 0) width = oldwidth;
    if (height == 0) size_from_env(&height, "SCREENHEIGHT", "LINES");
    if (height == 0) height = oldheight;
}

DecodedColor::DecodedColor(const ColorEntry &entry, const std::string &value)
    : entry_(&entry), text_(new char[value.size() + 1]) {
    std::memcpy(text_.get(), value.c_str(), value.size() + 1);
}

DecodedColor::~DecodedColor() {
    if (text_ && *entry_->current == text_.get()) *entry_->current = entry_->deflt;
}

/// Decodes the backslash escapes of a value; a final lone backslash is
/// dropped.
static std::string decode(const char *value) {
    std::string out;
    for (const char *p = value; *p; ++p) {
        if (*p != '\\') {
            out += *p;
            continue;
        }
        char c = *++p;
        if (!c) break;
        char code = c;
        for (const Escape &e : escapes) {
            if (e.letter == c) code = e.code;
        }
        if (c >= 'A' && c <= 'Z') code = static_cast<char>(c - 64);
        out += code;
    }
    return out;
}

/// Whether a header line names this platform among its '|' or ':' pieces.
static bool names_system(char *line) {
    trimright(line);
    for (const char *p = line;;) {
        std::size_t len = std::strcspn(p, "|:");
        std::string piece(p, len);
        std::size_t b = 0;
        while (b < piece.size() && is_white(piece[b])) ++b;
        std::size_t e = piece.size();
        while (e > b && is_white(piece[e - 1])) --e;
        if (piece.compare(b, e - b, SYSTEM_NAME) == 0 && e - b == sizeof SYSTEM_NAME - 1) {
            return true;
        }
        if (!p[len]) return false;
        p += len + 1;
    }
}

/// The colour table entry of a name, or null.
static const ColorEntry *find_color(const std::string &name) {
    for (const ColorEntry &c : colortable) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

/// Reads the entries of the chosen section up to its end.
static void read_entries(FILE *fp, const char *filename) {
    char line[LINE_PIECE + 1];
    while (std::fgets(line, sizeof line, fp)) {
        const char *p = skipwhite(line);
        if (!*p) continue;
        if (p == line) return;
        if (*p == '#') continue;
        std::size_t namelen = 0;
        while (p[namelen] && !is_white(p[namelen])) ++namelen;
        std::string name(p, namelen);
        std::string rest(p + namelen);
        if (!rest.empty()) rest.pop_back();
        std::size_t tabs = rest.find_first_not_of('\t');
        rest.erase(0, tabs == std::string::npos ? rest.size() : tabs);
        const ColorEntry *entry = find_color(name);
        if (!entry) {
            errmsg(MSG_WARNING, "(rdcolor) ignoring unknown color <%s> in <%s>\n",
                   printable(name.c_str()), filename);
            continue;
        }
        colorsetup.decoded.emplace_back(*entry, decode(rest.c_str()));
        *entry->current = colorsetup.decoded.back().text();
    }
}

void rdcolor() {
    colorflag = 1;
    screensize();
    for (const ColorEntry &c : colortable) *c.current = c.deflt;

    static constexpr const char *filenames[] = {"rdcolor.dat", "color.dat"};
    FILE *fp = nullptr;
    const char *filename = nullptr;
    for (const char *f : filenames) {
        if ((fp = fopenv(f, "r", "VeskData"))) {
            filename = f;
            break;
        }
    }
    if (!fp) return;
    char line[LINE_PIECE + 1];
    while (std::fgets(line, sizeof line, fp)) {
        if (is_white(line[0]) || line[0] == '\0') continue;
        if (names_system(line)) {
            read_entries(fp, filename);
            break;
        }
    }
    std::fclose(fp);
}

}  // namespace kit
