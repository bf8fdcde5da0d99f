// labrik's driver: the settings, the usage text, the option and per-file
// callbacks handed to getarg, the -F list of names, and the end of the run.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- settings

Settings settings;

thread_local char *curfile = nullptr;

namespace {

using kit::CREF_CYAN;
using kit::CREF_GREEN;
using kit::CREF_RVGREEN;
using kit::CREF_WHITE;
using kit::CREF_YELLOW;

/// What --version and the usage text call this version.
constexpr char VERSION[] = "2.25";

}  // namespace

// clang-format off
const char *const usage[] = {
    CREF_YELLOW, "labrik", CREF_GREEN, " [", CREF_CYAN, "-aghmMpsvx -Amagic -Ffilename", CREF_GREEN, "] [",
        CREF_CYAN, "filenames ", CREF_GREEN, "...]\n",
    "\n",
    CREF_WHITE, "Options", "\n\n",
    CREF_CYAN, "-a", CREF_GREEN, "   : use antimagic on patterns\n",
    CREF_CYAN, "-Amagic", CREF_GREEN, "   : specify \"magic\" characters for antimagic\n",
    CREF_CYAN, "-e", CREF_GREEN, "   : generate TAGS (use travlo -ge)\n",
    CREF_CYAN, "-F", CREF_GREEN, "   : read file of filenames\n",
    CREF_CYAN, "-g", CREF_GREEN, "   : tag global variables, prototypes, etc\n",
    CREF_CYAN, "-h", CREF_GREEN, "   : restrict labrik processing to *.h files\n",
    CREF_CYAN, "-m", CREF_GREEN, "   : merge labriks with tags\n",
    CREF_CYAN, "-p", CREF_GREEN, "   : c++ mode: tag global variables, prototypes, etc\n",
    CREF_CYAN, "-P...", CREF_GREEN, ": tagtype=priority or tagtypefile (if multiple, separated by \",\")\n",
    "       Priorities may be: top hihi hi medhi med medlo lo lolo never\n",
    CREF_CYAN, "-t", CREF_GREEN, "   : include tagtype comments in <labriks>\n",
    CREF_CYAN, "-R...", CREF_GREEN, ": restrict tags to given list\n",
    CREF_CYAN, "-s", CREF_GREEN, "   : system header file handler (fixed, static files)\n",
    CREF_CYAN, "-v", CREF_GREEN, "   : verbose mode\n",
    CREF_CYAN, "-w", CREF_GREEN, "   : suppress warnings\n",
    CREF_CYAN, "-x", CREF_GREEN, "   : toggle exclude duplicates (default is to exclude)\n",
    "\n",
    CREF_WHITE, "Explanation", CREF_GREEN, "\n\n",
    "The ", CREF_YELLOW, "labrik", CREF_GREEN, " program examines header files and creates a ", CREF_RVGREEN,
        "tags", CREF_GREEN, "\n",
    "file with information on how to tag to structure names, typedefs,\n",
    "#define labels, enum names, and enumerated types.\n\n",
    "Although labrik is primarily intended to handle header files (*.h, *.H),\n",
    "it can also handle C (.c), C++ (.cpp, .c++, .C, .cxx), yacc (.y), lex (.l),\n",
    "vim (.vim), and tex (.tex) files.\n\n",
    "The antimagic function inserts backslashes (", CREF_RVGREEN, "\\", CREF_GREEN,
        ") before \"magic\" characters.\n",
    "The default set of magic characters is: ", CREF_RVGREEN, "^$.[]|\\", CREF_GREEN,
        " .  If your favorite program\n",
    "needs a different set of magic characters, two methods are provided:\n",
    "use the ", CREF_RVGREEN, "-Astring", CREF_GREEN, " (or ", CREF_RVGREEN, "-A string", CREF_GREEN,
        ") option, where the string is your set of\n",
    "magic characters, or set an environment variable, ", CREF_RVGREEN, "TAGMAGIC", CREF_GREEN, ", to the magic\n",
    "characters.\n\n",
    CREF_RVGREEN, "LABRIK", CREF_GREEN, ", an environment variable, may be a comma-separated list of\n",
    CREF_RVGREEN, "tagtype=#", CREF_GREEN, " or ", CREF_RVGREEN, "tagfile", CREF_GREEN, ".  The ", CREF_RVGREEN,
        "#", CREF_GREEN, " is the priority of the associated tagtype.\n",
    "The ", CREF_CYAN, "-P", CREF_GREEN, " option may also be used to set tagtype priority.  The tagtypes are:\n\n",
    "  asmlabel   enumlabel      mplproc    yacclabel\n",
    "  asmlabelc  enumtype       mplvar     yaccleft\n",
    "  asmxdef    extern         texcite    yaccright\n",
    "  asmxref    funcname       texlabel   yacctoken\n",
    "  class      global         typedef    yacctype\n",
    "  classlabel globalinparen  vimcmd     yaccunion\n",
    "  ctags      labriks        vimfunc    yaccvar\n",
    "  define     mplmap         vimsyntax\n",
    "\n",
    CREF_WHITE, "Version", CREF_GREEN, "  : ", VERSION, "\n",
    "", "",
};
// clang-format on

