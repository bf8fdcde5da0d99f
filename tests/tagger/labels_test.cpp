// Label store: the three line-text forms, the list links, the tree entry and
// the withdrawal of Labels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tagger/tagger.h"

namespace {

using namespace tagger;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// makeLabel stores the pointer and not a copy, so the name needs an address that outlives the
// Labels; the tests compare that address.
char fixture_file[] = "a.h";

class Labels : public testing::Test {
protected:
    void SetUp() override {
        settings = Settings{};
        curline = 0;
        curoffset = 0;
        curfile = fixture_file;
        freepriority();
        initpriority();
        // makeLabel enters names in curtree, while freeLabel with LANG_C works on ctree. Both
        // point to one index here, so the two calls meet.
        ctree = curtree = new WordIndex(kit::ps_isdefault);
    }
    void TearDown() override {
        release_trees();
        store = LabelStore{};
        // The scanner can hold a pointer to a Label in pendingfunc, so it is cleared together with
        // the store.
        cscanner = CScanner{};
        curfile = nullptr;
        settings = Settings{};
        freepriority();
    }
    static Label *entry(const char *name) { return lookup(ctree, name); }
};

TEST_F(Labels, LineTextByMode) {
    // etagsmode and staticm choose the form of the text, lineno and offset give the position, and
    // text is what wholeline must return.
    struct Case {
        int etagsmode;
        int staticm;
        const char *name;
        const char *line;
        long lineno;
        long offset;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, "a", "int a;\n", 3, 0, "int a;"},
        {0, 0, "a", "int a;", 3, 0, "int a;"},
        {0, 0, "a", "int a;\n\n", 3, 0, "int a;\n"},
        {0, 0, "int", "int a;\n", 3, 0, "int a;"},          // the name first
        {0, 0, "a;", "int a;\n", 3, 0, "int a;"},           // and last
        {0, 0, "zz", "int a;\n", 3, 0, "int a;"},           // and nowhere
        {0, 0, "  aa", "aa = aa;\n", 3, 0, "aa = aa;"},     // twice, after blanks
        {0, 1, "a", "int a;\n", 42, 0, "42"},
        {1, 0, "f", "int f(int a);\n", 7, 120,
         "int f(int a)\x7f"
         "f\x01"
         "7,120\n"},
        {1, 0, "x", "int x = 5;\n", 2, 10,
         "int x =\x7f"
         "x\x01"
         "2,10\n"},
        {1, 0, "N", "#define N 4\n", 1, 0,
         "#define N 4\x7f"
         "N\x01"
         "1,0\n"},
        {1, 0, "  foo", "foo  \t\n", 5, 9,
         "foo\x7f"
         "  foo\x01"
         "5,9\n"},
        {1, 1, "b", "int b[3];\n", 4, 1,
         "int b[\x7f"
         "b\x01"
         "4,1\n"},  // etags wins over static
    };
    for (const Case &c : cases) {
        // makeLabel gets mode and position from these globals, not from its arguments, so they
        // have to be set before the call.
        settings.etags = c.etagsmode;
        settings.staticmode = c.staticm;
        curline = c.lineno;
        curoffset = c.offset;
        std::string line(c.line);
        makeLabel(c.name, line.c_str(), 5, TTdefine);
        // An ASSERT, because the next checks read through ltl.
        ASSERT_NE(ltl, nullptr);
        EXPECT_EQ(wholeline(ltl), c.text) << c.line;
        EXPECT_EQ(line, c.line);  // the caller's line is not changed
        EXPECT_EQ(ltl->sflag, c.staticm);
    }
}

TEST_F(Labels, RecordFieldsAndListOrder) {
    // Code and type both carry the extra bit 0x100, and just the low eight bits are kept: 0x10C is
    // stored as 0x0C. The blanks before the name are dropped.
    makeLabel("  foo", "int foo;\n", 0x10C, TTdefine + 0x100);
    makeLabel("bar", nullptr, 1, TTtypedef);
    ASSERT_NE(lhd, nullptr);
    Label *foo = lhd;
    Label *bar = ltl;
    EXPECT_STREQ(foo->name, "foo");
    EXPECT_EQ(foo->code, 0x0C);
    EXPECT_EQ(foo->type, TTdefine);
    // Compares addresses: the file name is shared by the Labels, not copied.
    EXPECT_EQ(foo->fname, fixture_file);
    EXPECT_EQ(foo->prv, nullptr);
    EXPECT_EQ(foo->nxt, bar);
    EXPECT_EQ(bar->prv, foo);
    EXPECT_EQ(bar->nxt, nullptr);
    EXPECT_EQ(bar->line, nullptr);
    EXPECT_EQ(entry("foo"), foo);
    EXPECT_EQ(entry("bar"), bar);
}

