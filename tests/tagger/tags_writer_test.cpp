// Tags writer: antimagic, the sort order, extension fields, reading an old
// tags file, duplicate exclusion and the endings without output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tagger/tagger.h"

namespace {

using namespace tagger;
namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Drives the tag writer through the global state it works on: a test sets fields of settings,
// links Labels with tag, calls labrikout and compares the tags file in the current directory byte
// for byte. A few tests call antimagic, labelcmp, puttagline or mergetags directly to pin down one
// step. The Writer fixture gives each of its tests fresh settings, priorities and keyword trees
// and a scratch directory, so a priority or mode changed in one does not reach the next. The last
// test runs without the fixture and restores the list ends and the directory itself.
char fixture_file[] = "x.h";

// A file that cannot be opened reads as an empty string, so a missing tags file shows up as a
// mismatch against the expected text.
std::string slurp(const char *name) {
    std::ifstream f(name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class Writer : public testing::Test {
protected:
    // The trees must exist before curtree is pointed at ctree. The priorities are freed and built
    // anew because tests overwrite entries of the table.
    void SetUp() override {
        settings = Settings{};
        curfile = fixture_file;
        curline = 0;
        freepriority();
        initpriority();
        initkeywords(0, nullptr);
        curtree = ctree;
        old_ = fs::current_path();
        // The process id keeps test processes that run at the same time out of each other's tags
        // file.
        dir_ = fs::path(testing::TempDir()) / ("labrik_writer_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    // The old directory is entered again before the scratch one is removed, so the process is
    // never left in a directory that is gone.
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
        release_trees();
        store = LabelStore{};
        tagswriter = TagsWriter{};
        settings = Settings{};
        freepriority();
    }
    /// A Label made on the given line of the fixture file.
    static Label *tag(const char *name, const char *line, int type, long lineno = 1) {
        // The line number is taken from curline, so it has to be set before makeLabel. The result
        // is whatever ltl points to afterwards, which is the new Label only when makeLabel linked
        // one at the tail.
        curline = lineno;
        makeLabel(name, line, 0, type);
        return ltl;
    }

    fs::path old_, dir_;
};

TEST_F(Writer, AntimagicEscapesSlashesAndRunsToTheLineEnd) {
    struct Case {
        int on;
        const char *magic;
        const char *text;
        const char *pattern;
    };
    const Case cases[] = {
        {1, "\\", "#define A 1", "#define A 1$"},
        {1, "\\", "#define P \"a\\b\"", "#define P \"a\\\\b\"$"},
        {1, "\\", "int a; /* note */", "int a; \\/* note *\\/$"},
        {1, "\\", "/* legacy */ struct foo {", "\\/* legacy *\\/ struct foo {$"},
        {1, "$^", "a$b^c\\", "a\\$b\\^c\\$"},
        {1, "/", "x/y", "x\\/y$"},
        {1, "", "a.b", "a.b$"},
        {0, "\\", "a\\b/c", "a\\b\\/c$"},
    };
    for (const Case &c : cases) {
        settings.doantimagic = c.on;
        settings.tagmagic = c.magic;
        EXPECT_STREQ(antimagic(c.text), c.pattern) << c.text;
    }
}

TEST_F(Writer, LabelcmpOrdersByNameThenPriority) {
    // Names compare by byte value, so "Abc" (65) precedes "abc" (97). For equal names the lower
    // priority number comes first: define has 4 and typedef 6. The define and the funcname share
    // priority 4 and compare equal though their texts differ, which leaves their order to the
    // stability of the sort.
    Label *lower = tag("abc", "1", TTdefine);
    Label *upper = tag("Abc", "1", TTdefine);
    Label *xt = tag("x", "1", TTtypedef);
    Label *xd = tag("x", "1", TTdefine);
    Label *xd2 = tag("x", "2", TTfuncname);
    EXPECT_LT(labelcmp(&upper, &lower), 0);
    EXPECT_GT(labelcmp(&lower, &upper), 0);
    EXPECT_LT(labelcmp(&xd, &xt), 0);
    EXPECT_GT(labelcmp(&xt, &xd), 0);
    EXPECT_EQ(labelcmp(&xd, &xd2), 0);
    // Labels hold a type, not a priority: raising the table entry from 4 to 17 reverses the order
    // of Labels that already exist.
    priority[TTdefine] = 17;
    EXPECT_GT(labelcmp(&xd, &xt), 0);
}

TEST_F(Writer, PuttaglineExtensionFields) {
    struct Case {
        int comments;
        int sflag;
        int type;
        const char *line;
        const char *out;
    };
    const Case cases[] = {
        {0, 0, TTdefine, "A\tx.h\t/^#define A$/\n", "A\tx.h\t/^#define A$/\n"},
        {1, 0, TTdefine, "A\tx.h\t/^#define A$/", "A\tx.h\t/^#define A$/;\"define\n"},
        {2, 0, TTdefine, "A\tx.h\t/^#define A$/", "A\tx.h\t/^#define A$/;\"define 4\n"},
        {2, 0, TTfuncname, "f\tx.h\t/^f()$/", "f\tx.h\t/^f()$/;\"funcname 4\n"},
        {2, 1, TTdefine, "A\tx.h\t7\n", "A\tx.h\t7\n"},
        {1, 0, 40, "z\tx.h\t/^z$/", "z\tx.h\t/^z$/;\"???\n"},
        {1, 0, TTctags, "m\tm.h\t/^m$/;\"define\n", "m\tm.h\t/^m$/;\"define\n"},
        {2, 0, TTctags, "m\tm.h\t/^m$/\n", "m\tm.h\t/^m$/\n"},
    };
    for (const Case &c : cases) {
        settings.tagcomments = c.comments;
        Label lbl{};
        lbl.type = c.type;
        lbl.sflag = static_cast<unsigned char>(c.sflag);
        // The Label gets a pointer into this copy, so the string must outlive the puttagline call.
        std::string line(c.line);
        lbl.line = line.data();
        char *buf = nullptr;
        size_t size = 0;
        FILE *fp = open_memstream(&buf, &size);
        puttagline(&lbl, fp);
        // A memory stream sets buf and size only on a flush or close, so the stream is closed
        // before they are read. The buffer then belongs to the caller, hence the free.
        std::fclose(fp);
        EXPECT_EQ(std::string(buf, size), c.out) << c.line;
        std::free(buf);
    }
}

TEST_F(Writer, SortedLinesWithPatternsAndLineNumbers) {
    tag("B", "#define B 2\n", TTdefine, 2);
    tag("A", "#define A \"a\\b\" // c\n", TTdefine, 1);
    // Static mode is on only while C is made and off again when labrikout runs, yet C comes out
    // with its line number 42: the form of a line is fixed when the Label is made.
    settings.staticmode = 1;
    tag("C", "#define C 3\n", TTdefine, 42);
    settings.staticmode = 0;
    tag("x", "typedef int x;\n", TTtypedef, 5);
    tag("x", "#define x 1\n", TTdefine, 6);
    labrikout();
    EXPECT_EQ(slurp("tags"),
              "A\tx.h\t/^#define A \"a\\\\b\" \\/\\/ c$/\n"
              "B\tx.h\t/^#define B 2$/\n"
              "C\tx.h\t42\n"
              "x\tx.h\t/^#define x 1$/\n"
              "x\tx.h\t/^typedef int x;$/\n");
}

TEST_F(Writer, EqualTagsKeepListOrder) {
    // Name and priority are the same for all 40, so only list order can separate them. The numbers
    // expose a sort that falls back on the text, which would put 10 before 2.
    for (int i = 0; i < 40; ++i)
        tag("same", ("#define same " + std::to_string(i) + "\n").c_str(), TTdefine);
    labrikout();
    std::istringstream in(slurp("tags"));
    std::string line;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "same\tx.h\t/^#define same " + std::to_string(i) + "$/");
    }
}

TEST_F(Writer, DuplicateExclusionByThreshold) {
    struct Case {
        int threshold;
        std::string tags;
    };
    const std::string d = "x\tx.h\t/^#define x$/\n";
    const std::string t = "x\tx.h\t/^typedef int x;$/\n";
    const std::string e = "x\tx.h\t/^extern int x;$/\n";
    // Threshold 0 turns exclusion off. Otherwise a later Label of a name is dropped when its
    // priority is above the threshold: at 5 the typedef (6) and the extern go, at 6 the typedef
    // stays, and at 12 the extern does too.
    const Case cases[] = {{0, d + t + e}, {5, d}, {6, d + t}, {12, d + t + e}};
    for (const Case &c : cases) {
        settings.dupthreshold = c.threshold;
        // Made in the reverse of their priority order, so the expected output also depends on
        // sorting before the exclusion.
        tag("x", "extern int x;\n", TTextern);
        tag("x", "typedef int x;\n", TTtypedef);
        tag("x", "#define x\n", TTdefine);
        labrikout();
        EXPECT_EQ(slurp("tags"), c.tags) << c.threshold;
        // labrikout leaves its Labels on the list; the next case starts without them.
        while (ltl && ltl->type != TTnever) freeLabel(ltl, LANG_C);
    }
}

TEST_F(Writer, FirstOfAGroupIsWrittenAboveTheThreshold) {
    settings.dupthreshold = 5;
    settings.verbose = 1;
    // The extern of y is made first but sorts behind the global and is dropped as a later one. The
    // extern of z has the same priority above 5 and stays, being the first of its name.
    tag("y", "extern int y;\n", TTextern);
    tag("y", "int y;\n", TTglobal);
    tag("z", "extern int z;\n", TTextern);
    CaptureStderr();
    labrikout();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(slurp("tags"), "y\tx.h\t/^int y;$/\nz\tx.h\t/^extern int z;$/\n");
    EXPECT_NE(err.find("Excluded 1 duplicate tags"), std::string::npos) << err;
}

TEST_F(Writer, LabelsFreedAfterTheyWereLinkedAreNeitherWrittenNorCounted) {
    // The writer gathers the Labels from the table of those linked, where a
    // freed Label stays: first, in the middle and last of the list; the
    // second writing walks the list, as where the table could not grow.
    settings.verbose = 1;
    const std::string kept = "b_kept\tx.h\t/^int b_kept;$/\nd_kept\tx.h\t/^int d_kept;$/\n";
    for (int writing = 1; writing <= 2; ++writing) {
        // The writing before gave back its Labels and their trees.
        if (writing == 2) {
            initkeywords(0, nullptr);
            curtree = ctree;
        }
        Label *first = tag("a_first", "int a_first;\n", TTglobal);
        tag("b_kept", "int b_kept;\n", TTglobal);
        Label *middle = tag("c_middle", "int c_middle;\n", TTglobal);
        tag("d_kept", "int d_kept;\n", TTglobal);
        Label *last = tag("e_last", "int e_last;\n", TTglobal);
        for (Label *l : {first, middle, last}) freeLabel(l, LANG_C);
        if (writing == 2) {
            // Emptying the table and setting linked_gone together send the writer to the list
            // instead of the table.
            store.linked = LabelTable{};
            store.linked_gone = true;
        }
        CaptureStderr();
        labrikout();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(slurp("tags"), kept) << writing;
        EXPECT_NE(err.find("generating 2 tags"), std::string::npos) << writing << err;
    }
}

TEST_F(Writer, LongListWritesAsAStableSortWithDuplicatesDropped) {
    // Enough Labels for the threaded sort and writer: names that share long
    // prefixes (and so tie over several eight-byte steps), one-byte names,
    // names with bytes above 127, each name made several times with types
    // of different priorities, some of them twice with one type.
    const char *const stems[] = {"sk_X509_NAME_ENTRY_value_", "sk_", "_", "GL_",
                                 "\xC3\xA9t\xC3\xA9_"};
    const int types[] = {TTextern, TTdefine, TTtypedef, TTglobal, TTextern, TTfuncname};
    std::vector<Label *> made;
    for (int i = 0; i < 60000; ++i) {
        // Three Labels in a row share a name, and since 9000 is a multiple of 5, groups 9000 apart
        // get the same stem and number. Group 1 is i = 3 to 5, named sk_1, with types extern,
        // funcname and extern; groups 9001 and 18001 make the same name again far down the list.
        const int group = i / 3;
        std::string name = group % 97 == 0 ? std::string(1, static_cast<char>('a' + group % 26))
                                           : stems[group % 5] + std::to_string(group % 9000);
        // The number makes every line distinct, so two tied Labels written in the wrong order
        // change the output.
        const std::string line = "int " + std::to_string(i) + ";";
        made.push_back(tag(name.c_str(), (line + "\n").c_str(), types[(i * 7 + group) % 6], i + 1));
    }
    // Labels freed since they were linked stay in the writer's table
    // without a name; the threads that key the table pass over them.
    for (size_t i = 1000; i < made.size() - 1; i += 1013) freeLabel(made[i], LANG_C);
    // Freed Labels have to go before the sort, because the comparison and the strcmp below need a
    // name.
    std::erase_if(made, [](const Label *l) { return !l->name; });
    settings.dupthreshold = 6;
    settings.verbose = 1;

    // The expected text is built before labrikout runs, as the Labels these pointers refer to are
    // given back by it.
    std::vector<Label *> sorted = made;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](Label *a, Label *b) { return labelcmp(&a, &b) < 0; });
    std::string expected;
    int dropped = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const Label *l = sorted[i];
        // The name is compared with the previous Label in sorted order even if that one was
        // dropped, so only the first of a group is exempt from the threshold. PRI_MASK leaves the
        // priority number without its flag bits.
        const bool later = i > 0 && std::strcmp(sorted[i - 1]->name, l->name) == 0;
        if (later && (priority[l->type] & PRI_MASK) > settings.dupthreshold) {
            ++dropped;
            continue;
        }
        // The lines hold no slash or backslash, so the pattern equals the whole line and needs no
        // escaping here.
        expected += std::string(l->name) + "\tx.h\t/^" + wholeline(l) + "$/\n";
    }
    // Without a dropped Label the comparison would say nothing about exclusion.
    ASSERT_GT(dropped, 0);

    CaptureStderr();
    labrikout();
    const std::string err = GetCapturedStderr();
    // Compared as a bool so that a failure does not print two texts of tens of thousands of lines.
    EXPECT_TRUE(slurp("tags") == expected) << "tags differ from the stable sort of the list";
    EXPECT_NE(err.find("Excluded " + std::to_string(dropped) + " duplicate tags"),
              std::string::npos)
        << err;
    // The Labels are given back once written.
    EXPECT_EQ(lhd, nullptr);
    EXPECT_EQ(ltl, nullptr);
    EXPECT_TRUE(store.blocks.empty());
}

