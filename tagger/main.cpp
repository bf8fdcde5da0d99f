/*
 * Hands the command line to labrik_main, whose result becomes the exit status.
 */
#include "tagger/tagger.h"

int main(int argc, char **argv) { return tagger::labrik_main(argc, argv); }
