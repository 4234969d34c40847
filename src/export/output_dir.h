// The output directory of an export, DIR, from the checks before anything is written to the
// moment the finished export takes its place:
//   - a lock beside DIR (.DIR.lock) for the whole run, so that one export at a time writes
//     into DIR, and the temporary directories that killed exports left there (.DIR.tmp-*,
//     owned by this user) are known to be stale and are removed;
//   - the image compared by identity (device and inode, through symbolic and hard links)
//     with everything in DIR, so that the export and its make never replace the original;
//   - the files written into a fresh temporary directory beside DIR, removed after a
//     failure and when SIGINT, SIGTERM or SIGHUP ends the run;
//   - DIR replaced as a whole at the end: renamed into place when it is new or empty, and
//     with -f exchanged for the earlier export in one step, so that DIR holds either the
//     earlier export or the new one, never a mixture.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Why a step failed: the file it concerns and the reason, for "romsieve-rgbds: what: reason".
struct DirFailure {
    std::string what;
    std::string reason;
};

class OutputDir {
  public:
    OutputDir() = default;
    ~OutputDir();
    OutputDir(const OutputDir &) = delete;
    OutputDir &operator=(const OutputDir &) = delete;

    // Checks DIR (dir as given on the command line) for an export of the image with the
    // identity romDevice, romInode whose rebuilt files are named name.gb, name.map and
    // name.sym, and creates the temporary directory with its scratch directory inside.
    // force: DIR may hold an earlier export, which the new one replaces; other plain files
    // in it are kept. False with failure set when DIR is refused or cannot be prepared.
    bool prepare(const std::string &dir, bool force, dev_t romDevice, ino_t romInode,
                 const std::string &name, DirFailure &failure);

    const std::filesystem::path &temp() const { return temp_; }
    const std::filesystem::path &scratch() const { return scratch_; }

    // Puts the temporary directory in DIR's place (the scratch directory already gone).
    bool commit(DirFailure &failure);

    // Removes the temporary directory (unless committed) and gives up the lock.
    void discard();

  private:
    // Sets dir_ from DIR as given; false with failure set when its parent cannot be found.
    bool resolve(const std::string &dir, DirFailure &failure);
    bool lock(DirFailure &failure);
    void removeStaleTemps();
    bool checkExisting(DirFailure &failure);
    bool keepOthers(DirFailure &failure);
    bool exchange(DirFailure &failure);

    std::string given_;          // DIR as given, for the messages
    std::filesystem::path dir_;  // absolute, its parent without a symbolic link or ".."
    std::string base_;           // DIR's own name
    bool force_ = false;
    dev_t romDevice_ = 0;
    ino_t romInode_ = 0;
    std::string name_;
    std::vector<std::string> exportNames_;  // of the new export and the one in DIR
    bool exists_ = false;                   // DIR was there, not empty
    mode_t mode_ = 0;                       // its permissions then
    int lockFd_ = -1;
    std::filesystem::path lockPath_;
    std::filesystem::path temp_;
    std::filesystem::path scratch_;
};
