#include "export/output_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "export/names.h"
#include "state/signals.h"

namespace fs = std::filesystem;

namespace {

std::string errnoText(int number) { return std::strerror(number != 0 ? number : EIO); }

// What the signal handler removes: the temporary directory (the new export, or after the
// exchange the earlier one) and the lock file. Written only while the signals are held.
char tempForSignal[PATH_MAX];
char lockForSignal[PATH_MAX];
volatile std::sig_atomic_t tempArmed = 0;
volatile std::sig_atomic_t lockArmed = 0;

struct LinuxDirent64 {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Removes name (in the directory parentFd) with everything under it, with system calls
// alone, so that the signal handler can use it too. True when it is gone.
bool removeTreeAt(int parentFd, const char *name, int depth) {
    if (unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR && errno != EPERM) {
        return false;
    }
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Entries removed while the directory is read may hide others: read it again until a
    // reading removes nothing.
    alignas(8) char buffer[2048];
    bool removedAny = true;
    while (removedAny) {
        removedAny = false;
        if (lseek(fd, 0, SEEK_SET) != 0) {
            break;
        }
        long got;
        while ((got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < got;) {
                const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer + at);
                at += entry->length;
                const char *child = entry->name;
                if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) {
                    continue;
                }
                if (depth < 16 ? removeTreeAt(fd, child, depth + 1) : unlinkat(fd, child, 0) == 0) {
                    removedAny = true;
                }
            }
        }
    }
    close(fd);
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void cleanUpOnSignal() {
    if (tempArmed != 0) {
        removeTreeAt(AT_FDCWD, tempForSignal, 0);
    }
    if (lockArmed != 0) {
        unlink(lockForSignal);
    }
}

// Copies path for the handler; false when it does not fit (the handler then leaves it).
bool arm(char (&slot)[PATH_MAX], volatile std::sig_atomic_t &armed, const fs::path &path) {
    CleanupSignalsHeld held;
    armed = 0;
    if (path.native().size() >= sizeof slot) {
        return false;
    }
    std::memcpy(slot, path.c_str(), path.native().size() + 1);
    armed = 1;
    return true;
}

void disarm(volatile std::sig_atomic_t &armed) {
    CleanupSignalsHeld held;
    armed = 0;
}

// A fresh directory ".DIR.tmp-XXXXXX" beside DIR, armed for the handler from its creation.
bool makeTemp(const fs::path &parent, const std::string &base, fs::path &made) {
    std::string pattern = (parent / ("." + base + ".tmp-XXXXXX")).string();
    CleanupSignalsHeld held;
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    made = pattern;
    arm(tempForSignal, tempArmed, made);
    return true;
}

bool isStaleTempName(const std::string &entry, const std::string &base) {
    const std::string prefix = "." + base + ".tmp-";
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// The names of DIR's entries, in no particular order; false when DIR cannot be read.
bool entriesOf(const fs::path &dir, std::vector<std::string> &names, std::error_code &ec) {
    names.clear();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return !ec;
}

// A name that romsieve-rgbds gives the files of an image (NAME.gb, NAME.sym, ...): letters,
// digits and "_-.", not beginning with "-".
bool isImageName(const std::string &name) {
    if (name.empty() || name[0] == '-') {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// The NAME of the export that DIR holds, from the line "all: NAME.gb" of its Makefile; ""
// when there is none (no Makefile, not a plain file, not one an export wrote, unreadable).
std::string earlierExportName(const fs::path &dir) {
    const int fd =
        open((dir / "Makefile").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    struct stat st {};
    // The line comes behind the list of objects: within 8 KB for 512 banks.
    char text[65536];
    size_t used = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ssize_t got;
        while (used < sizeof text && (got = read(fd, text + used, sizeof text - used)) > 0) {
            used += static_cast<size_t>(got);
        }
    }
    close(fd);
    const std::string_view made(text, used);
    const size_t at = made.find("\nall: ");
    if (at == std::string_view::npos) {
        return "";
    }
    const size_t start = at + 6;
    const size_t end = made.find('\n', start);
    if (end == std::string_view::npos) {
        return "";
    }
    const std::string_view target = made.substr(start, end - start);
    if (target.size() <= 3 || target.substr(target.size() - 3) != ".gb") {
        return "";
    }
    std::string name(target.substr(0, target.size() - 3));
    return isImageName(name) ? name : "";
}

// A file that an export or its make writes, by the export's own file names: README,
// Makefile, map.svg, the page index.html and its folder html, the folder gfx of the tiles,
// the include files registers.inc, ram.inc and charmap.inc, bank_NNN.asm, .lst and .o, and
// NAME.sym, NAME.gb, NAME.map and NAME.gb.full for the NAME of each export given (the new one and
// the earlier one). Any other file is the user's: a names file of their own (notes.sym) stays.
bool isExportFile(const std::string &entry, const std::vector<std::string> &names) {
    if (entry == "README" || entry == "Makefile" || entry == "map.svg" || entry == "index.html" ||
        entry == "html" || entry == "gfx" || entry == "registers.inc" || entry == "ram.inc" ||
        entry == "charmap.inc") {
        return true;
    }
    if (entry.size() >= 12 && entry.compare(0, 5, "bank_") == 0 &&
        std::isdigit(static_cast<unsigned char>(entry[5])) != 0 &&
        std::isdigit(static_cast<unsigned char>(entry[6])) != 0 &&
        std::isdigit(static_cast<unsigned char>(entry[7])) != 0) {
        const std::string rest = entry.substr(8);
        if (rest == ".asm" || rest == ".lst" || rest == ".o") {
            return true;
        }
    }
    for (const std::string &name : names) {
        for (const char *made : {".sym", ".gb.full", ".gb", ".map"}) {
            if (!name.empty() && entry == name + made) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

OutputDir::~OutputDir() { discard(); }

bool OutputDir::prepare(const std::string &dir, bool force, dev_t romDevice, ino_t romInode,
                        const std::string &name, DirFailure &failure) {
    given_ = dir;
    force_ = force;
    romDevice_ = romDevice;
    romInode_ = romInode;
    name_ = name;
    // As given (every message shows it) and as resolved (a link's target may hold one).
    const auto controlCharacter = [&] {
        failure = {visibleName(dir),
                   "the name holds a control character (a newline, a TAB, "
                   "...), which the Makefile cannot hold; choose another"};
        return false;
    };
    if (hasControlCharacter(dir)) {
        return controlCharacter();
    }
    if (!resolve(dir, failure)) {
        return false;
    }
    base_ = dir_.filename().string();
    if (dir_ == "/" || base_.empty()) {
        failure = {dir, "is the root directory, which an export cannot replace"};
        return false;
    }
    if (hasControlCharacter(dir_.string())) {
        return controlCharacter();
    }
    installSignalCleanup(cleanUpOnSignal);
    if (!lock(failure)) {
        return false;
    }
    removeStaleTemps();
    if (!checkExisting(failure)) {
        return false;
    }
    // The files are written into a fresh directory beside DIR, so that nothing in DIR looks
    // complete before everything is written.
    const fs::path parent = dir_.parent_path();
    if (!makeTemp(parent, base_, temp_)) {
        failure = {parent.string(), "cannot create a directory there: " + errnoText(errno)};
        return false;
    }
    scratch_ = temp_ / "scratch";
    if (mkdir(scratch_.c_str(), 0700) != 0) {
        failure = {scratch_.string(), errnoText(errno)};
        return false;
    }
    return true;
}

bool OutputDir::resolve(const std::string &dir, DirFailure &failure) {
    // The directory that holds DIR, as the kernel finds it (symbolic links followed, then
    // "..": "link/../out" is out beside the link's target, where mkdir makes it, not the out
    // beside the link that the text would say); DIR's own name is taken as written, never
    // followed, as mkdir and rename take it.
    std::string text = dir;
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();  // "out/"
    }
    const size_t slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : text.substr(0, slash);
    // "." and ".." name a directory of their own: the one the whole path reaches.
    const bool whole = name == "." || name == ".." || text == "/";
    char resolved[PATH_MAX];
    if (realpath(whole ? text.c_str() : parent.c_str(), resolved) == nullptr) {
        failure = {whole ? dir : parent, "cannot write there: " + errnoText(errno)};
        return false;
    }
    dir_ = whole ? fs::path(resolved) : fs::path(resolved) / name;
    return true;
}

bool OutputDir::lock(DirFailure &failure) {
    const fs::path parent = dir_.parent_path();
    lockPath_ = parent / ("." + base_ + ".lock");
    // An export that ends removes its lock file: one taken just before that is no lock any
    // more, and is taken again under the name.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // From the file's creation to its arming for the handler: a signal in between would
        // end the run and leave the lock file behind.
        CleanupSignalsHeld signalsHeld;
        // Made here or found: a lock file this run made and cannot hold is removed again.
        bool made = true;
        int fd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = open(lockPath_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                continue;  // removed by the export that held it
            }
        }
        if (fd < 0) {
            failure = {parent.string(), "cannot write there: " + errnoText(errno)};
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int number = errno;
            // Another export's lock stays. Any other failure (no locks on this file
            // system, ENOLCK) is every export's here: none can hold the file this run made.
            if (made && number != EWOULDBLOCK) {
                unlink(lockPath_.c_str());
            }
            close(fd);
            failure = number == EWOULDBLOCK
                          ? DirFailure{given_, "another export is writing into it (it holds " +
                                                   lockPath_.string() + ")"}
                          : DirFailure{lockPath_.string(), errnoText(number)};
            return false;
        }
        struct stat held {};
        struct stat named {};
        if (fstat(fd, &held) == 0 && stat(lockPath_.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lockFd_ = fd;
            arm(lockForSignal, lockArmed, lockPath_);
            return true;
        }
        close(fd);
    }
    failure = {lockPath_.string(), "cannot be held: it is removed and made again all the time"};
    return false;
}

void OutputDir::removeStaleTemps() {
    // Under the lock no other export writes beside DIR: a temporary directory of this user
    // there was left by an export that was killed.
    std::error_code ec;
    std::vector<std::string> names;
    const fs::path parent = dir_.parent_path();
    if (!entriesOf(parent, names, ec)) {
        return;
    }
    for (const std::string &entry : names) {
        struct stat st {};
        const fs::path path = parent / entry;
        if (isStaleTempName(entry, base_) && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == geteuid()) {
            removeTreeAt(AT_FDCWD, path.c_str(), 0);
        }
    }
}

bool OutputDir::checkExisting(DirFailure &failure) {
    struct stat st {};
    if (lstat(dir_.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            failure = {given_, errnoText(errno)};
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        failure = {given_, "exists and is not a directory"};
        return false;
    }
    std::error_code ec;
    std::vector<std::string> entries;
    if (!entriesOf(dir_, entries, ec)) {
        failure = {given_, ec.message()};
        return false;
    }
    if (entries.empty()) {
        return true;
    }
    if (!force_) {
        failure = {given_, "exists and is not empty (-f writes into it)"};
        return false;
    }
    exportNames_ = {name_, earlierExportName(dir_)};
    // Whatever DIR holds goes when it is replaced, and make writes there: the image must be
    // none of it, under whatever name or link.
    for (const std::string &entry : entries) {
        struct stat target {};
        if (stat((dir_ / entry).c_str(), &target) == 0 && target.st_dev == romDevice_ &&
            target.st_ino == romInode_) {
            failure = {given_, "holds the ROM image itself; choose another directory"};
            return false;
        }
    }
    for (const std::string &entry : entries) {
        struct stat own {};
        if (!isExportFile(entry, exportNames_) && lstat((dir_ / entry).c_str(), &own) == 0 &&
            S_ISDIR(own.st_mode)) {
            failure = {(dir_ / entry).string(),
                       "is a directory; -f replaces DIR as a whole and keeps only the files "
                       "beside an export: move it away first"};
            return false;
        }
    }
    exists_ = true;
    mode_ = st.st_mode & 07777;
    return true;
}

bool OutputDir::keepOthers(DirFailure &failure) {
    // Links, not copies or moves: until the exchange every file is still in DIR, and a run
    // killed meanwhile loses nothing when its temporary directory is removed.
    std::error_code ec;
    std::vector<std::string> entries;
    if (!entriesOf(dir_, entries, ec)) {
        failure = {given_, ec.message()};
        return false;
    }
    for (const std::string &entry : entries) {
        if (isExportFile(entry, exportNames_)) {
            continue;
        }
        if (linkat(AT_FDCWD, (dir_ / entry).c_str(), AT_FDCWD, (temp_ / entry).c_str(), 0) != 0) {
            failure = {(dir_ / entry).string(),
                       "cannot be kept beside the new export (-f replaces DIR as a whole): " +
                           errnoText(errno)};
            return false;
        }
    }
    return true;
}

bool OutputDir::exchange(DirFailure &failure) {
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_EXCHANGE) == 0) {
        // The earlier export now lies in the temporary directory.
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        failure = {given_, "cannot put the files there: " + errnoText(errno)};
        return false;
    }
    // A file system without the exchange: the earlier export is moved aside and the new one
    // into its place, the signals held back in between.
    CleanupSignalsHeld held;
    fs::path aside;
    const fs::path newOne = temp_;
    if (!makeTemp(dir_.parent_path(), base_, aside)) {
        arm(tempForSignal, tempArmed, newOne);
        failure = {dir_.parent_path().string(),
                   "cannot create a directory there: " + errnoText(errno)};
        return false;
    }
    if (std::rename(dir_.c_str(), aside.c_str()) != 0) {
        const int number = errno;
        rmdir(aside.c_str());
        arm(tempForSignal, tempArmed, newOne);
        failure = {given_, "cannot put the files there: " + errnoText(number)};
        return false;
    }
    if (std::rename(newOne.c_str(), dir_.c_str()) != 0) {
        const int number = errno;
        std::rename(aside.c_str(), dir_.c_str());
        arm(tempForSignal, tempArmed, newOne);
        failure = {given_, "cannot put the files there: " + errnoText(number)};
        return false;
    }
    // A move: nothing may fail once the new export is in place (an allocation failing here
    // would leave temp_ naming DIR, which the cleanup removes).
    temp_ = std::move(aside);
    return true;
}

bool OutputDir::commit(DirFailure &failure) {
    if (!exists_) {
        // The directory gets the permissions of a plain mkdir, not mkdtemp's 0700.
        const mode_t mask = umask(0);
        umask(mask);
        chmod(temp_.c_str(), 0777 & ~mask);
        // rename replaces an empty directory in one step.
        if (std::rename(temp_.c_str(), dir_.c_str()) != 0) {
            failure = {given_, "cannot put the files there: " + errnoText(errno)};
            return false;
        }
        disarm(tempArmed);
        temp_.clear();
        return true;
    }
    chmod(temp_.c_str(), mode_);
    if (!keepOthers(failure) || !exchange(failure)) {
        return false;
    }
    // What remains to do is removing the earlier export: a failure there leaves a
    // temporary directory, which the next export into DIR removes.
    discard();
    return true;
}

void OutputDir::discard() {
    if (!temp_.empty()) {
        removeTreeAt(AT_FDCWD, temp_.c_str(), 0);
        disarm(tempArmed);
        temp_.clear();
    }
    if (lockFd_ >= 0) {
        {
            CleanupSignalsHeld held;
            lockArmed = 0;
            unlink(lockPath_.c_str());
        }
        close(lockFd_);
        lockFd_ = -1;
    }
    removeSignalCleanup();
}