TEST_F(Labels, SameNameTwiceKeepsTheFirstEntry) {
    makeLabel("foo", "#define foo 1\n", 12, TTdefine);
    Label *first = ltl;
    makeLabel("foo", "#define foo 2\n", 12, TTdefine);
    EXPECT_NE(ltl, first);
    EXPECT_EQ(first->nxt, ltl);
    // The second Label joins the list, but the tree goes on pointing to the first.
    EXPECT_EQ(entry("foo"), first);

    // A name outside the tree's class is listed but has no entry.
    makeLabel("a-b", "x\n", 0, TTdefine);
    EXPECT_STREQ(ltl->name, "a-b");
    // "a-b" must not have been entered under its leading word either.
    EXPECT_EQ(entry("a"), nullptr);
}

TEST_F(Labels, LongLinesAreKeptWhole) {
    const std::string body(5000, 'q');
    makeLabel("q", (body + "\n").c_str(), 0, TTdefine);
    EXPECT_EQ(wholeline(ltl), body);
    // A name that stands further in than a Label can say.
    const std::string wide = std::string(70000, ' ') + "far;";
    makeLabel("far", (wide + "\n").c_str(), 0, TTdefine);
    EXPECT_STREQ(ltl->name, "far");
    EXPECT_EQ(wholeline(ltl), wide);
    settings.etags = 1;
    curline = 1;
    // q2 doesn't occur in the line, so the etags text is the full line followed by the name. The
    // offset 0 comes from SetUp.
    makeLabel("q2", (body + "\n").c_str(), 0, TTdefine);
    EXPECT_EQ(wholeline(ltl), body +
                                          "\x7fq2\x01"
                                          "1,0\n");
}

TEST_F(Labels, EmptyNameMakesNoLabel) {
    makeLabel("kept", "int kept;\n", 0, TTglobal);
    Label *kept = ltl;
    curline = 9;
    CaptureStderr();
    // A name of blanks counts as empty. The warning quotes the line with its newline written as
    // ^J, and the list stays as it was.
    makeLabel("  \t", "int ;\n", 0, TTglobal);
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("makeLabel given a null label at line9<int ;^J>"), std::string::npos) << err;
    EXPECT_EQ(ltl, kept);

    // Turning warnings off silences the message only; there is still no Label.
    settings.warnings = 0;
    CaptureStderr();
    makeLabel("", nullptr, 0, TTglobal);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(ltl, kept);
}

TEST_F(Labels, FreeUnlinksAndRemovesTheEntry) {
    makeLabel("one", "1\n", 0, TTdefine);
    Label *one = ltl;
    makeLabel("two", "2\n", 0, TTdefine);
    Label *two = ltl;
    makeLabel("three", "3\n", 0, TTdefine);
    Label *three = ltl;

    // Set by hand, as if the scanner were still waiting on this function: freeLabel has to clear
    // the pointer, or the scanner would go on using a withdrawn Label.
    cscanner.pendingfunc = two;
    // The three calls take a Label from the middle, from the head and as the last one left, since
    // each changes different links. The final one has to leave both lhd and ltl null.
    freeLabel(two, LANG_C);
    EXPECT_EQ(cscanner.pendingfunc, nullptr);
    EXPECT_EQ(one->nxt, three);
    EXPECT_EQ(three->prv, one);
    EXPECT_EQ(entry("two"), nullptr);
    EXPECT_EQ(entry("one"), one);

    freeLabel(one, LANG_C);
    EXPECT_EQ(lhd, three);
    EXPECT_EQ(three->prv, nullptr);
    freeLabel(three, LANG_C);
    EXPECT_EQ(lhd, nullptr);
    EXPECT_EQ(ltl, nullptr);
}

