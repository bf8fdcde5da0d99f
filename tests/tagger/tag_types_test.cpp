// The tag type list (tagger/tag_types.h) against what users read: README.md's
// table of types and defaults, and the usage text's list of tagtypes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tagger/tagger.h"

namespace {

using namespace tagger;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

/// Settable names that the usage text's list of tagtypes leaves out; a new
/// type missing from that list fails the test until it is named here.
const std::set<std::string> NOT_IN_USAGE = {"maybefunc", "shortfuncname"};

/// The README section that holds the table.
constexpr char README_SECTION[] = "### Tag types and priorities";

/// One pair of README's table: a type's name, the default it gives, and the
/// line it is on.
struct ReadmeEntry {
    std::string name;
    std::string pri;
    int line;
};

std::string trim(const std::string &s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

/// The cells of a markdown table row "| a | b |", without their blanks.
std::vector<std::string> cells(const std::string &row) {
    std::string inner = row.substr(1);
    if (!inner.empty() && inner.back() == '|') inner.pop_back();
    std::vector<std::string> out;
    std::istringstream in(inner);
    for (std::string cell; std::getline(in, cell, '|');) out.push_back(trim(cell));
    return out;
}

/// The settable names of the list.
std::set<std::string> settable_names() {
    std::set<std::string> names;
    for (const TagTypeRow &row : tagtypes) {
        if (row.settable) names.insert(row.settable);
    }
    return names;
}

/// The type/default pairs of the first table in README's section, in order;
/// a failure for a table of any other shape.
std::vector<ReadmeEntry> readme_table() {
    const std::string path = std::string(SOURCE_ROOT) + "/README.md";
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::vector<std::pair<int, std::string>> rows;
    bool insection = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!insection) {
            insection = line == README_SECTION;
        } else if (line.starts_with("#")) {
            break;
        } else if (line.starts_with("|")) {
            rows.emplace_back(number, line);
        } else if (!rows.empty()) {
            break;
        }
    }
    if (rows.size() < 3) {
        ADD_FAILURE() << "no table of tag types under \"" << README_SECTION << "\" in " << path;
        return {};
    }
    const std::vector<std::string> header = cells(rows[0].second);
    for (size_t i = 0; i < header.size(); ++i) {
        EXPECT_EQ(header[i], i % 2 ? "default" : "type") << "README line " << rows[0].first;
    }
    EXPECT_EQ(header.size() % 2, 0u) << "README line " << rows[0].first;
    std::vector<ReadmeEntry> entries;
    for (size_t r = 2; r < rows.size(); ++r) {
        const auto &[line, text] = rows[r];
        const std::vector<std::string> row = cells(text);
        EXPECT_EQ(row.size(), header.size()) << "README line " << line << ": " << text;
        for (size_t i = 0; i + 1 < row.size(); i += 2) {
            const std::string &name = row[i];
            if (name.empty() && row[i + 1].empty()) continue;
            const bool quoted = name.size() > 2 && name.front() == '`' && name.back() == '`';
            EXPECT_TRUE(quoted) << "README line " << line << ": type <" << name << ">";
            entries.push_back({quoted ? name.substr(1, name.size() - 2) : name, row[i + 1], line});
        }
    }
    return entries;
}

/// The names in the usage text's list of tagtypes, each as often as it is there.
std::map<std::string, int> usage_names() {
    unsetenv("GAPAGER");
    unsetenv("PAGER");
    CaptureStdout();
    kit::ga_usage(usage, 0);
    const std::string text = GetCapturedStdout();
    const std::string marker = "The tagtypes are:\n";
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << marker << "\" in the usage text:\n" << text;
        return {};
    }
    // The list is the block of lines after the blank line that follows.
    std::istringstream in(text.substr(at + marker.size()));
    std::string line;
    while (std::getline(in, line) && line.empty()) {
    }
    std::map<std::string, int> names;
    do {
        std::istringstream words(line);
        for (std::string word; words >> word;) ++names[word];
    } while (std::getline(in, line) && !line.empty());
    return names;
}

class TagTypes : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("LABRIK");
        freepriority();
        initpriority();
    }
    void TearDown() override { freepriority(); }
};

TEST_F(TagTypes, ReadmeTableHasEverySettableTypeOnceWithItsDefault) {
    std::map<std::string, std::vector<ReadmeEntry>> shown;
    for (const ReadmeEntry &e : readme_table()) shown[e.name].push_back(e);
    ASSERT_FALSE(shown.empty());
    for (int t = 0; t < NPRIORITY; ++t) {
        if (!tagtypes[t].settable) continue;
        const std::string name = tagtypes[t].settable;
        const auto it = shown.find(name);
        if (it == shown.end()) {
            ADD_FAILURE() << "README's table lacks " << name;
            continue;
        }
        EXPECT_EQ(it->second.size(), 1u) << name << " is in README's table more than once";
        for (const ReadmeEntry &e : it->second) {
            EXPECT_EQ(e.pri, std::to_string(priority[t]))
                << "README line " << e.line << " gives " << name << " another default";
        }
        shown.erase(it);
    }
    for (const auto &[name, where] : shown) {
        ADD_FAILURE() << "README line " << where.front().line << " lists " << name
                      << ", which no priority list can set";
    }
}

TEST_F(TagTypes, SettableNamesAreTheTtNamesAndSetTheirOwnTypeOnly) {
    for (int t = 0; t < NPRIORITY; ++t) {
        if (!tagtypes[t].settable) continue;
        const std::string name = tagtypes[t].settable;
        // -t writes the TT name without its TT; a list must take that name back.
        EXPECT_EQ("TT" + name, ttnames[t]);
        freepriority();
        initpriority();
        const std::vector<int> before(priority, priority + NPRIORITY);
        CaptureStderr();
        settagpriority(name.c_str(), 3);  // no type's default
        EXPECT_EQ(GetCapturedStderr(), "") << name;
        for (int u = 0; u < NPRIORITY; ++u) {
            EXPECT_EQ(priority[u], u == t ? 3 : before[u]) << name << " set " << ttnames[u];
        }
    }
}

TEST_F(TagTypes, UsageTextListsSettableTypesAllButTheKnownOnes) {
    const std::map<std::string, int> listed = usage_names();
    ASSERT_FALSE(listed.empty());
    const std::set<std::string> settable = settable_names();
    std::set<std::string> missing = settable;
    for (const auto &[name, count] : listed) {
        EXPECT_TRUE(settable.contains(name))
            << "the usage text lists " << name << ", which no priority list can set";
        EXPECT_EQ(count, 1) << name << " is in the usage text more than once";
        missing.erase(name);
    }
    EXPECT_EQ(missing, NOT_IN_USAGE) << "settable types the usage text does not list";
}

}  // namespace
