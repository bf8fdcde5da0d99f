// The files labrik reads when a directory is named as a source, and the
// check that keeps the file being written from being read as a source.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

namespace {

namespace fs = std::filesystem;

/// The output file as last looked at: its name and, when it exists, its
/// identity.  Nothing writes it while sources are read, so one look serves
/// the whole scan.
struct OutputIdentity {
    std::string name;
    bool looked = false;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

OutputIdentity output;

void cantopen(const std::string &name) {
    if (!settings.warnings) return;
    kit::errmsg(kit::MSG_WARNING, "unable to open <%s%s%s> for reading\n", kit::RVGREEN,
                name.c_str(), kit::GREEN);
}

/// Whether a walked file is one to read: its suffix is known (a header
/// under -h), and it is not the output file.
bool wanted(const std::string &path, const std::string &name) {
    if (settings.headersonly ? !isheadername(name.c_str()) : !hasknownsuffix(name.c_str()))
        return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           !isoutputfile(st.st_dev, st.st_ino);
}

void walk(const std::string &dir, const std::string &prefix, std::vector<std::string> &files) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        cantopen(dir);
        return;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : it) {
        std::string name = entry.path().filename().string();
        if (name[0] != '.') names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = prefix + name;
        // A link is followed to a file, never to a directory: a link back up
        // the tree would walk for ever.
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            walk(path, path + "/", files);
        } else if (wanted(path, name)) {
            files.push_back(path);
        }
    }
}

}  // namespace

std::vector<std::string> walkdirectory(const std::string &dir) {
    // The current directory's files are named as a wildcard would name them.
    std::string prefix;
    if (dir != "." && dir != "./") prefix = dir.back() == '/' ? dir : dir + "/";
    std::vector<std::string> files;
    walk(prefix.empty() ? "." : dir, prefix, files);
    return files;
}

bool isoutputfile(dev_t dev, ino_t ino) {
    if (tostdout()) return false;
    if (!output.looked || output.name != outputname()) {
        output.name = outputname();
        output.looked = true;
        struct stat st {};
        output.exists = stat(output.name.c_str(), &st) == 0;
        output.dev = st.st_dev;
        output.ino = st.st_ino;
    }
    return output.exists && output.dev == dev && output.ino == ino;
}

}  // namespace tagger
