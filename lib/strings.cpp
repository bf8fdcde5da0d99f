// String utilities: printable renderings for messages and traces, trimming
// and skipping white space, stepping over scanf fields, formatting into
// short-lived buffers, token splitting, display columns and reading the next
// meaningful line of a settings file.  Results of the renderers live in small
// rings of buffers, so that several can stand in one message.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "lib/support.h"

namespace kit {

int tabshift = 8;

/// A ring of growing buffers; each call moves on to the next one.
template <int N>
struct Ring {
    std::vector<char> bufs[N];
    int last = N - 1;
    std::vector<char> &next() {
        last = (last + 1) % N;
        return bufs[last];
    }
};

// Step by which the buffers of printable and printablen grow.
static constexpr size_t GROW = 256;
// printable enlarges a buffer when a rendering comes this close to its end.
static constexpr size_t PRINTABLE_MARGIN = 20;
// printablen keeps this many bytes free at the end of a buffer.
static constexpr size_t PRINTABLEN_MARGIN = 5;
// Extra room printablen takes beyond the count when it enlarges a buffer.
static constexpr int PRINTABLEN_EXTRA = 261;
// Size of each printablechar buffer.
static constexpr int CHARBUF = 10;

// The rings, and the position nexttoken continues from.  The rings of the
// renderings that messages use are each thread's own: scans on several
// threads make messages at once.
static thread_local Ring<5> printable_ring;
static thread_local char printablechar_ring[5][CHARBUF];
static thread_local int printablechar_last = 4;
static Ring<4> fmtbuf_ring;
static char *fmtbuf_result = nullptr;
static Ring<4> printablen_ring;
static const char *token_saved = nullptr;

/// Appends the caret or tilde form of byte c (or c itself) at out[pos];
/// returns the new length.  The caret form covers bytes up to caret_last.
static size_t render_byte(char *out, size_t pos, unsigned char c, unsigned char caret_last) {
    if (c <= caret_last) return pos + std::sprintf(out + pos, "^%c", c + 64);
    if (c >= 128) return pos + std::sprintf(out + pos, "~%3d", c);
    out[pos] = static_cast<char>(c);
    out[pos + 1] = '\0';
    return pos + 1;
}

char *printable(const char *s) {
    std::vector<char> &buf = printable_ring.next();
    if (buf.empty()) buf.assign(GROW, '\0');
    buf[0] = '\0';
    auto bits = reinterpret_cast<std::uintptr_t>(s);
    if (!s) return std::strcpy(buf.data(), "null");
    if (bits == 1 || bits == ~std::uintptr_t{0}) return std::strcpy(buf.data(), "bad-ptr");
    size_t pos = 0;
    for (const char *p = s; *p; ++p) {
        if (pos + PRINTABLE_MARGIN >= buf.size()) buf.resize(buf.size() + GROW, '\0');
        pos = render_byte(buf.data(), pos, static_cast<unsigned char>(*p), 30);
    }
    return buf.data();
}

char *printablechar(int c) {
    printablechar_last = (printablechar_last + 1) % 5;
    char *buf = printablechar_ring[printablechar_last];
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32)
        std::snprintf(buf, CHARBUF, "\\%c", u + 64);
    else if (u < 127)
        std::snprintf(buf, CHARBUF, "%c", u);
    else
        std::snprintf(buf, CHARBUF, "\\x%2x", u);
    return buf;
}

char *trimright(char *s) {
    char *p = s + std::strlen(s);
    while (p > s && is_white(p[-1]) && p[-1] != '\f') *--p = '\0';
    return p > s ? p - 1 : s;
}

const char *skipwhite(const char *s) {
    while (is_white(*s)) ++s;
    return s;
}

const char *findany(const char *s, const char *set) {
    for (; *s; ++s) {
        if (std::strchr(set, *s)) return s;
    }
    return nullptr;
}

// ---------------------------------------------------------------- stpnxt

static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_octal(char c) { return c >= '0' && c <= '7'; }
static bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

static const char *skip_digits(const char *s, bool (*digit)(char)) {
    while (digit(*s)) ++s;
    return s;
}

static const char *skip_sign(const char *s) { return (*s == '+' || *s == '-') ? s + 1 : s; }

/// A number as the floating conversions read it: sign, digits, point,
/// digits, and a lower-case exponent.
static const char *skip_float(const char *s) {
    s = skip_digits(skip_sign(s), is_digit);
    if (*s == '.') s = skip_digits(s + 1, is_digit);
    if (*s == 'e') s = skip_digits(skip_sign(s + 1), is_digit);
    return s;
}

static const char *skip_hex(const char *s) {
    s = skip_sign(s);
    if (s[0] == '0' && s[1] == 'x') s += 2;
    return skip_digits(s, is_hex);
}

