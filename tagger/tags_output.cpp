// Where a writer's output goes: the file named with -f, or the mode's own
// file in the current directory (`tags`, or `TAGS` with -e), replaced
// through a temporary file; the name "-" is standard output.
#include <cstring>

#include "tagger/tagger.h"

namespace tagger {

const char *outputname() {
    if (settings.outfile) return settings.outfile;
    return settings.etags ? "TAGS" : "tags";
}

bool tostdout() { return std::strcmp(outputname(), "-") == 0; }

const char *mergename() { return tostdout() ? "tags" : outputname(); }

TagsOutput::TagsOutput() : file_(outputname()) {}

FILE *TagsOutput::open() {
    if (tostdout()) {
        fp_ = stdout;
        return fp_;
    }
    fp_ = file_.open();
    return fp_;
}

bool TagsOutput::commit() {
    if (fp_ != stdout) return file_.commit();
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

const char *TagsOutput::shown() const { return tostdout() ? "stdout" : outputname(); }

}  // namespace tagger
