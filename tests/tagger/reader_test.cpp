// Source reader: the events a C file is cut into; lines of any length, CR LF
// line ends, byte order marks and __attribute__ lists; a file read in parts
// as whole; and a language number that no suffix produces ends the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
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

/// The events of a source read as a file of the language; the bytes read
/// must be all of it.
std::vector<std::string> readevents(const std::string &source, int language) {
    FILE *fp = std::tmpfile();
    if (!fp) return {"no temporary file"};
    std::fwrite(source.data(), 1, source.size(), fp);
    std::rewind(fp);
    Log log;
    const long bytes = tagger::readfile(fp, language, log);
    std::fclose(fp);
    if (bytes != static_cast<long>(source.size()))
        log.events.push_back("read " + std::to_string(bytes));
    return log.events;
}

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

struct LineCase {
    const char *what;
    int language;
    std::string source;
    std::vector<std::string> expected;
};

/// Lines reach the scanners whole, however long, without the CR of a CR LF
/// end and without a byte order mark at the start of the file.
TEST(Reader, HandsEveryLineWhole) {
    tagger::settings = tagger::Settings{};
    const std::string blanks(70000, ' ');
    const LineCase cases[] = {
        {"a line longer than 65,535 bytes",
         tagger::LANG_C,
         blanks + "x;\n#define D\n",
         {"1: token 'x' at 'x' C=0", "1: token '' at ';' C=0", "2: define D",
          "2: end at offset 70013"}},
        {"a TeX line of 70,000 bytes",
         tagger::LANG_TEX,
         "\\label{" + blanks + "}\nz\n",
         {"1: line \\label{" + blanks + "}\n", "2: line z\n", "2: end at offset 70011"}},
        {"CR LF ends lose the CR; a CR elsewhere stays",
         tagger::LANG_TEX,
         "a\r\nb\rc\r\r\n\nlast\r",
         {"1: line a\n", "2: line b\rc\r\n", "3: line \n", "4: line last\r",
          "4: end at offset 15"}},
        {"a backslash before CR LF continues a directive and a literal",
         tagger::LANG_C,
         "#define A \\\r\n  struct h {\r\nchar *s = \"a\\\r\nb\"; c\r\n",
         {"1: define A", "3: token 'char' at 'r' C=0", "3: token '' at '*' C=0",
          "3: token 's' at 's' C=0", "3: token '' at '=' C=0", "4: token '' at ';' C=0",
          "4: token 'c' at 'c' C=0", "4: end at offset 49"}},
        {"CR LF lines of a #pragma asm block",
         tagger::LANG_C,
         "#pragma asm\r\n mov\r\n#pragma endasm\r\n",
         {"2: asm  mov\n", "3: end at offset 35"}},
        {"a byte order mark at the start of a file",
         tagger::LANG_C,
         "\xEF\xBB\xBFint a;\n",
         {"1: token 'int' at 't' C=0", "1: token 'a' at 'a' C=0", "1: token '' at ';' C=0",
          "1: end at offset 10"}},
        {"a byte order mark before a TeX line",
         tagger::LANG_TEX,
         "\xEF\xBB\xBFx\r\n",
         {"1: line x\n", "1: end at offset 6"}},
        {"a byte order mark alone", tagger::LANG_C, "\xEF\xBB\xBF", {"1: end at offset 3"}},
        {"a byte order mark after the start is non-ASCII text",
         tagger::LANG_C,
         "a\n\xEF\xBB\xBF"
         "b\n",
         {"1: token 'a' at 'a' C=0", "2: note 3", "2: end at offset 2"}},
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(readevents(c.source, c.language), c.expected) << c.what;
}

/// __attribute__ and __attribute with a parenthesised list on their line
/// give no tokens: the list is skipped, nested parentheses, literals and
/// comments in it included, over lines if it goes on.
TEST(Reader, SkipsAttributeLists) {
    tagger::settings = tagger::Settings{};
    const LineCase cases[] = {
        {"one line, no blank",
         tagger::LANG_C,
         "struct __attribute__((packed)) s {\n",
         {"1: token 'struct' at 't' C=0", "1: token 's' at 's' C=0", "1: token '' at '{' C=0",
          "1: end at offset 35"}},
        {"over lines, with literals and comments holding parentheses",
         tagger::LANG_C,
         "} __attribute ( (a(1), \")\", ')', /* ) */\n b) // )\n ) x;\n",
         {"1: token '' at '}' C=0", "3: token 'x' at 'x' C=0", "3: token '' at ';' C=0",
          "3: end at offset 56"}},
        {"the \"C\" mark passes over it to the next token",
         tagger::LANG_C,
         "extern \"C\" __attribute__((visibility(\"default\"))) {\n",
         {"1: token 'extern' at 'n' C=0", "1: token '' at '{' C=1", "1: end at offset 52"}},
        {"in an #else branch",
         tagger::LANG_C,
         "#if X\n#else\nint f() __attribute__((x));\n#endif\n",
         {"3: token 'int' at 't' C=0 else=1", "3: token 'f' at 'f' C=0 else=1",
          "3: token '' at '(' C=0 else=1", "3: token '' at ')' C=0 else=1",
          "3: token '' at ';' C=0 else=1", "4: end at offset 47"}},
        {"no list on its line: a word",
         tagger::LANG_C,
         "x __attribute__;\n__attribute\n(y)\n",
         {"1: token 'x' at 'x' C=0", "1: token '__attribute__' at '_' C=0",
          "1: token '' at ';' C=0", "2: token '__attribute' at 'e' C=0", "3: token '' at '(' C=0",
          "3: token 'y' at 'y' C=0", "3: token '' at ')' C=0", "3: end at offset 33"}},
        {"other words that begin alike are words",
         tagger::LANG_C,
         "__attributes__(a) __attribute_x(b);\n",
         {"1: token '__attributes__' at '_' C=0", "1: token '' at '(' C=0",
          "1: token 'a' at 'a' C=0", "1: token '' at ')' C=0",
          "1: token '__attribute_x' at 'x' C=0", "1: token '' at '(' C=0",
          "1: token 'b' at 'b' C=0", "1: token '' at ')' C=0", "1: token '' at ';' C=0",
          "1: end at offset 36"}},
        {"in a directive, a comment or a literal it is text",
         tagger::LANG_C,
         "#define X __attribute__((x)) \\\n  __attribute__((\n/* __attribute__(( */ "
         "char *s = \"__attribute__((\";\n",
         {"1: define X", "3: token 'char' at 'r' C=0", "3: token '' at '*' C=0",
          "3: token 's' at 's' C=0", "3: token '' at '=' C=0", "3: token '' at ';' C=0",
          "3: end at offset 100"}},
        {"a list open at the end of the file ends it quietly",
         tagger::LANG_C,
         "int a __attribute__((x,\ny\n",
         {"1: token 'int' at 't' C=0", "1: token 'a' at 'a' C=0", "3: end at offset 0"}},
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(readevents(c.source, c.language), c.expected) << c.what;
}

/// Reads source in the parts its cut points make, each from the state the
/// part before left the reader; for each cut, whether its guess was that
/// state.  Every part must be readable apart.
std::vector<std::string> readinparts(const std::string &source, size_t every,
                                     std::vector<bool> &guessed) {
    const std::vector<tagger::ReaderState> cuts =
        tagger::cutpoints(source.data(), source.size(), every);
    Log log;
    tagger::ReaderState state;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const bool last = i == cuts.size();
        if (!tagger::readpart(source.data(), last ? source.size() : cuts[i].offset, state, last,
                              tagger::LANG_C, log))
            log.events.push_back("part " + std::to_string(i) + " not read apart");
        if (!last) guessed.push_back(state == cuts[i]);
    }
    return log.events;
}

/// A file read in parts gives the events of the file read whole; the cut
/// points come at lines starting with '#' that continue no line, and guess
/// the #if nesting, #else branch and #pragma asm the lines before leave,
/// unless a comment holds directive lines.
TEST(Reader, ReadsAFileInParts) {
    tagger::settings = tagger::Settings{};
    const std::string nested =
        "#ifndef GUARD\n#define GUARD\n#if A\n#define B 1\n#else\nextern \"C\" {\nint x;\n"
        "#  ifdef C\n#define D \\\n#define NOT_A_CUT\n#endif\n}\n#pragma asm\n mov r0, r1\n"
        "#pragma endasm\n#endif\r\n#define E 2\n#endif\n";
    std::vector<bool> guessed;
    EXPECT_EQ(readinparts(nested, 1, guessed), readevents(nested, tagger::LANG_C));
    // Every line starting with '#' but the first and the continued one.
    EXPECT_EQ(guessed, std::vector<bool>(12, true));

    // A cut inside a comment leaves a part before it that runs on, and the
    // guesses after it count the #if the comment holds.
    const std::string commented = "int a;\n/*\n#if X\n*/\n#define F 1\n";
    const std::vector<tagger::ReaderState> cuts =
        tagger::cutpoints(commented.data(), commented.size(), 1);
    ASSERT_EQ(cuts.size(), 2u);
    Log log;
    tagger::ReaderState state;
    EXPECT_FALSE(
        tagger::readpart(commented.data(), cuts[0].offset, state, false, tagger::LANG_C, log));
    state = tagger::ReaderState{};
    EXPECT_TRUE(
        tagger::readpart(commented.data(), cuts[1].offset, state, false, tagger::LANG_C, log));
    EXPECT_EQ(cuts[1].ifdepth, 1);
    EXPECT_EQ(state.ifdepth, 0);
    EXPECT_FALSE(state == cuts[1]);

    guessed.clear();
    readinparts(nested, nested.size() / 2, guessed);
    EXPECT_EQ(guessed.size(), 1u) << "one cut past half the file";
}

/// A part whose last line opens something that runs on past its end is not
/// read apart, and what would be the end of the file is not said of it.
TEST(Reader, APartEndingInsideSomethingIsNotReadApart) {
    tagger::settings = tagger::Settings{};
    const std::pair<const char *, std::string> cases[] = {
        {"a comment", "int a; /* open\n"},
        {"a literal with an escaped newline", "char *s = \"ab\\\n"},
        {"a literal open at the end of its line", "char *s = \"ab\n"},
        {"a continued directive", "#define X 1 \\\n"},
        {"an attribute list", "int f() __attribute__((x,\n"},
    };
    for (const auto &[what, part] : cases) {
        const std::string source = part + "rest;\n";
        Log log;
        tagger::ReaderState state;
        EXPECT_FALSE(
            tagger::readpart(source.data(), part.size(), state, false, tagger::LANG_C, log))
            << what;
        for (const std::string &e : log.events)
            EXPECT_EQ(e.find("note"), std::string::npos) << what;
    }
    Log log;
    tagger::ReaderState state;
    const std::string whole = "int a;\n";
    EXPECT_TRUE(tagger::readpart(whole.data(), whole.size(), state, false, tagger::LANG_C, log));
    EXPECT_EQ(state, (tagger::ReaderState{whole.size(), 1, 0, 0, 0, 0}));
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