TEST_F(Writer, MergeReadsTheOldFileAsWritten) {
    {
        // The inner scope closes the stream, so the whole file is on disk before labrikout reads
        // it. The 3000-character pattern checks that long lines survive, and the last line gains
        // the newline it lacks.
        std::ofstream f("tags", std::ios::binary);
        f << "old\told.h\t/^int old;$/;\"global\n"
          << "num\tn.h\t17\n"
          << "wide\tw.h\t/^" << std::string(3000, 'w') << "$/\n"
          << "last\tl.h\t/^last$/";  // no newline
    }
    settings.mergeflag = 1;
    settings.tagcomments = 1;
    tag("new", "#define new 1\n", TTdefine);
    labrikout();
    // Old lines go back byte for byte: -t adds no field to them.
    EXPECT_EQ(slurp("tags"),
              "last\tl.h\t/^last$/\n"
              "new\tx.h\t/^#define new 1$/;\"define\n"
              "num\tn.h\t17\n"
              "old\told.h\t/^int old;$/;\"global\n"
              "wide\tw.h\t/^" +
                  std::string(3000, 'w') + "$/\n");
}

TEST_F(Writer, MergeInStaticModeKeepsPatterns) {
    {
        std::ofstream f("tags");
        f << "old\told.h\t/^int old;$/\n";
    }
    settings.mergeflag = 1;
    // Static mode shapes only the Label made in this run, which gets line number 3; the merged
    // line is carried over with its pattern.
    settings.staticmode = 1;
    tag("new", "#define new 1\n", TTdefine, 3);
    labrikout();
    EXPECT_EQ(slurp("tags"), "new\tx.h\t3\nold\told.h\t/^int old;$/\n");
}

