// Source reader: a language number that no suffix produces ends the run.
#include <gtest/gtest.h>

#include <cstdio>

#include "tagger/tagger.h"

namespace {

TEST(ReaderDeath, LanguageOutsideTheTableEndsTheRun) {
    char name[] = "x.h";
    for (int language : {-1, 6}) {
        EXPECT_EXIT(
            {
                FILE *fp = std::tmpfile();
                tagger::scanfile(fp, name, language);
                std::exit(0);
            },
            testing::ExitedWithCode(1), "unable to choose correct language base");
    }
}

}  // namespace