namespace {

/// Size of the line buffer of the -F list; a longer line comes in pieces.
constexpr int FILELIST_LINE = 4096;

int flip(int v) { return v ? 0 : 1; }
int cycle3(int v) { return (v + 1) % 3; }

/// Takes an option's value from the rest of the word or from the next word;
/// null (with a warning) when the option is the last word.
const char *optvalue(char **cursor, char **argv, int *result) {
    if ((*cursor)[1]) {
        *result = -1;
        return *cursor + 1;
    }
    if (argv[1]) {
        *result = 1;
        return argv[1];
    }
    *result = 0;
    if (settings.warnings) {
        kit::errmsg(kit::MSG_WARNING, "option <%s%s%s> needs a value\n", kit::RVGREEN,
                    kit::printablechar(static_cast<unsigned char>(**cursor)), kit::GREEN);
    }
    return nullptr;
}

/// The copies of opened file names: Labels point at them for the whole run.
std::vector<std::unique_ptr<char, decltype(&std::free)>> filenames;

/// Records the name a file was opened under in a copy of its own.
void setcurfile(const char *name, const char *what) {
    curfile = strdup(name);
    kit::outofmem(curfile, "%s: <%s>\n", what, name);
    filenames.emplace_back(curfile, &std::free);
}

/// Opens a file for reading, refusing a directory (the C library opens one
/// and then reads nothing) and the file this run writes.  Sets `skipped`
/// when the file opened was the output file.
FILE *openfile(FILE *fp, bool &skipped) {
    if (!fp) return nullptr;
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        return nullptr;
    }
    if (isoutputfile(st.st_dev, st.st_ino)) {
        skipped = true;
        std::fclose(fp);
        return nullptr;
    }
    return fp;
}

/// Opens a name as given, else with one suffix after another; null when
/// nothing opened or when what opened is the output file (`skipped`).
FILE *opensource(const char *name, bool &skipped) {
    if (FILE *fp = openfile(std::fopen(name, "r"), skipped)) {
        setcurfile(name, "failure while allocating fopenxfile\n");
        return fp;
    }
    if (skipped) return nullptr;
    for (const char *suffix : suffixsearch) {
        FILE *fp = kit::fopenx(name, "r", suffix, "");
        if ((fp = openfile(fp, skipped))) {
            setcurfile(kit::fopenx_buf, "dofile: fname allocation problem\n");
            return fp;
        }
    }
    return nullptr;
}

/// Whether a name is that of a directory (a link to one counts).
bool isdirectory(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

/// Scans the files of a list in order, scanned ahead where they can be.
void scanlist(std::vector<std::string> names) {
    scanahead_start(names);
    for (std::string &name : names) dofile(name.data());
    scanahead_stop();
}

/// What sorting out a name of a -F list takes of its status: whether it
/// has one, whether it is a directory, and which file it is.
struct NameStatus {
    bool found = false;
    bool directory = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

/// Names from which their statuses are looked up on several threads, and
/// those a thread takes at a time: each look-up walks the name's path, and
/// in turn the 55,000 names of the Linux tree took a tenth of a second
/// before the first file could be scanned.
constexpr size_t STATUS_THREADS_FROM = 2048;
constexpr size_t STATUS_BLOCK = 512;
/// Threads that look them up, the calling one among them.
constexpr unsigned STATUS_THREADS = 8;

/// The statuses of the names, looked up on several threads when there are
/// many; a thread that cannot be started leaves its share to the others.
std::vector<NameStatus> statuses(const std::vector<std::string> &names) {
    std::vector<NameStatus> found(names.size());
    std::atomic<size_t> next{0};
    auto lookup = [&] {
        for (size_t from; (from = next.fetch_add(STATUS_BLOCK)) < names.size();) {
            const size_t to = std::min(names.size(), from + STATUS_BLOCK);
            for (size_t i = from; i < to; ++i) {
                struct stat st;
                if (stat(names[i].c_str(), &st) == 0)
                    found[i] = {true, S_ISDIR(st.st_mode), st.st_dev, st.st_ino};
            }
        }
    };
    const unsigned threads = names.size() < STATUS_THREADS_FROM
                                 ? 1
                                 : std::min(STATUS_THREADS, std::thread::hardware_concurrency());
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads);
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(lookup);
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    lookup();
    for (std::thread &t : helpers) t.join();
    return found;
}

/// The names of a -F list with each directory replaced by the files it
/// holds and the output file left out, so that what is scanned ahead is
/// what is taken.
std::vector<std::string> expandnames(std::vector<std::string> names) {
    const std::vector<NameStatus> status = statuses(names);
    std::vector<std::string> files;
    files.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const NameStatus &st = status[i];
        if (!st.found) {
            files.push_back(std::move(names[i]));
        } else if (st.directory) {
            for (std::string &f : walkdirectory(names[i])) files.push_back(std::move(f));
        } else if (!isoutputfile(st.dev, st.ino)) {
            files.push_back(std::move(names[i]));
        }
    }
    return files;
}

