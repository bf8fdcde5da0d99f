// Test support: a fixture that runs each test in a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

/// Makes a new temporary directory, works in it during the test and removes
/// it afterwards, going back to the directory the test started in.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kit_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        oldcwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(oldcwd_);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::filesystem::path oldcwd_;
};
