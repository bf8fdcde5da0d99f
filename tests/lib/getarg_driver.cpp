// A small program built on getarg: its callbacks print what they receive, so
// that a script can drive the argument engine as a real process.
//   -t       takes the next word as its value
//   -vTEXT   takes the rest of its word
//   -n       suppresses the file walk
//   any other letter is printed and takes nothing
#include <cstdio>

#include "lib/support.h"

namespace {

const char *const usage[] = {
    "usage: getarg_driver [-n] [-t word] [-vtext] files\n",
    kit::CREF_GREEN,
    "",
    "  files may hold * and ?\n",
    "",
    "",
};

int option(char **cursor, char **argv) {
    char letter = **cursor;
    switch (letter) {
        case 't':
            std::printf("option t value %s\n", argv[1] ? argv[1] : "(none)");
            return 1;
        case 'v':
            std::printf("option v value %s\n", *cursor + 1);
            return -1;
        case 'n':
            kit::ga_dofiles = 0;
            std::printf("option n\n");
            return 0;
        default:
            std::printf("option %c\n", letter);
            return 0;
    }
}

void init(int, kit::ga_keyword *) { std::printf("init\n"); }

void perfile(char *name) { std::printf("file %s\n", name); }

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    kit::getarg(argc, argv, 0, nullptr, usage, option, init, perfile, 1, "Enter filename(s): ");
    for (int i = 0; i < kit::ga_getargc; ++i) std::printf("argv %d %s\n", i, kit::ga_getargv[i]);
    return 0;
}
