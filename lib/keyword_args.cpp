// Keyword arguments: fills a table of named values from "name=value" words,
// from positional words, and by prompting for what is still missing; each
// value is converted into its destination by a conversion code.
#include <cstring>

#include "lib/support.h"

namespace kit {

// What a set flag is pointed at once its entry got a value.
static int value_set = 1;

// Size of the buffer a keyword value is read with (the newline included).
static constexpr int PROMPT_LINE = 256;

/// Which first characters a conversion code accepts.
enum class Check { none, floating, hex, octal, decimal };

/// One conversion code: its check and the scan format that stores the value
/// (null where the value is stored another way).
struct Conversion {
    Check check;
    const char *scan;
};

static constexpr Conversion conversions[] = {
    {Check::decimal, "%d"},    // 0  int
    {Check::none, "%c"},       // 1  char
    {Check::floating, "%lf"},  // 2  double
    {Check::floating, "%f"},   // 3  float
    {Check::hex, "%x"},        // 4  unsigned int
    {Check::decimal, "%d"},    // 5  int
    {Check::none, nullptr},    // 6  char array, whole text
    {Check::decimal, "%d"},    // 7  int
    {Check::decimal, "%ld"},   // 8  long
    {Check::hex, "%lx"},       // 9  unsigned long
    {Check::octal, "%lo"},     // 10 unsigned long
    {Check::octal, "%o"},      // 11 unsigned int
    {Check::hex, "%hx"},       // 12 unsigned short
    {Check::octal, "%ho"},     // 13 unsigned short
    {Check::none, "%s"},       // 14 char array, first word
    {Check::none, nullptr},    // 15 function called with the text
    {Check::hex, nullptr},     // 16 char, low byte of a hex int
    {Check::decimal, "%u"},    // 17 unsigned int
    {Check::decimal, "%lu"},   // 18 unsigned long
    {Check::decimal, "%hu"},   // 19 unsigned short
};
static constexpr int NCONVERSIONS = sizeof conversions / sizeof conversions[0];

/// A decimal digit, whatever the locale.
static bool isdigit_c(char c) { return c >= '0' && c <= '9'; }

/// Whether the first character of src passes the check; warns when not.
static bool passes(Check check, const char *src) {
    char c = src[0];
    const char *fmt = nullptr;
    switch (check) {
        case Check::none:
            return true;
        case Check::floating:
            if (isdigit_c(c) || c == '.' || c == '-' || c == '+') return true;
            fmt = "ga_translate: src<%s> not floating-point\n";
            break;
        case Check::hex:
            if (isdigit_c(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
            fmt = "ga_translate: src<%s> not hexadecimal\n";
            break;
        case Check::octal:
            if (c >= '0' && c <= '7') return true;
            fmt = "ga_translate: src<%s> not octal\n";
            break;
        case Check::decimal:
            if (isdigit_c(c) || c == '-' || c == '+') return true;
            fmt = "ga_translate: src<%s> not decimal\n";
            break;
    }
    errmsg(MSG_WARNING, fmt, printable(src));
    return false;
}

int ga_translate(void *dest, int code, const char *src) {
    if (code < 0 || code >= NCONVERSIONS) return 1;
    const Conversion &conv = conversions[code];
    if (!passes(conv.check, src)) return 1;
    switch (code) {
        case 6:
            std::strcpy(static_cast<char *>(dest), src);
            break;
        case 15:
            reinterpret_cast<void (*)(char *)>(dest)(const_cast<char *>(src));
            break;
        case 16: {
            int value = 0;
            std::sscanf(src, "%x", reinterpret_cast<unsigned int *>(&value));
            *static_cast<char *>(dest) = static_cast<char>(value & 0xff);
            break;
        }
        default:
            // The scan format was chosen to match the destination's type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            std::sscanf(src, conv.scan, dest);
#pragma GCC diagnostic pop
            break;
    }
    return 0;
}

/// Step 1: "name=value" words up to "+|" fill the entries they name.
static void take_assignments(int nkeys, ga_keyword *keys, int nwords, char **words, int *skip) {
    for (int k = 0; k < nwords && std::strcmp(words[k], "+|") != 0; ++k) {
        const char *eq = std::strchr(words[k], '=');
        if (!eq) continue;
        std::string name(words[k], eq - words[k]);
        for (int j = 0; j < nkeys; ++j) {
            if (name != keys[j].keyword) continue;
            if (ga_translate(keys[j].dest, keys[j].code, eq + 1) == 0) {
                skip[k] = 1;
                keys[j].setflag = &value_set;
                break;
            }
        }
    }
}

/// Asks on the terminal for the value of one entry and stores what comes.
static void prompt_for(ga_keyword &key) {
    std::fprintf(stderr, "%sEnter %s%s: ", CYAN, key.keyword, GREEN);
    std::fflush(stderr);
    char line[PROMPT_LINE];
    if (!std::fgets(line, sizeof line, stdin)) line[0] = '\0';
    std::size_t len = std::strlen(line);
    if (len > 0) line[len - 1] = '\0';
    ga_translate(key.dest, key.code, line);
}

void ga_keywords(int nkeys, ga_keyword *keys, int nwords, char **words, int *skip) {
    take_assignments(nkeys, keys, nwords, words, skip);
    bool bar_seen = false;
    int j = 0;
    int k = 0;
    while (j < nkeys) {
        bool word_left = k < nwords && !bar_seen;
        if (word_left && std::strcmp(words[k], "+|") == 0) {
            bar_seen = true;
            skip[k++] = 1;
        } else if (keys[j].setflag && *keys[j].setflag) {
            ++j;
            ++k;
        } else if (word_left) {
            if (skip[k]) {
                ++k;
            } else if (ga_translate(keys[j].dest, keys[j].code, words[k]) == 0) {
                skip[k] = 1;
                ++j;
                ++k;
            } else {
                ++k;
            }
        } else {
            prompt_for(keys[j]);
            ++j;
            ++k;
        }
    }
}

}  // namespace kit
