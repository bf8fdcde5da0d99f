// The argument engine: the main loop of both programs.  getarg hands option
// letters to the option callback, runs the initialisation callback, then
// hands every file name (expanding wildcards, prompting when none is given)
// to the per-file callback, acting on '+' options between the names.
#include <cstdlib>
#include <cstring>

#include "lib/support.h"

namespace kit {

char **ga_getargv = nullptr;
int ga_getargc = 0;
int ga_dofiles = 1;
int *ga_skip = nullptr;

/// One recorded name handed to the per-file callback.
struct fnstr {
    char *name;
    fnstr *next;
};

// The record of the walk: nodes in the order the names were handed out.
static fnstr *record_head = nullptr;
static fnstr *record_tail = nullptr;
// True while getarg runs: only then does ga_dofile_record record.
static bool inside_getarg = false;
// Copies handed out by ga_dofile_record outside getarg, and earlier
// ga_getargv arrays: kept for the whole run (never destroyed, so that they
// stay valid while the program exits).
static std::vector<char *> &unrecorded = *new std::vector<char *>;
static std::vector<char **> &retired = *new std::vector<char **>;

// Size of the buffer a prompt line is read with (the newline included).
static constexpr int PROMPT_LINE = 256;

/// A word is an option word when it starts with the lead and its second
/// character is neither a digit, '.', nor the end: "-", "-5", "-.5" are names.
static bool is_option_word(const char *w, int lead) {
    if (w[0] != lead) return false;
    char c = w[1];
    return c != '\0' && c != '.' && !(c >= '0' && c <= '9');
}

/// Option scan over words [first, last) of argv (whose element 0 is the
/// program name); nwords counts all argument words.  Marks option words and
/// the words they took in ga_skip; returns the number of option words.
static int option_scan(int lead, char **argv, int first, int last, int nwords, ga_optfn option) {
    int found = 0;
    int i = first;
    while (i < last) {
        char **word = &argv[i + 1];
        if (!is_option_word(*word, lead)) {
            ++i;
            continue;
        }
        ++found;
        int taken = 0;
        char *cursor = *word + 1;
        while (*cursor) {
            int r = option(&cursor, word);
            if (r < 0) break;
            taken += r;
            if (*cursor == '\0') break;  // a callback that stepped onto the end
            ++cursor;
        }
        int remain = nwords - i - 1;
        if (taken > remain) taken = remain;
        for (int j = 0; j <= taken; ++j) ga_skip[i + j] = 1;
        i += taken + 1;
    }
    return found;
}

/// True when a word is neither consumed nor a '+' word: a file name exists.
static bool has_file_words(int nwords, char **argv) {
    for (int i = 0; i < nwords; ++i) {
        if (!ga_skip[i] && argv[i + 1][0] != '+') return true;
    }
    return false;
}

/// Hands a name on, through wildcard expansion when it holds * or ?.
static void hand_on(ga_filefn perfile, const char *name, int wildcard) {
    if (wildcard && ga_haswild(name)) {
        ga_wildcard(perfile, name);
    } else {
        ga_dofile_record(perfile, name);
    }
}

/// Asks for file names on the terminal; without one, standard input.
static void prompt_for_names(ga_filefn perfile, int wildcard, const char *prompt) {
    if (!prompt || !*prompt || !pf_isterminal()) {
        ga_dofile_record(perfile, "stdin");
        return;
    }
    std::fprintf(stderr, "%s%s%s: ", CYAN, prompt, GREEN);
    std::fflush(stderr);
    char line[PROMPT_LINE];
    if (!std::fgets(line, sizeof line, stdin)) line[0] = '\0';
    const char *p = skipwhite(line);
    if (!*p) {
        ga_dofile_record(perfile, "stdin");
        return;
    }
    while (*p) {
        const char *end = p;
        while (*end && !is_white(*end)) ++end;
        std::string word(p, end);
        hand_on(perfile, word.c_str(), wildcard);
        p = stpnxt(p, "%s%b");
    }
}

/// The file walk: every name in order, '+' options acted on in place.
static void walk_files(int nwords, char **argv, ga_optfn option, ga_filefn perfile, int wildcard,
                       const char *prompt) {
    if (!has_file_words(nwords, argv)) {
        prompt_for_names(perfile, wildcard, prompt);
        return;
    }
    for (int i = 0; i < nwords; ++i) {
        if (ga_skip[i]) continue;
        if (option && option_scan('+', argv, i, i + 1, nwords, option)) continue;
        hand_on(perfile, argv[i + 1], wildcard);
    }
}

void getarg(int argc, char **argv, int nkeys, ga_keyword *keys, const char *const *usage,
            ga_optfn option, ga_initfn init, ga_filefn perfile, int wildcard, const char *prompt) {
    inside_getarg = true;
    int nwords = argc - 1 > 0 ? argc - 1 : 0;
    std::free(ga_skip);
    ga_skip = nullptr;
    if (nwords > 0) {
        ga_skip = static_cast<int *>(std::calloc(nwords, sizeof(int)));
        outofmem(ga_skip, "getarg: allocating %d ints for ga_skip\n", nwords);
    }

    if (nwords == 1 && usage &&
        (std::strcmp(argv[1], "?") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        ga_usage(usage, 1);
    }
    if (option) option_scan('-', argv, 0, nwords, nwords, option);
    if (keys && nkeys > 0) ga_keywords(nkeys, keys, nwords, argv + 1, ga_skip);
    if (init) init(nkeys, keys);
    if (perfile && ga_dofiles) walk_files(nwords, argv, option, perfile, wildcard, prompt);

    ga_dofile_record(nullptr, "");
    inside_getarg = false;
}

/// Turns the record into ga_getargv (when it holds any name) and empties it.
static void finish_record() {
    int count = 0;
    for (fnstr *n = record_head; n; n = n->next) ++count;
    ga_getargc = count;
    if (count == 0) return;
    char **names = static_cast<char **>(std::calloc(count, sizeof(char *)));
    outofmem(names, "setting up ga_getargv\n");
    int i = 0;
    while (fnstr *n = record_head) {
        names[i++] = n->name;
        record_head = n->next;
        std::free(n);
    }
    record_tail = nullptr;
    if (ga_getargv) retired.push_back(ga_getargv);
    ga_getargv = names;
}

/// A heap copy of a name, checked.
static char *copy_name(const char *name) {
    char *copy = static_cast<char *>(std::calloc(std::strlen(name) + 1, 1));
    outofmem(copy, "%s: <%s>\n", "allocating filename in ga_dofile_record", name);
    return std::strcpy(copy, name);
}

void ga_dofile_record(ga_filefn perfile, const char *name) {
    if (!perfile) {
        if (inside_getarg) finish_record();
        return;
    }
    if (std::strcmp(name, "-") == 0) name = "stdin";
    if (!inside_getarg) {
        unrecorded.push_back(copy_name(name));
        perfile(unrecorded.back());
        return;
    }
    fnstr *node = static_cast<fnstr *>(std::calloc(1, sizeof(fnstr)));
    outofmem(node, "%s\n", "allocating struct fnstr in ga_dofile_record");
    (record_tail ? record_tail->next : record_head) = node;
    record_tail = node;
    node->name = copy_name(name);
    perfile(node->name);
}

int ga_haswild(const char *s) {
    std::size_t pos = std::strcspn(s, "*?");
    return s[pos] ? static_cast<int>(pos) + 1 : 0;
}

/// Matches a name against a pattern in which '*' is any run and '?' any one
/// character.
static bool wildmatch(const char *pat, const char *name) {
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name) {
        if (*pat == '*') {
            star = pat++;
            resume = name;
        } else if (*pat == '?' || *pat == *name) {
            ++pat;
            ++name;
        } else if (star) {
            pat = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*') ++pat;
    return *pat == '\0';
}

void ga_wildcard(ga_filefn perfile, const char *name) {
    int wild = ga_haswild(name);
    if (!wild) {
        ga_dofile_record(perfile, name);
        return;
    }
    // The prefix runs up to the last '/' before the first wildcard.
    std::string prefix(name, wild - 1);
    std::string::size_type slash = prefix.rfind('/');
    prefix = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
    const char *pattern = name + prefix.size();
    for (const std::string &entry : pf_listdir(prefix.c_str())) {
        if (wildmatch(pattern, entry.c_str())) ga_dofile_record(perfile, (prefix + entry).c_str());
    }
}

const char *ga_longword(char **cursor, char **argv) {
    const char *word = *argv;
    if (word[0] != '-' || word[1] != '-' || *cursor != word + 1) return nullptr;
    return word;
}

int ga_dispatch(std::span<const ga_option> table, char **cursor, char **argv, ga_longfn longword,
                ga_unknownfn unknown) {
    if (const char *word = ga_longword(cursor, argv)) return longword(word);
    for (const ga_option &o : table) {
        if (o.letter == **cursor) return o.handler(cursor, argv);
    }
    unknown(**cursor);
    return 0;
}

void ga_version(const char *program, const char *version) {
    std::printf("%s %s\n", program, version);
    const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    std::exit(ok ? 0 : 1);
}

/// Writes the usage table: entries up to an empty one followed by another.
static void write_usage(const char *const *usage, FILE *fp) {
    for (int i = 0; usage[i] && !(usage[i][0] == '\0' && (!usage[i + 1] || !usage[i + 1][0]));
         ++i) {
        putcolor(usage[i], fp);
    }
}

void ga_usage(const char *const *usage, int exitflag) {
    static constexpr char TMPNAME[] = "usage.tmp";
    const char *pager = std::getenv("GAPAGER");
    if (!pager) pager = std::getenv("PAGER");
    FILE *fp = pager && *pager ? pf_create_exclusive(TMPNAME) : nullptr;
    if (fp) {
        write_usage(usage, fp);
        std::fclose(fp);
        pf_system(fmtbuf("%s %s", pager, TMPNAME));
        std::remove(TMPNAME);
    } else {
        write_usage(usage, stdout);
        std::fflush(stdout);
    }
    if (exitflag) std::exit(0);
}

}  // namespace kit
