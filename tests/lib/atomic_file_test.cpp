// AtomicFile: a committed file replaces the old one with its permission bits
// kept; a discarded, failed or abandoned one leaves the old file as it was and
// no temporary file behind, also when the program ends through exit().
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/support.h"

namespace {

class Atomic : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/atomic_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        name_ = dir_ + "/tags";
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string read(const std::string &path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void old_file(mode_t mode) {
        std::ofstream(name_) << "old\n";
        ASSERT_EQ(chmod(name_.c_str(), mode), 0);
    }
    /// Every name in the directory, hidden ones included, sorted.
    std::string listing() {
        std::vector<std::string> names;
        DIR *d = opendir(dir_.c_str());
        while (const dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        std::string all;
        for (const std::string &n : names) all += n + " ";
        return all;
    }
    std::string dir_;
    std::string name_;
};

mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(Atomic, CommitReplacesAndKeepsPermissionBits) {
    old_file(0640);
    kit::AtomicFile f(name_.c_str());
    FILE *fp = f.open();
    ASSERT_NE(fp, nullptr);
    std::fputs("new\n", fp);
    EXPECT_EQ(read(name_), "old\n");  // nothing visible before the commit
    EXPECT_TRUE(f.commit());
    EXPECT_EQ(read(name_), "new\n");
    EXPECT_EQ(mode_of(name_), 0640u);
    EXPECT_EQ(listing(), "tags ");
}

TEST_F(Atomic, NewFileGetsUmaskMode) {
    mode_t old = umask(027);
    kit::AtomicFile f(name_.c_str());
    FILE *fp = f.open();
    ASSERT_NE(fp, nullptr);
    std::fputs("x", fp);
    EXPECT_TRUE(f.commit());
    umask(old);
    EXPECT_EQ(mode_of(name_), 0640u);
    EXPECT_EQ(read(name_), "x");
}

TEST_F(Atomic, DiscardFailureAndDestructionLeaveOldFile) {
    old_file(0600);
    {
        kit::AtomicFile f(name_.c_str());
        std::fputs("discarded", f.open());
        f.discard();
        EXPECT_FALSE(f.commit());
    }
    {
        // A write that fails: the stream's descriptor is gone under it.
        kit::AtomicFile f(name_.c_str());
        FILE *fp = f.open();
        ASSERT_NE(fp, nullptr);
        close(fileno(fp));
        std::fputs("lost", fp);
        EXPECT_FALSE(f.commit());
    }
    {
        kit::AtomicFile f(name_.c_str());
        std::fputs("abandoned", f.open());
    }
    EXPECT_EQ(read(name_), "old\n");
    EXPECT_EQ(mode_of(name_), 0600u);
    EXPECT_EQ(listing(), "tags ");
}

TEST_F(Atomic, FailedRenameRemovesTemporary) {
    // A non-empty directory under the final name cannot be replaced.
    ASSERT_EQ(mkdir(name_.c_str(), 0700), 0);
    std::ofstream(name_ + "/keep") << "k";
    kit::AtomicFile f(name_.c_str());
    std::fputs("x", f.open());
    EXPECT_FALSE(f.commit());
    EXPECT_EQ(read(name_ + "/keep"), "k");
    EXPECT_EQ(listing(), "tags ");
}

TEST_F(Atomic, OpenFailsWithoutDirectory) {
    kit::AtomicFile f((dir_ + "/missing/tags").c_str());
    EXPECT_EQ(f.open(), nullptr);
    EXPECT_FALSE(f.commit());
}

TEST_F(Atomic, ExitRemovesLiveTemporaries) {
    old_file(0644);
    EXPECT_EXIT(
        {
            kit::AtomicFile f(name_.c_str());
            std::fputs("partial", f.open());
            std::fflush(nullptr);
            std::exit(1);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(read(name_), "old\n");
    EXPECT_EQ(listing(), "tags ");
}

}  // namespace
