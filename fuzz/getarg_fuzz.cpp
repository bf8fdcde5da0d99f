// Fuzz target: getarg over arbitrary argument vectors.  The input's
// NUL-separated pieces are the words.  A first word "L" or "A" hands the
// options to labrik's or alinor's own option callback; otherwise the test
// callback answers by the letter: it may use the rest of the word, step
// over digits, or take up to three following words (more than remain, too).  The engine must
// call the initialisation callback once, hand on only names it was given
// (or "stdin", or wildcard matches from the private directory), and record
// exactly the names it handed on.
#include <algorithm>
#include <cctype>

#include "aligner/aligner.h"
#include "fuzz/harness.h"
#include "tagger/tagger.h"

namespace {

std::vector<std::string> handed;
int inits = 0;
int letters = 0;

int option(char **cursor, char **argv) {
    ++letters;
    const unsigned char c = static_cast<unsigned char>(**cursor);
    if (c == 'x' && std::isdigit(static_cast<unsigned char>((*cursor)[1]))) {
        while (std::isdigit(static_cast<unsigned char>((*cursor)[1]))) ++*cursor;
        return 0;
    }
    if (c == 'v' || c == 'F') return argv[1] ? 1 : 0;
    return static_cast<int>(c % 5) - 1;
}

void init(int, kit::ga_keyword *) { ++inits; }

/// The programs' settings as they start, so that no input sees another's.
void defaults() {
    using namespace tagger;
    settings = Settings{};
    freepriority();
    initpriority();
    aligner::settings = aligner::Settings{};
}

void perfile(char *name) {
    if (!name) fuzz::fail("null name handed on");
    handed.emplace_back(name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    fuzz::enter_private_dir("getarg");
    for (const char *n : {"a.c", "b.h", "Main.C", "x.tex"}) fuzz::write_file(n, nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const usage[] = {"usage text\n", "", ""};
    std::vector<std::string> words = {"prog"};
    std::string all(reinterpret_cast<const char *>(data), size);
    // Wildcards only search the private directory.
    for (char &c : all)
        if (c == '/') c = '_';
    size_t pos = 0;
    while (pos <= all.size() && words.size() < 200) {
        size_t nul = all.find('\0', pos);
        if (nul == std::string::npos) nul = all.size();
        words.push_back(all.substr(pos, nul - pos));
        pos = nul + 1;
    }

    kit::ga_optfn callback = option;
    if (words.size() > 1 && (words[1] == "L" || words[1] == "A")) {
        callback = words[1] == "L" ? tagger::dooption : aligner::dooption;
        words.erase(words.begin() + 1);
    }
    // One word "?" or "--help" shows the usage and ends the program at once;
    // so do --help and --version anywhere for the programs' own callbacks.
    if (words.size() == 2 && (words[1] == "?" || words[1] == "--help")) return 0;
    const bool ends = std::any_of(words.begin() + 1, words.end(), [](const std::string &w) {
        return w == "--help" || w == "--version";
    });
    if (ends && callback != option) return 0;
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    handed.clear();
    inits = letters = 0;
    defaults();
    kit::ga_dofiles = 1;
    try {
        kit::getarg(static_cast<int>(words.size()), argv.data(), 0, nullptr, usage, callback, init,
                    perfile, 1, "Enter filename(s): ");
    } catch (const fuzz::ProgramEnd &) {
        fuzz::fail("getarg ended the program");
    }

    if (inits != 1) fuzz::fail("initialisation callback not called once");
    if (aligner::settings.tabspc < 1) fuzz::fail("tab width below 1");
    for (const std::string &h : handed) {
        const bool given = std::find(words.begin() + 1, words.end(), h) != words.end();
        const bool matched = h.find_first_of("*?") == std::string::npos &&
                             std::find_if(words.begin() + 1, words.end(), [](const std::string &w) {
                                 return w.find_first_of("*?") != std::string::npos;
                             }) != words.end();
        if (!given && h != "stdin" && !matched) fuzz::fail("handed on a name that was not given");
    }
    if (kit::ga_getargc != static_cast<int>(handed.size()))
        fuzz::fail("ga_getargc differs from the names handed on");
    for (int i = 0; i < kit::ga_getargc; ++i) {
        if (handed[static_cast<size_t>(i)] != kit::ga_getargv[i]) fuzz::fail("ga_getargv differs");
    }
    // The record's names live for a run; here each input is a run.
    for (int i = 0; i < kit::ga_getargc; ++i) std::free(kit::ga_getargv[i]);
    std::free(kit::ga_getargv);
    kit::ga_getargv = nullptr;
    kit::ga_getargc = 0;
    return 0;
}