TEST_F(Labels, AWithdrawnTagGivesBackItsLineAndKeepsItsName) {
    makeLabel("kept", "int kept;\n", 0, TTdefine);
    makeLabel("foo", "struct foo *x;\n", 0, TTdefine);
    // Taken before the Label is withdrawn, so that its bytes can be looked at afterwards.
    const char *name = ltl->name;
    freeLabel(ltl, LANG_C);
    makeLabel("bar", "int bar_and_a_longer_line_after_it(void);\n", 0, TTdefine);
    // The name's bytes stay: a word set's removed entry may still be read.
    EXPECT_STREQ(name, "foo");
    EXPECT_EQ(wholeline(ltl), "int bar_and_a_longer_line_after_it(void);");
    EXPECT_EQ(wholeline(lhd), "int kept;");
    // The line went back: the next Label's texts start where it was.
    EXPECT_LT(ltl->name - name, 48 + 16);
}

TEST_F(Labels, FreeingOneOfTwoSameNamesDropsTheEntry) {
    makeLabel("dup", "1\n", 0, TTdefine);
    makeLabel("dup", "2\n", 0, TTtypedef);
    // The tree entry is removed by name, although it belonged to the first Label. That one stays
    // in the list but can no longer be looked up.
    freeLabel(ltl, LANG_C);
    EXPECT_EQ(entry("dup"), nullptr);
    EXPECT_STREQ(lhd->name, "dup");
}

TEST_F(Labels, FreeingATagNamedLikeAKeywordKeepsTheKeyword) {
    // Type TTnever and a null line make this a keyword, as initkeywords would store it. Its entry
    // is the one exception to removal by name.
    makeLabel("char", nullptr, 0, TTnever);
    Label *kw = ltl;
    makeLabel("char", "typedef signed char int8;\n", 0, TTtypedef);
    freeLabel(ltl, LANG_C);
    EXPECT_EQ(ltl, kw);
    EXPECT_EQ(entry("char"), kw);
}