TEST_F(Writer, MergeSplitsAtTabsOnlyAndSkipsBlankLines) {
    {
        std::ofstream f("tags");
        f << "S\ta b.h\t/^#define S 1$/\n"
          << "!_TAG_PROGRAM_AUTHOR\tSome Team\n"
          << "\n"
          << "bare\n"
          << "  lead\tl.h\t3\n";
    }
    settings.mergeflag = 1;
    // Five lines give four Labels, as the empty one is skipped. A space does not split, so "a b.h"
    // stays whole and "  lead" keeps its blanks. A line without a tab gets an empty file name, not
    // a null one, and the stored line is without its newline.
    EXPECT_EQ(mergetags(), 4);
    std::string got;
    for (const Label *l = lhd; l; l = l->nxt) {
        // The list can also hold Labels that did not come from the old file.
        if (l->type != TTctags) continue;
        got += std::string(l->name) + "|" + l->fname + "|" + l->line + "\n";
    }
    EXPECT_EQ(got,
              "S|a b.h|S\ta b.h\t/^#define S 1$/\n"
              "!_TAG_PROGRAM_AUTHOR|Some Team|!_TAG_PROGRAM_AUTHOR\tSome Team\n"
              "bare||bare\n"
              "  lead|l.h|  lead\tl.h\t3\n");
}