/// Steps over one conversion at s; *start receives the position the
/// progress check compares with.  Null when the scan must end at *start.
static const char *stp_conversion(const char *s, char letter, const char **start) {
    *start = s;
    switch (letter) {
        case 'b':
            return skipwhite(s);
        case 'c':
            return s + 1;
        case 's':
            s = skipwhite(s);
            while (*s && !is_white(*s)) ++s;
            return s;
        case 'd':
            *start = s = skipwhite(s);
            return skip_digits(skip_sign(s), is_digit);
        case 'e':
        case 'f':
        case 'g':
        case 'u':
            *start = s = skipwhite(s);
            return skip_float(s);
        case 'o':
            *start = s = skipwhite(s);
            return skip_digits(skip_sign(s), is_octal);
        case 'x':
            *start = s = skipwhite(s);
            return skip_hex(s);
        case '%':
            s = skipwhite(s);
            if (*s != '%') {
                *start = s;
                return nullptr;
            }
            return s + 1;
        default:
            errmsg(MSG_WARNING, "unknown stpnxt code <%s%c%s>\n", MAGENTA, letter, GREEN);
            return nullptr;
    }
}

const char *stpnxt(const char *s, const char *fmt) {
    if (!s) return nullptr;
    const char *f = fmt;
    while (*f && *s) {
        if (*f != '%') {
            if (is_white(*f)) {
                ++f;
                continue;
            }
            s = skipwhite(s);
            if (*s != *f) return s;
            ++s;
            ++f;
            continue;
        }
        ++f;
        if (*f == '-') ++f;
        if (is_digit(*f)) {
            ++f;
            while (is_digit(*f) || *f == '.') ++f;
        }
        if (*f == 'l' || *f == 'h') ++f;
        const char *start;
        const char *after = stp_conversion(s, *f, &start);
        if (!after || after <= start) return start;
        s = after;
        ++f;
    }
    return s;
}

// ---------------------------------------------------------------- formatting

char *fmtbuf(const char *fmt, ...) {
    if (!fmt) return fmtbuf_result;
    std::vector<char> &buf = fmtbuf_ring.next();
    size_t want = std::strlen(fmt) + GROW;
    if (buf.size() < want) buf.resize(want);
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) >= buf.size()) {
        buf.resize(static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap);
        va_end(ap);
    }
    fmtbuf_result = buf.data();
    return fmtbuf_result;
}

const char *nexttoken(const char *src, char *token, int size, const char *sep) {
    if (!sep || !token) {
        token_saved = nullptr;
        return nullptr;
    }
    *token = '\0';
    const char *p = src ? src : token_saved;
    if (!p) return nullptr;
    while (*p && std::strchr(sep, *p)) ++p;
    if (!*p) {
        token_saved = nullptr;
        return nullptr;
    }
    int n = 0;
    while (*p && !std::strchr(sep, *p) && n < size - 1) token[n++] = *p++;
    token[n] = '\0';
    token_saved = p;
    return p;
}

// ---------------------------------------------------------------- the aligner's helpers

static constexpr char ESC = 27;

static bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int strcolumn(int col, const char *s) {
    if (!s) return col;
    for (; *s; ++s) {
        if (*s == '\t') {
            col = (col / tabshift + 1) * tabshift;
        } else if (*s == ESC) {
            do {
                if (!*++s) return col;
            } while (!is_ascii_letter(*s));
        } else {
            ++col;
        }
    }
    return col;
}

/// Enlarges a printablen buffer to size bytes, ending the program when the
/// memory cannot be had.
static void grow_checked(std::vector<char> &buf, size_t size) {
    try {
        buf.resize(size, '\0');
    } catch (const std::bad_alloc &) {
        outofmem(nullptr, "unable to allocate a %d byte buffer\n", static_cast<int>(size));
    }
}

char *printablen(const char *p, int n) {
    std::vector<char> &buf = printablen_ring.next();
    if (n >= static_cast<int>(buf.size()) - static_cast<int>(PRINTABLEN_MARGIN))
        grow_checked(buf, static_cast<size_t>(n) + PRINTABLEN_EXTRA);
    buf[0] = '\0';
    if (!p) return buf.data();
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        // Bytes of four characters can outrun the room taken for the count:
        // the buffer grows so that the whole rendering is kept.
        if (pos + PRINTABLEN_MARGIN >= buf.size()) grow_checked(buf, buf.size() + GROW);
        pos = render_byte(buf.data(), pos, static_cast<unsigned char>(p[i]), 30);
    }
    return buf.data();
}

const char *skipwhiteback(const char *pos, const char *start) {
    while (pos > start && is_white(*pos)) --pos;
    return pos;
}

// ---------------------------------------------------------------- settings files

/// Cuts a line at its comment: a '#' starts one unless a backslash stands
/// before it, in which case the backslash goes and the '#' stays.
static void cut_comment(char *buf) {
    char *p = std::strchr(buf, '#');
    while (p) {
        if (p == buf || p[-1] != '\\') {
            *p = '\0';
            return;
        }
        std::memmove(p - 1, p, std::strlen(p) + 1);
        p = std::strchr(p, '#');
    }
}

char *rdline(char *buf, int size, FILE *fp) {
    while (std::fgets(buf, size, fp)) {
        cut_comment(buf);
        trimright(buf);
        if (*buf) return buf;
    }
    return nullptr;
}

}  // namespace kit
