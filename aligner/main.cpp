/*
 * Passes the command line to alinor_main, whose result becomes the exit status.
 */
#include "aligner/aligner.h"

int main(int argc, char **argv) { return aligner::alinor_main(argc, argv); }
