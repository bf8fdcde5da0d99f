// The platform layer: the few POSIX services the library needs (terminal
// test, directory listing, window size, running a command, exclusive
// creation) and AtomicFile, which replaces a file only once its new content
// has been written completely.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/support.h"

namespace kit {

// Temporary names of every AtomicFile that is open and not yet committed;
// the exit handler removes them when the program ends early through exit().
static std::vector<const std::string *> livetemps;
static bool exithandler_set = false;

/// Exit handler: removes every temporary file still alive.
static void remove_livetemps() {
    for (const std::string *t : livetemps) unlink(t->c_str());
    livetemps.clear();
}

/// Registers a live temporary file, installing the exit handler once.
static void track(const std::string *temp) {
    if (!exithandler_set) {
        std::atexit(remove_livetemps);
        exithandler_set = true;
    }
    livetemps.push_back(temp);
}

/// Forgets a temporary file that was renamed or removed.
static void untrack(const std::string *temp) {
    livetemps.erase(std::remove(livetemps.begin(), livetemps.end(), temp), livetemps.end());
}

bool pf_isterminal() { return isatty(0) != 0; }

std::vector<std::string> pf_listdir(const char *dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir && *dir ? dir : ".");
    if (!d) return names;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool pf_winsize(int *width, int *height) {
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    *width = ws.ws_col;
    *height = ws.ws_row;
    return true;
}

int pf_system(const char *cmd) {
    // What we wrote so far must come out before the command's own output.
    std::fflush(stdout);
    std::fflush(stderr);
    return std::system(cmd);
}

FILE *pf_create_exclusive(const char *name) {
    // O_EXCL with O_CREAT also refuses a symbolic link, dangling or not.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "w");
    if (!fp) {
        close(fd);
        unlink(name);
    }
    return fp;
}

// ---------------------------------------------------------------- AtomicFile

/// Permission bits a replaced file gets: the old file's, or 0666 less umask.
static mode_t final_mode(const std::string &name) {
    struct stat st;
    if (stat(name.c_str(), &st) == 0) return st.st_mode & 07777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

AtomicFile::AtomicFile(const char *name) : name_(name) {}

AtomicFile::~AtomicFile() { discard(); }

FILE *AtomicFile::open() {
    discard();
    std::string::size_type slash = name_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : name_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name_ : name_.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    std::vector<char> buf(temp.begin(), temp.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) return nullptr;
    temp_ = buf.data();
    fp_ = fdopen(fd, "w");
    if (!fp_) {
        close(fd);
        unlink(temp_.c_str());
        temp_.clear();
        return nullptr;
    }
    track(&temp_);
    return fp_;
}

bool AtomicFile::commit() {
    if (!fp_) return false;
    bool ok = std::fflush(fp_) == 0 && !std::ferror(fp_);
    ok = std::fclose(fp_) == 0 && ok;
    fp_ = nullptr;
    ok = ok && chmod(temp_.c_str(), final_mode(name_)) == 0;
    ok = ok && std::rename(temp_.c_str(), name_.c_str()) == 0;
    if (!ok) unlink(temp_.c_str());
    untrack(&temp_);
    temp_.clear();
    return ok;
}

void AtomicFile::discard() {
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
    if (temp_.empty()) return;
    unlink(temp_.c_str());
    untrack(&temp_);
    temp_.clear();
}

}  // namespace kit