TEST_F(Labels, FreeLeavesKeywordsAndWarnsOnNull) {
    makeLabel("struct", nullptr, 1, TTnever);
    Label *kw = ltl;
    // Withdrawing a keyword does nothing: it stays in the list and in the tree.
    freeLabel(kw, LANG_C);
    EXPECT_EQ(lhd, kw);
    EXPECT_EQ(entry("struct"), kw);

    CaptureStderr();
    // A null pointer is reported and otherwise ignored, and with warnings off it is ignored
    // silently.
    freeLabel(nullptr, LANG_C);
    EXPECT_NE(GetCapturedStderr().find("freeLabel: was given a null pointer to free"),
              std::string::npos);
    settings.warnings = 0;
    CaptureStderr();
    freeLabel(nullptr, LANG_C);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(Labels, FreeUsesTheLanguagesTree) {
    WordIndex *other = new WordIndex(kit::ps_isdefault);
    yacctree = curtree = other;
    makeLabel("tok", "%token tok\n", 14, TTyacctoken);
    Label *tok = ltl;
    curtree = ctree;
    makeLabel("tok", "int tok;\n", 0, TTglobal);
    // The language decides which tree is searched, not curtree, which is ctree by now. The C entry
    // of the same name has to survive.
    freeLabel(tok, LANG_YACC);
    EXPECT_EQ(lookup(other, "tok"), nullptr);
    EXPECT_NE(lookup(ctree, "tok"), nullptr);
    // The test owns this index. Setting yacctree to null keeps release_trees in TearDown from
    // meeting a deleted one.
    delete other;
    yacctree = nullptr;
}

TEST_F(Labels, TheBytesCarvedSinceAMarkHoldTheLabelsMadeSinceAndNothingBefore) {
    // True when all n bytes lie inside one range, whose end is exclusive. With a range from 100 to
    // 200, 20 bytes at 190 end at 210 and are not within it.
    auto within = [](const std::vector<CarvedRange> &ranges, const void *p, size_t n) {
        const char *b = static_cast<const char *>(p);
        for (const CarvedRange &r : ranges)
            if (b >= r.from && b + n <= r.to) return true;
        return false;
    };
    // True when even one byte is shared, as for those 20 bytes at 190. New Labels are tested with
    // within and old ones with overlaps, the stricter check in each case.
    auto overlaps = [](const std::vector<CarvedRange> &ranges, const void *p, size_t n) {
        const char *b = static_cast<const char *>(p);
        for (const CarvedRange &r : ranges)
            if (b < r.to && b + n > r.from) return true;
        return false;
    };
    // From an empty store, and from one whose block is in use; the Labels
    // since run over several blocks and one takes a block of its own.
    for (int before : {0, 50}) {
        store = LabelStore{};
        for (int i = 0; i < before; ++i) makeLabel("old", "int old;\n", 0, TTglobal);
        std::vector<Label *> old;
        for (Label *l = lhd; l; l = l->nxt) old.push_back(l);
        // The mark divides the Labels, so it comes after the old ones are made and before the
        // first new one.
        const StoreMark mark = storemark();
        const std::string wide(400000, 'w');
        for (int i = 0; i < 30000; ++i) {
            const std::string line = "int v" + std::to_string(i) + (i == 777 ? wide : "") + ";\n";
            makeLabel(("v" + std::to_string(i)).c_str(), line.c_str(), 0, TTglobal);
        }
        const std::vector<CarvedRange> ranges = carvedsince(mark);
        size_t made = 0;
        // The new Labels start behind the last old one, or at the head when there were none. The
        // count afterwards proves that the walk reached all 30000.
        for (Label *l = old.empty() ? lhd : old.back()->nxt; l; l = l->nxt, ++made) {
            // An ASSERT stops at the first miss; otherwise a wrong range could report up to 90000
            // failures.
            ASSERT_TRUE(within(ranges, l, sizeof(Label)));
            ASSERT_TRUE(within(ranges, l->name, std::strlen(l->name) + 1));
            ASSERT_TRUE(within(ranges, l->line, std::strlen(l->line) + 1));
        }
        EXPECT_EQ(made, 30000u);
        for (Label *l : old) {
            EXPECT_FALSE(overlaps(ranges, l, sizeof(Label)));
            EXPECT_FALSE(overlaps(ranges, l->name, std::strlen(l->name) + 1));
            EXPECT_FALSE(overlaps(ranges, l->line, std::strlen(l->line) + 1));
        }
        // Dropped, they leave what came before as it was, and the store
        // goes on after them.
        dropcarved(ranges);
        for (Label *l : old) EXPECT_EQ(wholeline(l), "int old;");
        makeLabel("after", "int after;\n", 0, TTglobal);
        EXPECT_EQ(wholeline(ltl), "int after;");
        // The next Label has to get fresh memory and not bytes from the ranges just dropped.
        EXPECT_FALSE(overlaps(ranges, ltl, sizeof(Label)));
    }
}

TEST_F(Labels, AStoreGivenBackIsEmptyAndTheNextLabelsLiveInNewBlocks) {
    // Small and large: the second goes back on threads of its own.
    for (int lines : {3, 300}) {
        store = LabelStore{};
        const std::string wide(300000, 'w');
        for (int i = 0; i < lines; ++i) {
            // The name contains the size of the round, so the second round repeats no name of the
            // first.
            const std::string name = "w" + std::to_string(lines) + "_" + std::to_string(i);
            makeLabel(name.c_str(), ("int " + name + wide + ";\n").c_str(), 0, TTglobal);
        }
        size_t bytes = 0;
        for (const MappedBytes &b : store.blocks) bytes += b.get_deleter().size;
        // Makes sure that the two rounds fall on different sides of 64 MiB: 3 lines of 300000
        // bytes are about 0.9 MB, 300 lines about 90 MB.
        EXPECT_EQ(bytes >= size_t{64} << 20, lines == 300);
        const std::string next = "next" + std::to_string(lines);
        {
            // The store is already empty once this object exists, so a Label can be made inside
            // the scope. It has to outlive the release, which the checks after the scope confirm.
            const StoreRelease release;
            EXPECT_TRUE(store.blocks.empty());
            EXPECT_EQ(lhd, nullptr);
            EXPECT_EQ(ltl, nullptr);
            // The store goes on while the blocks go back.
            makeLabel(next.c_str(), ("int " + next + ";\n").c_str(), 0, TTglobal);
        }
        EXPECT_EQ(lhd, ltl);
        EXPECT_EQ(wholeline(ltl), "int " + next + ";");
        // One block means that the store holds just the one made for the new Label and none of the
        // old.
        EXPECT_EQ(store.blocks.size(), 1u);
    }
}

}  // namespace
