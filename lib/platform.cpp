// The platform layer: the few POSIX services the library needs (terminal
// test, directory listing, window size, running a command, exclusive
// creation) and AtomicFile, which replaces a file only once its new content
// has been written completely.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/support.h"

namespace kit {

// Temporary names of every AtomicFile that is open and not yet committed;
// the exit handler removes them when the program ends early through exit(),
// and the signal handler when an interrupt or termination ends it.
static std::vector<const std::string *> livetemps;
static bool handlers_set = false;

/// The live temporary names as the signal handler reads them: fixed
/// storage, written before a file is created and cleared after it is gone,
/// so that the handler needs nothing but unlink.
static constexpr int MAXSIGTEMPS = 8;
static constexpr size_t SIGTEMPLEN = 4096;
static char sigtemps[MAXSIGTEMPS][SIGTEMPLEN];

/// The signals that end a run in the middle of writing, whose default ends
/// the process; a temporary file must not outlive them.
static constexpr int ENDSIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

/// Exit handler: removes every temporary file still alive.
static void remove_livetemps() {
    for (const std::string *t : livetemps) unlink(t->c_str());
    livetemps.clear();
}

/// Removes the live temporary files, then ends the process by the same
/// signal, so that its parent sees the usual status.
static void endbysignal(int sig) {
    for (char *t : sigtemps) {
        if (t[0]) unlink(t);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

/// Installs the exit handler and the signal handlers once.  A signal that
/// was ignored when the program started (nohup) stays ignored; a file-size
/// limit makes the write fail instead of ending the process, so the run
/// reports it and removes its temporary file.
static void set_handlers() {
    if (handlers_set) return;
    handlers_set = true;
    std::atexit(remove_livetemps);
    for (int sig : ENDSIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = endbysignal;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

/// A slot of sigtemps holding a name, or a free one for it; null when the
/// name is too long or every slot is taken (the exit handler still covers
/// such a file).
static char *sigslot(const char *name) {
    for (char *t : sigtemps) {
        if (std::strcmp(t, name) == 0) return t;
    }
    if (std::strlen(name) >= SIGTEMPLEN) return nullptr;
    for (char *t : sigtemps) {
        if (!t[0]) return t;
    }
    return nullptr;
}

/// Registers a temporary file, with the end signals blocked.
static void track(const std::string *temp) {
    set_handlers();
    livetemps.push_back(temp);
    if (char *slot = sigslot(temp->c_str())) std::strcpy(slot, temp->c_str());
}

/// Forgets a temporary file that was renamed or removed.
static void untrack(const std::string *temp) {
    livetemps.erase(std::remove(livetemps.begin(), livetemps.end(), temp), livetemps.end());
    for (char *t : sigtemps) {
        if (std::strcmp(t, temp->c_str()) == 0) t[0] = '\0';
    }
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

/// The file a name stands for: the name itself, or the file a symbolic
/// link (or a chain of them) points to; empty for a dangling link, which
/// is not followed to create a file somewhere else.
static std::string resolve(const std::string &name) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char *real = realpath(name.c_str(), nullptr);
    if (!real) return {};
    std::string target(real);
    std::free(real);
    return target;
}

AtomicFile::AtomicFile(const char *name) : name_(name) {}

AtomicFile::~AtomicFile() { discard(); }

FILE *AtomicFile::open() {
    discard();
    target_ = resolve(name_);
    if (target_.empty()) return nullptr;
    // A file the user may not write is not replaced behind its back: the
    // directory's permission would allow the rename, the file's does not.
    if (access(target_.c_str(), F_OK) == 0 &&
        faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
        return nullptr;
    std::string::size_type slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temp_ = dir + "." + base + ".XXXXXX";
    // The end signals wait while the file is made and registered, so that no
    // moment leaves a file the handlers do not know of.
    std::vector<char> buf(temp_.begin(), temp_.end());
    buf.push_back('\0');
    sigset_t ends, old;
    sigemptyset(&ends);
    for (int sig : ENDSIGNALS) sigaddset(&ends, sig);
    pthread_sigmask(SIG_BLOCK, &ends, &old);
    int fd = mkstemp(buf.data());
    temp_ = fd < 0 ? std::string() : std::string(buf.data());
    if (fd >= 0) track(&temp_);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) return nullptr;
    fp_ = fdopen(fd, "w");
    if (!fp_) {
        close(fd);
        discard();
        return nullptr;
    }
    return fp_;
}

/// Gives the new file the old one's permission bits (or 0666 less the umask)
/// and, where the process may, its owner and group.
static bool takeover(int fd, const std::string &target) {
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, 0666 & ~mask) == 0;
    }
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) return false;
    return fchmod(fd, st.st_mode & 07777) == 0;
}

bool AtomicFile::commit() {
    if (!fp_) return false;
    bool ok = std::fflush(fp_) == 0 && !std::ferror(fp_);
    ok = ok && takeover(fileno(fp_), target_);
    ok = std::fclose(fp_) == 0 && ok;
    fp_ = nullptr;
    ok = ok && std::rename(temp_.c_str(), target_.c_str()) == 0;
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
