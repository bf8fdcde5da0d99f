// Line scanner for vim sources.
#include "tagger/tagger.h"

namespace tagger {

void vimline(char *line) {
    (void)line;
}

}  // namespace tagger