TEST_F(Writer, MergedLinesThisRunWritesAgainAreWrittenOnce) {
    // Two runs of `labrik -m -t`: the second finds its own lines in the old
    // file and writes each once; an old line that differs stays.
    {
        std::ofstream f("tags");
        // Two old copies and the new Label make the same line, which is written once. The A 0 line
        // shares only the name and stays; the threshold is left at its default, so it plays no
        // part.
        f << "A\tx.h\t/^#define A 1$/;\"define\n"
          << "A\tx.h\t/^#define A 1$/;\"define\n"
          << "A\tx.h\t/^#define A 0$/;\"define\n"
          << "B\ty.h\t/^#define B 2$/\n";
    }
    settings.mergeflag = 1;
    settings.tagcomments = 1;
    tag("A", "#define A 1\n", TTdefine);
    labrikout();
    EXPECT_EQ(slurp("tags"),
              "A\tx.h\t/^#define A 1$/;\"define\n"
              "A\tx.h\t/^#define A 0$/;\"define\n"
              "B\ty.h\t/^#define B 2$/\n");
}

TEST_F(Writer, NeverTypesWriteNothing) {
    {
        std::ofstream f("tags");
        f << "keep\n";
    }
    // Set before the Label is made. Here labrikout returns to the caller, whereas the excluded
    // type in the next test ends the process.
    priority[TTdefine] = PRI_NEVER;
    tag("A", "#define A\n", TTdefine);
    CaptureStderr();
    labrikout();
    EXPECT_NE(GetCapturedStderr().find("labrik unable to find any labels!"), std::string::npos);
    EXPECT_EQ(slurp("tags"), "keep\n");
}

