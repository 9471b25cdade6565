/*
 * Maps a DOS directory to its host path, joins the mark's name to it and works on that file with
 * plain system calls. Nothing is cached here: each operation resolves the directory again, and the
 * one thing that lasts between calls is the descriptor a `DirectoryLock` holds. The lock belongs
 * to the opened file and not to its name, so rewriting the mark, which truncates the same file,
 * leaves a held lock in place. `directoryKind` is the odd one out: it never opens the mark, but
 * skips it when deciding whether a directory is empty.
 */
#include "platform/dos/directory_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/dos/descriptors.h"
#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

constexpr const char* kMarkName = ".qlb-scratch";
// A mark is a few lines; anything longer is not one of ours.
constexpr size_t kMaxMarkBytes = 4096;

// Uses stat, so a link that leads to a directory is accepted. Whatever goes wrong, even an invalid
// drive, is reported as pathNotFound.
DosResult<std::string> directoryHostPath(const DosLayer& dos, std::string_view dosDirectory) {
    DosResult<std::string> path = dos.hostPath(dosDirectory);
    if (!path.ok()) return dosFailure(DosError::pathNotFound);
    struct stat st {};
    if (stat(path.value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dosFailure(DosError::pathNotFound);
    return path;
}

// The process holding a flock on the file `st` names, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 4722 fd:01:1234 0 EOF"); 0 when not known.
pid_t flockHolderOf(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    char device[32];
    // Builds the key as the kernel prints it: major and minor as two hex digits, the inode in
    // decimal. Major 253, minor 1 and inode 1234 give "fd:01:1234", the sixth field of the sample
    // line.
    std::snprintf(device, sizeof device, "%02x:%02x:", major(st.st_dev), minor(st.st_dev));
    const std::string file = device + std::to_string(st.st_ino);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") continue;  // a waiter, not a holder
        if (!(fields >> mode >> access >> pid >> where)) continue;
        // Other kinds of lock, such as POSIX, may be listed for the same file; only a flock can
        // have refused ours.
        if (kind != "FLOCK" || where != file) continue;
        return static_cast<pid_t>(std::atol(pid.c_str()));
    }
    return 0;
}

}  // namespace

std::string_view directoryMarkName() { return kMarkName; }

// The friend of `DirectoryLock` that may reach its `fd_`, so that the public class need not expose
// the descriptor.
struct DirectoryLocking {
    static LockAttempt lock(const DosLayer& dos, std::string_view dosDirectory, bool create,
                            DirectoryLock& lock) {
        DosResult<std::string> dir = directoryHostPath(dos, dosDirectory);
        if (!dir.ok()) return {LockOutcome::failed};
        const std::string path = joinHostPath(dir.value, kMarkName);
        const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
        UniqueFd fd(open(path.c_str(), flags, 0644));
        // Only a missing file means "no mark". A link under that name makes the open fail with
        // ELOOP through O_NOFOLLOW, which ends as failed.
        if (!fd.valid()) return {errno == ENOENT ? LockOutcome::noMark : LockOutcome::failed};
        struct stat st {};
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {LockOutcome::failed};
        // flock counts two opens of one file as two owners, even within a process, so trying again
        // would collide with our own lock. Equal device and inode show that it is the same mark;
        // the second descriptor is then simply dropped.
        if (lock.held()) {
            struct stat mine {};
            if (fstat(lock.fd_.get(), &mine) == 0 && mine.st_dev == st.st_dev && mine.st_ino == st.st_ino) {
                return {LockOutcome::taken};
            }
        }
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return {LockOutcome::failed};
            return {LockOutcome::heldElsewhere, flockHolderOf(st)};
        }
        // `lock` is changed only here, so after any other outcome it still holds what it held
        // before.
        lock.fd_ = std::move(fd);
        return {LockOutcome::taken};
    }
};

LockAttempt lockDirectoryMark(const DosLayer& dos, std::string_view dosDirectory, bool create,
                              DirectoryLock& lock) {
    return DirectoryLocking::lock(dos, dosDirectory, create, lock);
}

DosError writeDirectoryMark(const DosLayer& dos, std::string_view dosDirectory, std::string_view text) {
    DosResult<std::string> dir = directoryHostPath(dos, dosDirectory);
    if (!dir.ok()) return dir.error;
    const std::string path = joinHostPath(dir.value, kMarkName);
    // O_NOFOLLOW: a link planted under the mark's name is not written through.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return DosError::accessDenied;
    // Any failed write counts as a full disk: the mark is a few bytes.
    DosError error = writeAll(fd.get(), text) == DosError::none ? DosError::none : DosError::diskFull;
    // close can report a write that failed late, so its result counts too, but an earlier error is
    // kept. After any error the mark is removed rather than left half written.
    if (fd.close() != DosError::none && error == DosError::none) error = DosError::writeFault;
    if (error != DosError::none) unlink(path.c_str());
    return error;
}

DosResult<std::string> readDirectoryMark(const DosLayer& dos, std::string_view dosDirectory) {
    DosResult<std::string> dir = directoryHostPath(dos, dosDirectory);
    if (!dir.ok()) return dir;
    const std::string path = joinHostPath(dir.value, kMarkName);
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return dosFailure(errno == ENOENT ? DosError::fileNotFound : DosError::accessDenied);
    struct stat st {};
    // 4096 bytes are still accepted, 4097 are refused before anything is allocated.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxMarkBytes) {
        return dosFailure(DosError::accessDenied);
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = read(fd.get(), bytes.data(), bytes.size());
    if (n < 0) return dosFailure(DosError::accessDenied);
    // The file may have shrunk since fstat; the text is cut to what was really read.
    bytes.resize(static_cast<size_t>(n));
    return {std::move(bytes)};
}

DosError removeDirectoryMark(const DosLayer& dos, std::string_view dosDirectory) {
    DosResult<std::string> dir = directoryHostPath(dos, dosDirectory);
    if (!dir.ok()) return dir.error;
    const std::string path = joinHostPath(dir.value, kMarkName);
    // A mark already gone counts as success, so the call can be repeated.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return DosError::accessDenied;
    return DosError::none;
}

DirectoryKind directoryKind(const DosLayer& dos, std::string_view dosDirectory) {
    DosResult<std::string> path = dos.hostPath(dosDirectory);
    if (!path.ok()) return DirectoryKind::missing;
    struct stat st {};
    // lstat, unlike the stat in `directoryHostPath`: a link to a directory is notDirectory here.
    if (lstat(path.value.c_str(), &st) != 0) return DirectoryKind::missing;
    if (!S_ISDIR(st.st_mode)) return DirectoryKind::notDirectory;
    DirectoryReader dir = readDirectory(path.value);
    if (!dir) return DirectoryKind::holdsFiles;  // unreadable: nothing in it is known
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        // The mark alone leaves a directory empty; the first other entry settles the answer
        // without reading on.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, kMarkName) == 0) continue;
        return DirectoryKind::holdsFiles;
    }
    return DirectoryKind::empty;
}

}  // namespace qlb
