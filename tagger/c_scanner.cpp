// The C and C++ declaration scanner: a state machine over the reader's tokens.
#include "tagger/tagger.h"

namespace tagger {

Label *pendingfunc = nullptr;

int runhdrfsa(char *word, char *position, char *line, int elsedepth) {
    (void)word;
    (void)position;
    (void)line;
    (void)elsedepth;
    return 0;
}

}  // namespace tagger