TEST_F(Writer, NoLabelsFoundEndsWithStatusZero) {
    {
        std::ofstream f("tags");
        f << "keep\n";
    }
    // Adds a flag to the entry and keeps its priority number, unlike the assignment of PRI_NEVER
    // above.
    priority[TTdefine] |= PRI_EXCLUDED;
    tag("A", "#define A\n", TTdefine);
    // The statement runs in a child process, so its exit leaves this one alive, while a change to
    // tags on disk would still show in the next check.
    EXPECT_EXIT(labrikout(), testing::ExitedWithCode(0), "no labels found");
    EXPECT_EQ(slurp("tags"), "keep\n");
}

TEST_F(Writer, UnwritableTagsEndsWithStatusOne) {
    // A directory of that name makes the write fail whatever rights the user running the test has.
    fs::create_directory("tags");
    tag("A", "#define A\n", TTdefine);
    EXPECT_EXIT(labrikout(), testing::ExitedWithCode(1), "unable to write <tags>");
    EXPECT_TRUE(fs::is_directory("tags"));
    // The directory tags is the sole entry left, so the failed write leaves no temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

}  // namespace

namespace {

TEST(WriterEmptyList, NoTagsPresentWritesNothing) {
    tagger::Label *const head = tagger::lhd, *const tail = tagger::ltl;
    // Both ends are null, so the list has no entry at all. The checks below do not abort the test
    // on failure, so the saved ends and the directory are restored either way.
    tagger::lhd = tagger::ltl = nullptr;
    const fs::path old = fs::current_path();
    const fs::path dir =
        fs::path(testing::TempDir()) / ("labrik_empty_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    CaptureStderr();
    tagger::labrikout();
    EXPECT_EQ(GetCapturedStderr(), "***note*** labrik: no tags present\n");
    EXPECT_FALSE(fs::exists("tags"));
    fs::current_path(old);
    fs::remove_all(dir);
    tagger::lhd = head;
    tagger::ltl = tail;
}

}  // namespace
