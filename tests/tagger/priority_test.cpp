// Priority table: defaults, LABRIK, priority words, lists, files and -R.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tagger/tagger.h"

namespace {

using namespace tagger;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Every test starts from default settings and a freshly built priority table, whatever the
// caller's environment holds; TearDown frees the table without building another.
class Priority : public testing::Test {
protected:
    void SetUp() override {
        // Must come before initpriority, which applies this variable on top of the defaults.
        unsetenv("LABRIK");
        settings = Settings{};
        freepriority();
        initpriority();
    }
    void TearDown() override {
        unsetenv("LABRIK");
        settings = Settings{};
        freepriority();
    }
    /// Applies a list given as text (setpriorities splits it in place).
    static void apply(const char *list) {
        std::string copy(list);
        setpriorities(copy.data());
    }
};

TEST_F(Priority, DefaultsOfTheTypeTable) {
    struct Case {
        TagType type;
        int value;
    };
    const Case cases[] = {
        {TTnever, 16},  {TTclass, 6},    {TTdefine, 4},          {TTextern, 12},  {TTglobal, 10},
        {TTtypedef, 6}, {TTfuncname, 4}, {TTyaccunionmaybe, 16}, {TTasmxdef, 10}, {TTctags, 8},
        {TTvimcmd, 0},  {TTvimfunc, 8},  {TTmplproc, 0},         {TTmplvar, 0},   {TTasmlabelc, 8},
    };
    for (const Case &c : cases) EXPECT_EQ(priority[c.type], c.value) << ttnames[c.type];
    EXPECT_STREQ(ttnames[TTyaccunionmaybe], "TTyaccunionmaybe");
    EXPECT_STREQ(ttnames[TTend], "TTend");
}

TEST_F(Priority, LabrikEnvironmentIsApplied) {
    // SetUp has already built the table without the variable, so it is freed and built again for
    // the list to count.
    freepriority();
    setenv("LABRIK", "define=top,typedef=lo", 1);
    initpriority();
    EXPECT_EQ(priority[TTdefine], 0);
    EXPECT_EQ(priority[TTtypedef], 12);
    EXPECT_EQ(priority[TTclass], 6);
}

TEST_F(Priority, PriorityWords) {
    struct Case {
        const char *text;
        int value;
    };
    // Words match in all lower or all upper case, so Hi fails. Leading digits are enough (12abc
    // gives 12), but a sign, a trailing blank or empty text gives -1.
    const Case cases[] = {
        {"top", 0},    {"TOP", 0},  {"hihi", 2},  {"HI", 4},     {"medhi", 6}, {"med", 8},
        {"MEDLO", 10}, {"lo", 12},  {"lolo", 14}, {"never", 16}, {"3", 3},     {"12abc", 12},
        {"Hi", -1},    {"hi ", -1}, {"-1", -1},   {"+2", -1},    {"", -1},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        EXPECT_EQ(strpriority2(c.text), c.value) << c.text;
        const std::string err = GetCapturedStderr();
        if (c.value < 0) {
            EXPECT_NE(err.find(std::string("strpriority2: I don't understand <") + c.text + ">"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(err, "") << c.text;
        }
    }
}

TEST_F(Priority, ListsSetByNameAndKeepTheNameExact) {
    CaptureStderr();
    // Empty items between commas are passed over, and a blank after = is dropped, so define= hi
    // still gives 4.
    apply(",,funcname=3,,define= hi,class=Hi,");
    EXPECT_EQ(GetCapturedStderr().find("cannot set"), std::string::npos);
    EXPECT_EQ(priority[TTfuncname], 3);
    EXPECT_EQ(priority[TTdefine], 4);
    EXPECT_EQ(priority[TTclass], 6);  // Hi is unrecognised

    CaptureStderr();
    // The blank before = stays part of the name, so "typedef " matches no type. The message shows
    // 12 because lo is turned into its number first.
    apply("typedef = lo,never=0,yaccunionmaybe=hi");
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("cannot set priority with <typedef =12>"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot set priority with <never=0>"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot set priority with <yaccunionmaybe=4>"), std::string::npos) << err;
    EXPECT_EQ(priority[TTtypedef], 6);
    EXPECT_EQ(priority[TTnever], 16);
    EXPECT_EQ(priority[TTyaccunionmaybe], 16);
}

TEST_F(Priority, PriorityFileLines) {
    const std::string path = testing::TempDir() + "labrik_prifile.txt";
    {
        // The inner block closes the stream, so the lines are on disk before apply reads them.
        std::ofstream f(path);
        f << "define=hi\n# a comment\n\nfuncname=2\nnot an assignment\ntypedef = lo  # comment\n";
    }
    // The default of define and hi are both 4; starting from 9 shows that the file's line was
    // applied.
    priority[TTdefine] = 9;
    CaptureStderr();
    apply(path.c_str());
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(priority[TTdefine], 4);
    EXPECT_EQ(priority[TTfuncname], 2);
    EXPECT_EQ(priority[TTtypedef], 6);
    EXPECT_NE(err.find("cannot set priority with <typedef =12>"), std::string::npos) << err;
    std::remove(path.c_str());

    CaptureStderr();
    // A path that cannot be opened leaves no message.
    apply("/nonexistent/priorities");
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(Priority, RestrictExcludesAllButTheListed) {
    char word[] = "-Rdefine,typedef=hi";
    char *argv[] = {word, nullptr};
    // The cursor starts on the R, just past the dash.
    char *cursor = word + 1;
    EXPECT_EQ(dooption(&cursor, argv), -1);
    EXPECT_EQ(settings.restrictflag, 1);
    // A bare name gets 8 here, not its default of 4, while typedef=hi gets the value given.
    EXPECT_EQ(priority[TTdefine], 8);
    EXPECT_EQ(priority[TTtypedef], 4);
    EXPECT_EQ(priority[TTnever], 16);  // entry 0 is left alone
    // Exclusion is a flag added to the old value, so class keeps its 6 beneath it; mplvar, whose
    // default is 0, shows the flag alone.
    EXPECT_EQ(priority[TTclass], 6 | PRI_EXCLUDED);
    EXPECT_EQ(priority[TTmplvar], PRI_EXCLUDED);
    EXPECT_EQ(priority[TTyaccunionmaybe], 16 | PRI_EXCLUDED);

    // A later list takes bare names as tag types too.
    apply("class");
    // Listing class replaces the whole entry: the flag goes and 8 takes the place of 6.
    EXPECT_EQ(priority[TTclass], 8);
}

}  // namespace
