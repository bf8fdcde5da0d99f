// The Emacs TAGS writer.
#include "tagger/tagger.h"

namespace tagger {

void labrikeout() {}

}  // namespace tagger
