// Source reader: the events a C file is cut into, and a language number
// that no suffix produces ends the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tagger/reader_events.h"
#include "tagger/tagger.h"

namespace {

using tagger::Note;
using tagger::Spot;

/// A sink that writes each event down as a line of text.
class Log final : public tagger::Sink {
public:
    std::vector<std::string> events;

    bool token(Spot &at, char *word, char *position) override {
        add(at, "token '" + std::string(word) + "' at '" + *position +
                    "' C=" + std::to_string(at.string_c));
        at.string_c = 0;
        return true;
    }
    void define(const Spot &at, char *name) override { add(at, "define " + std::string(name)); }
    void asmline(const Spot &at) override { add(at, "asm " + std::string(at.line)); }
    void line(const Spot &at) override { add(at, "line " + std::string(at.line)); }
    void note(const Spot &at, Note n) override {
        add(at, "note " + std::to_string(static_cast<int>(n)));
    }
    void end(const Spot &at) override {
        add(at, "end at offset " + std::to_string(at.line_offset));
    }

private:
    void add(const Spot &at, const std::string &what) {
        std::string text = std::to_string(at.line_no) + ": " + what;
        if (at.elsedepth) text += " else=" + std::to_string(at.elsedepth);
        events.push_back(text);
    }
};

TEST(Reader, CutsACFileIntoEvents) {
    tagger::settings = tagger::Settings{};
    const char source[] =
        "#define A 1 \\\n"
        "  + 2\n"
        "extern \"C\" {\n"
        "int x; /* a\n"
        "comment */ char *s = \"two\\\n"
        "lines\";\n"
        "#pragma asm\n"
        " mov r0, r1\n"
        "#pragma endasm\n"
        "#if X\n"
        "#else\n"
        "z 0x1fUL\n"
        "#endif\n"
        "#endif\n";
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    std::fputs(source, fp);
    std::rewind(fp);
    Log log;
    const long bytes = tagger::readfile(fp, tagger::LANG_C, log);
    std::fclose(fp);
    EXPECT_EQ(bytes, static_cast<long>(sizeof source - 1));
    const std::vector<std::string> expected = {
        "1: define A",
        "3: token 'extern' at 'n' C=0",
        "3: token '' at '{' C=1",
        "4: token 'int' at 't' C=0",
        "4: token 'x' at 'x' C=0",
        "4: token '' at ';' C=0",
        "5: token 'char' at 'r' C=0",
        "5: token '' at '*' C=0",
        "5: token 's' at 's' C=0",
        "5: token '' at '=' C=0",
        "6: token '' at ';' C=0",
        "8: asm  mov r0, r1\n",
        "12: token 'z' at 'z' C=0 else=1",
        "12: token '' at '0' C=0 else=1",
        "14: note 2",
        "14: end at offset 154",
    };
    EXPECT_EQ(log.events, expected);
}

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