/// Reads the -F list ("-": standard input) and hands each name (comments
/// and blanks removed) on.
void readfilelist() {
    const bool fromstdin = std::strcmp(settings.filelist, "-") == 0;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(
        fromstdin ? stdin : std::fopen(settings.filelist, "r"),
        fromstdin ? [](FILE *) { return 0; } : std::fclose);
    if (!fp) {
        kit::errmsg(kit::MSG_ERROR, "unable to open file<%s%s%s>\n", kit::YELLOW,
                    kit::printable(settings.filelist), kit::GREEN);
        return;
    }
    // The names are read first, so that the files can be scanned ahead
    // while the results of the ones before them are taken.
    std::vector<std::string> names;
    char buf[FILELIST_LINE];
    while (std::fgets(buf, sizeof buf, fp.get())) {
        if (char *hash = std::strchr(buf, '#')) *hash = '\0';
        kit::trimright(buf);
        names.emplace_back(kit::skipwhite(buf));
    }
    scanlist(expandnames(std::move(names)));
}

}  // namespace

bool isheadername(const char *name) {
    const size_t n = std::strlen(name);
    return n > 2 && name[n - 2] == '.' && (name[n - 1] == 'h' || name[n - 1] == 'H');
}

namespace {

template <int Settings::*setting>
int toggle(char **, char **) {
    settings.*setting = flip(settings.*setting);
    return 0;
}

template <int Settings::*setting>
int cycle(char **, char **) {
    settings.*setting = cycle3(settings.*setting);
    return 0;
}

int opt_magic(char **cursor, char **argv) {
    int result = 0;
    if (const char *v = optvalue(cursor, argv, &result)) {
        settings.tagmagic = v;
        settings.doantimagic = 1;
    }
    return result;
}

int opt_etags(char **, char **) {
    settings.etags = flip(settings.etags);
    settings.staticmode = 0;
    settings.mergeflag = 0;
    settings.dupthreshold = 1;
    return 0;
}

int opt_filelist(char **cursor, char **argv) {
    int result = 0;
    if (const char *v = optvalue(cursor, argv, &result)) {
        settings.filelist = v;
        kit::ga_dofiles = 0;
    }
    return result;
}

int opt_outfile(char **cursor, char **argv) {
    int result = 0;
    if (const char *v = optvalue(cursor, argv, &result)) settings.outfile = v;
    return result;
}

/// A word that begins with "--": --version and --help, else one unknown
/// option; none of its letters is taken as an option of its own.
int opt_longword(const char *word) {
    if (std::strcmp(word, "--version") == 0) kit::ga_version("labrik", VERSION);
    if (std::strcmp(word, "--help") == 0) kit::ga_usage(usage, 1);
    if (settings.warnings) {
        kit::errmsg(kit::MSG_WARNING, "option <%s%s%s> not currently supported\n", kit::RVGREEN,
                    kit::printable(word), kit::GREEN);
    }
    return -1;
}

int opt_globals(char **, char **) {
    settings.globals = flip(settings.globals);
    if (settings.cppmode) settings.globals = 1;
    return 0;
}

int opt_cppmode(char **, char **) {
    settings.cppmode = flip(settings.cppmode);
    if (settings.cppmode) settings.globals = 1;
    return 0;
}

int opt_priorities(char **cursor, char **) {
    if ((*cursor)[1]) setpriorities(*cursor + 1);
    return -1;
}

int opt_restrict(char **cursor, char **) {
    settings.restrictflag = 1;
    if (priority) {
        for (int t = TTclass; t < NPRIORITY; ++t) priority[t] |= PRI_EXCLUDED;
        setpriorities(*cursor + 1);
    }
    return -1;
}

int opt_dupthreshold(char **cursor, char **) {
    if (std::isdigit(static_cast<unsigned char>((*cursor)[1]))) {
        std::sscanf(*cursor + 1, "%d", &settings.dupthreshold);
        return -1;
    }
    settings.dupthreshold = settings.dupthreshold ? 0 : 8;
    return 0;
}

constexpr kit::ga_option optiontable[] = {
    {'a', toggle<&Settings::doantimagic>},
    {'A', opt_magic},
    {'e', opt_etags},
    {'f', opt_outfile},
    {'F', opt_filelist},
    {'g', opt_globals},
    {'h', toggle<&Settings::headersonly>},
    {'m', toggle<&Settings::mergeflag>},
    {'p', opt_cppmode},
    {'P', opt_priorities},
    {'R', opt_restrict},
    {'s', toggle<&Settings::staticmode>},
    {'t', cycle<&Settings::tagcomments>},
    {'v', cycle<&Settings::verbose>},
    {'V', toggle<&Settings::listing>},
    {'w', toggle<&Settings::warnings>},
    {'x', opt_dupthreshold},
};

/// A letter without an entry: a warning while warnings are shown.
void opt_unknown(char letter) {
    if (!settings.warnings) return;
    kit::errmsg(kit::MSG_WARNING, "option <%s%s%s> not currently supported\n", kit::RVGREEN,
                kit::printablechar(static_cast<unsigned char>(letter)), kit::GREEN);
}

}  // namespace

