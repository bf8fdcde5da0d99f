// Line scanner for asm sources.
#include "tagger/tagger.h"

namespace tagger {

void asmline(char *line) {
    (void)line;
}

}  // namespace tagger
