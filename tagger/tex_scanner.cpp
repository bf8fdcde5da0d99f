// Line scanner for tex sources.
#include "tagger/tagger.h"

namespace tagger {

void texline(char *line) {
    (void)line;
}

}  // namespace tagger