int dooption(char **cursor, char **argv) {
    return kit::ga_dispatch(optiontable, cursor, argv, opt_longword, opt_unknown);
}

namespace {

/// Whether a name can stand in a tags line: a tab or a newline in it would
/// split the line.  Warns about a name that cannot.
bool writablename(const char *name) {
    if (!std::strpbrk(name, "\t\n")) return true;
    if (settings.warnings) {
        kit::errmsg(kit::MSG_WARNING, "unable to tag <%s%s%s>: its name holds a tab or a newline\n",
                    kit::RVGREEN, kit::printable(name), kit::GREEN);
    }
    return false;
}

}  // namespace

void dofile(char *name) {
    const bool ahead = scanahead_take(name);
    if (!writablename(name)) return;
    if (ahead) {
        setcurfile(name, "failure while allocating fopenxfile\n");
        kit::AllocNote note("scanfile", curfile);
        scanahead_commit(curfile, language_of(curfile));
        return;
    }
    FILE *fp = nullptr;
    bool skipped = false;
    if (std::strcmp(name, "stdin") == 0) {
        fp = stdin;
        setcurfile("stdin", "dofile: fname allocation problem\n");
    } else if (isdirectory(name)) {
        scanlist(walkdirectory(name));
        return;
    } else {
        fp = opensource(name, skipped);
    }
    if (!fp) {
        curfile = nullptr;
        if (settings.warnings && !skipped) {
            kit::errmsg(kit::MSG_WARNING, "unable to open <%s%s%s> for reading\n", kit::RVGREEN,
                        name, kit::GREEN);
        }
        return;
    }
    const int language = fp == stdin ? LANG_C : language_of(curfile);
    {
        kit::AllocNote note("scanfile", curfile);
        scanfile(fp, curfile, language);
    }
    if (fp != stdin) std::fclose(fp);
}

namespace {

/// The run itself; labrik_main adds the report of a failed allocation.
int run(int argc, char **argv) {
    kit::outofmem_on_new();
    kit::rdcolor();
    initpriority();
    if (const char *magic = std::getenv("TAGMAGIC"); magic && *magic) settings.tagmagic = magic;

    kit::getarg(argc, argv, 0, nullptr, usage, dooption, initkeywords, dofile, 1,
                "Enter filename(s): ");

    if (settings.filelist) readfilelist();
    // A listing that did not all reach standard output fails the run before
    // anything is written.
    if (settings.listing && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        kit::errmsg(kit::MSG_ERROR, "unable to write <%s%s%s>\n", kit::RVGREEN, "stdout",
                    kit::GREEN);
    }
    if (settings.etags) {
        labrikeout();
    } else {
        labrikout();
    }
    freepriority();
    return 0;
}

}  // namespace

int labrik_main(int argc, char **argv) { return kit::run_reporting_memory(run, argc, argv); }

}  // namespace tagger
