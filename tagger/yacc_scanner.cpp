// The yacc grammar scanner: a state machine over the reader's tokens.
#include "tagger/tagger.h"

namespace tagger {

int runyaccfsa(char *word, char *position, char *line) {
    (void)word;
    (void)position;
    (void)line;
    return 0;
}

}  // namespace tagger
