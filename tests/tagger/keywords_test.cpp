// Keyword sets: the words and codes of every tree, C++ mode, and lookups of
// recorded names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tagger/tagger.h"

namespace {

using namespace tagger;

// Trees, store and settings are global. lookup hands out Labels that live in the store, so
// TearDown releases the trees before it empties the store.
class Keywords : public testing::Test {
protected:
    void SetUp() override {
        settings = Settings{};
        freepriority();
        initpriority();
    }
    void TearDown() override {
        release_trees();
        store = LabelStore{};
        settings.cppmode = 0;
        freepriority();
    }
    /// The keyword code stored for word in tree, or -1 when it is not there.
    static int code(WordIndex *tree, const char *word) {
        // Absent has to be -1 because 0 is a real code, for instance that of "auto".
        const Label *l = lookup(tree, word);
        return l ? l->code : -1;
    }
};

TEST_F(Keywords, CodesOfEveryTree) {
    // The default settings mean C mode, so "class", "new" and the like must be missing from ctree.
    initkeywords(0, nullptr);
    EXPECT_EQ(keylblcnt, 63);
    for (const LanguageDef &l : languages) EXPECT_NE(*l.tree, nullptr) << "language " << l.number;
    struct Case {
        WordIndex *tree;
        const char *word;
        int code;
    };
    // Vim words are found in each allowed short form: "sy", "synt" and "syntax" give 1, while "s"
    // is too short and "syntaxes" too long. "structure" shows that a keyword at the start of a
    // longer word is no match.
    const Case cases[] = {
        {yacctree, "left", 2},   {yacctree, "right", 3},    {yacctree, "token", 4},
        {yacctree, "type", 7},   {yacctree, "union", 10},   {textree, "cite", 0},
        {textree, "label", 1},   {ctree, "auto", 0},        {ctree, "NULL", 0},
        {ctree, "FILE", 0},      {ctree, "unsigned", 0},    {ctree, "struct", 1},
        {ctree, "union", 1},     {ctree, "enum", 3},        {ctree, "typedef", 6},
        {ctree, "extern", 11},   {ctree, "class", -1},      {ctree, "new", -1},
        {ctree, "this", -1},     {ctree, "private", -1},    {ctree, "structure", -1},
        {vimtree, "sy", 1},      {vimtree, "synt", 1},      {vimtree, "syntax", 1},
        {vimtree, "s", -1},      {vimtree, "syntaxes", -1}, {vimtree, "fu", 6},
        {vimtree, "func", 6},    {vimtree, "function", 6},  {vimtree, "f", -1},
        {vimtree, "com", 8},     {vimtree, "command", 8},   {vimtree, "co", -1},
        {vimtree, "cluster", 4}, {vimtree, "keyword", 5},   {vimtree, "match", 2},
        {vimtree, "region", 3},  {vimtree, "def", 6},       {mpltree, "proc", 2},
    };
    for (const Case &c : cases) EXPECT_EQ(code(c.tree, c.word), c.code) << c.word;
    // Nothing else has been recorded yet, so the whole list consists of keywords, which have type
    // TTnever and no line text.
    for (const Label *l = lhd; l; l = l->nxt) {
        EXPECT_EQ(l->type, TTnever) << l->name;
        EXPECT_EQ(l->line, nullptr) << l->name;
    }
}

TEST_F(Keywords, CppModeAddsWordsAndJoinsQualifiedNames) {
    // The mode has to be set before initkeywords, which chooses the words by it: 74 here against
    // 63 in C mode.
    settings.cppmode = 1;
    initkeywords(0, nullptr);
    EXPECT_EQ(keylblcnt, 74);
    EXPECT_EQ(code(ctree, "class"), 1);
    EXPECT_EQ(code(ctree, "protect"), 0);
    EXPECT_EQ(code(ctree, "protected"), -1);
    EXPECT_EQ(code(ctree, "template"), 0);

    curtree = ctree;
    makeLabel("Foo::bar", "void Foo::bar() {\n", 0, TTfuncname);
    // In C++ mode "::" belongs to the word and the parenthesis ends it, so the whole qualified
    // name is the entry and "Foo" alone has none.
    EXPECT_EQ(lookup(ctree, "Foo::bar(x)"), ltl);
    EXPECT_EQ(lookup(ctree, "Foo"), nullptr);
}

TEST_F(Keywords, CModeLooksUpTheLeadingWord) {
    initkeywords(0, nullptr);
    curtree = ctree;
    makeLabel("Foo", "struct Foo {\n", 0, TTclass);
    // In C mode the word ends at the colon, so a qualified name finds the entry of its first part.
    // Leading blanks are skipped.
    EXPECT_EQ(lookup(ctree, "Foo::bar"), ltl);
    EXPECT_EQ(lookup(ctree, "  Foo(bar)"), ltl);
    EXPECT_EQ(lookup(textree, "label{x}"), lookup(textree, "label"));
    EXPECT_EQ(lookup(ctree, "nothing here"), nullptr);
}

TEST_F(Keywords, IsKeywordTakesTheWholeNameAndOnlyKeywordEntries) {
    struct Case {
        int cppmode;
        const char *name;
        bool keyword;
    };
    // Unlike lookup, iskeyword skips no blanks and doesn't stop at the end of a word: " int" and
    // "int::x" fail although lookup would reach "int" in C mode. "recorded" is in the tree, but as
    // a tag.
    const Case cases[] = {
        {0, "int", true},  {0, "struct", true},    {0, "FILE", true},  {0, "integer", false},
        {0, "in", false},  {0, "int::x", false},   {0, " int", false}, {0, "class", false},
        {0, "new", false}, {0, "recorded", false}, {1, "class", true}, {1, "new", true},
        {1, "this", true}, {1, "Foo::int", false}, {1, "int", true},   {1, "recorded", false},
    };
    for (const Case &c : cases) {
        settings.cppmode = c.cppmode;
        initkeywords(0, nullptr);
        curtree = ctree;
        makeLabel("recorded", "int recorded;\n", CODE_RECORDED, TTglobal);
        EXPECT_EQ(iskeyword(ctree, c.name), c.keyword) << c.cppmode << " " << c.name;
        // The words depend on the mode, so each case builds its sets anew, and the old ones must
        // go first, in the same order as in TearDown.
        release_trees();
        store = LabelStore{};
    }
}

}  // namespace
