// Line scanner for maple sources.
#include "tagger/tagger.h"

namespace tagger {

void mplline(char *line) {
    (void)line;
}

}  // namespace tagger
