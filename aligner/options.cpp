// alinor's settings, its option callback, its usage text and its entry
// point.  The settings are one record that the engine reads; getarg hands
// every option letter to dooption and every file name to alinor.

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aligner/aligner.h"

namespace aligner {

using namespace kit;

Settings settings;

/// What --version and the usage text call this version.
constexpr char VERSION[] = "1.09";

const char *const usage[] = {
    CREF_YELLOW,
    "alinor",
    CREF_GREEN,
    " [",
    CREF_CYAN,
    "-cfpr -s...",
    CREF_GREEN,
    "] [filenames(s)]",
    "\n",
    CREF_WHITE,
    "Options",
    "\n",
    CREF_CYAN,
    "-c",
    CREF_GREEN,
    "[",
    CREF_CYAN,
    "#,",
    CREF_GREEN,
    "]",
    CREF_CYAN,
    "#",
    CREF_GREEN,
    ": don't affect these columns\n",
    CREF_CYAN,
    "-f",
    CREF_GREEN,
    "     : don't fill and separate ending blank fields\n",
    CREF_CYAN,
    "-p",
    CREF_GREEN,
    "     : preserve all leading tabs/spaces\n",
    CREF_CYAN,
    "-r",
    CREF_GREEN,
    "     : right justify (default: left justify)\n",
    CREF_CYAN,
    "-sX",
    CREF_GREEN,
    "    : use 'X' instead of '&' for separator\n",
    CREF_CYAN,
    "-S#",
    CREF_GREEN,
    "    : convert # into a character to be used for separator\n",
    CREF_CYAN,
    "-t#",
    CREF_GREEN,
    "    : set tab->space count\n",
    "\n",
    CREF_WHITE,
    "Explanation",
    CREF_GREEN,
    "\n\n",
    "For TeX tables separated by '&' characters, inserts spaces to\n",
    "line up the '&' characters.  It will handle \\hline, \\hline\\hline\n",
    "and line-terminating \\\\ correctly.\n",
    "\n",
    "This program can also accept any separator character or string.\n",
    "All characters in the separator string will be treated equivalently,\n",
    "and may be obtained by ",
    CREF_CYAN,
    "-s...",
    CREF_GREEN,
    " where the ellipsis is one or more characters.\n",
    "\n",
    "This program can also act as a filter: if there are no filenames on the\n",
    "command line, then stdin will be used.\n",
    "\n",
    "The tabs->spaces->tabs conversion is to be taken every\n",
    CREF_YELLOW,
    "TABSPC",
    CREF_GREEN,
    " (an environment variable) characters\n",
    "\n",
    "\n",
    CREF_WHITE,
    "Version",
    CREF_GREEN,
    "  : ",
    VERSION,
    " (debugging)\n",
    "",
    "",
};

namespace {

/// Reads a decimal number at s (sign allowed), kept well inside int so that
/// adding one to a column number cannot overflow.
int readnum(const char *s) {
    long v = std::strtol(s, nullptr, 10);
    constexpr long limit = INT_MAX / 2;
    if (v > limit) return static_cast<int>(limit);
    if (v < -limit) return static_cast<int>(-limit);
    return static_cast<int>(v);
}

/// Whether c is a decimal digit.
bool isdigitc(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

/// Makes text the separator set, ending the program when it cannot be copied.
void setsep(const char *text, const char *what) {
    try {
        settings.texsep = text;
    } catch (const std::bad_alloc &) {
        outofmem(nullptr, "%s: <%s>\n", what, text);
    }
    if (settings.trace_on) kit::dprintf(1, "texsep<%s>\n", printable(settings.texsep.c_str()));
}

/// Sets the tab width, never below 1.
void settab(int n) {
    settings.tabspc = n < 1 ? 1 : n;
    if (settings.trace_on) kit::dprintf(1, "set tabspc=%d\n", settings.tabspc);
}

/// -c: the immune range from the text after the letter.
int opt_columns(char **cursor, char **) {
    const char *t = *cursor + 1;
    const char *comma = std::strchr(t, ',');
    if (settings.trace_on) kit::dprintf(2, "%s comma\n", comma ? "has" : "doesn't have");
    int a, b;
    if (isdigitc(t[0]) && comma) {
        a = readnum(t);
        b = readnum(comma + 1);
        if (a < 0 || b < 0) {
            settings.immunefirst = settings.immunelast = 0;
        } else {
            settings.immunefirst = (a < b ? a : b) + 1;
            settings.immunelast = (a < b ? b : a) + 1;
        }
    } else if (t[0] == ',' && isdigitc(t[1])) {
        a = 1;
        b = readnum(t + 1);
        settings.immunefirst = 2;
        settings.immunelast = b + 1;
    } else if (isdigitc(t[0])) {
        a = readnum(t);
        b = 0;
        settings.immunefirst = a + 1;
        settings.immunelast = 0;
    } else {
        errmsg(MSG_WARNING, "unable to read columns for -c option\n");
        return -1;
    }
    if (settings.trace_on) kit::dprintf(1, "-c#,#: immunizing columns [%d,%d]\n", a, b);
    return -1;
}

/// -f: fill mode on or off.
int opt_fill(char **, char **) {
    settings.fillmode = !settings.fillmode;
    return 0;
}

/// -p: keep leading white space, or stop keeping it.
int opt_keep(char **, char **) {
    settings.pflag = !settings.pflag;
    return 0;
}

/// -r: right-justify (it does not toggle).
int opt_right(char **, char **) {
    settings.leftjustify = 0;
    return 0;
}

/// -s: the rest of the word is the separator set; "!!" or nothing means '|'.
int opt_sep(char **cursor, char **) {
    const char *t = *cursor + 1;
    if (!*t) {
        setsep("|", "texsep |");
        return 0;
    }
    if (t[0] == '!' && t[1] == '!') {
        setsep("|", "texsep |");
    } else {
        setsep(t, "texsep string");
    }
    return -1;
}

/// -S: a character code, attached or in the next word, names the separator.
int opt_sepcode(char **cursor, char **argv) {
    const char *t = *cursor + 1;
    int result;
    if (isdigitc(t[0])) {
        result = -1;
    } else if (!*t && argv[1] && isdigitc(argv[1][0])) {
        t = argv[1];
        result = 1;
    } else {
        errmsg(MSG_WARNING, "unable to find number to convert (-S option)\n");
        return 0;
    }
    char code[2] = {static_cast<char>(std::strtol(t, nullptr, 10) & 0xFF), '\0'};
    setsep(code, "-S conversion failure");
    return result;
}

/// -t: the tab width, attached or in the next word.
int opt_tab(char **cursor, char **argv) {
    const char *t = *cursor + 1;
    if (isdigitc(t[0])) {
        settab(readnum(t));
        return -1;
    }
    if (argv[1] && isdigitc(argv[1][0])) {
        settab(readnum(argv[1]));
        return 1;
    }
    return 0;
}

constexpr ga_option option_table[] = {
    {'c', opt_columns}, {'f', opt_fill},    {'p', opt_keep}, {'r', opt_right},
    {'s', opt_sep},     {'S', opt_sepcode}, {'t', opt_tab},
};

/// A word that begins with "--": --version and --help, else one unknown
/// option; none of its letters is taken as an option of its own.
int opt_longword(const char *word) {
    if (std::strcmp(word, "--version") == 0) ga_version("alinor", VERSION);
    if (std::strcmp(word, "--help") == 0) ga_usage(usage, 1);
    errmsg(MSG_WARNING, "option <%s%s%s> not currently supported\n", YELLOW, printable(word),
           GREEN);
    return -1;
}

/// A letter without an entry: always a warning.
void opt_unknown(char letter) {
    errmsg(MSG_WARNING, "option <%s%s%s> not currently supported\n", YELLOW,
           printablechar(static_cast<unsigned char>(letter)), GREEN);
}

/// Reads TABSPC: a decimal number, else the tab width stays.
void read_tabspc() {
    const char *v = std::getenv("TABSPC");
    char *end = nullptr;
    if (v) std::strtol(v, &end, 10);
    if (v && end != v) settings.tabspc = readnum(v);
    if (settings.tabspc < 1) settings.tabspc = 1;
}

bool has_debug_marker(int argc, char **argv) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "-@") == 0) return true;
    }
    return false;
}

}  // namespace

int dooption(char **cursor, char **argv) {
    if (settings.trace_on)
        edbg("options(s<%s>,a<%s>)", printablechar(static_cast<unsigned char>(**cursor)),
             printable(argv[0]));
    int result = ga_dispatch(option_table, cursor, argv, opt_longword, opt_unknown);
    if (settings.trace_on) rdbg("options %d", result);
    return result;
}

namespace {

/// The run itself; alinor_main adds the report of a failed allocation.
int run(int argc, char **argv) {
    kit::outofmem_on_new();
    settings.trace_on = has_debug_marker(argc, argv);
    initdbg(&argc, argv);
    rdcolor();
    settings.texsep.assign(1, '&');
    read_tabspc();
    getarg(argc, argv, 0, nullptr, usage, dooption, nullptr, alinor, 1, "Enter filename(s): ");
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) unable_to_write();
    rdbg("main 0");
    if (std::fclose(stdout) != 0) unable_to_write();
    return 0;
}

}  // namespace

int alinor_main(int argc, char **argv) { return kit::run_reporting_memory(run, argc, argv); }

}  // namespace aligner
