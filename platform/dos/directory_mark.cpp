#include "platform/dos/directory_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/descriptors.h"
#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

constexpr const char* kMarkName = ".qlb-scratch";
// A mark is a few lines; anything longer is not one of ours.
constexpr size_t kMaxMarkBytes = 4096;

DosResult<std::string> directoryHostPath(const DosLayer& dos, std::string_view dosDirectory) {
    DosResult<std::string> path = dos.hostPath(dosDirectory);
    if (!path.ok()) return dosFailure(DosError::pathNotFound);
    struct stat st {};
    if (stat(path.value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dosFailure(DosError::pathNotFound);
    return path;
}

}  // namespace

DosError writeDirectoryMark(const DosLayer& dos, std::string_view dosDirectory, std::string_view text) {
    DosResult<std::string> dir = directoryHostPath(dos, dosDirectory);
    if (!dir.ok()) return dir.error;
    const std::string path = joinHostPath(dir.value, kMarkName);
    // O_NOFOLLOW: a link planted under the mark's name is not written through.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return DosError::accessDenied;
    // Any failed write counts as a full disk: the mark is a few bytes.
    DosError error = writeAll(fd.get(), text) == DosError::none ? DosError::none : DosError::diskFull;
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
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxMarkBytes) {
        return dosFailure(DosError::accessDenied);
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = read(fd.get(), bytes.data(), bytes.size());
    if (n < 0) return dosFailure(DosError::accessDenied);
    bytes.resize(static_cast<size_t>(n));
    return {std::move(bytes)};
}

DosError removeDirectoryMark(const DosLayer& dos, std::string_view dosDirectory) {
    DosResult<std::string> dir = directoryHostPath(dos, dosDirectory);
    if (!dir.ok()) return dir.error;
    const std::string path = joinHostPath(dir.value, kMarkName);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return DosError::accessDenied;
    return DosError::none;
}

DirectoryKind directoryKind(const DosLayer& dos, std::string_view dosDirectory) {
    DosResult<std::string> path = dos.hostPath(dosDirectory);
    if (!path.ok()) return DirectoryKind::missing;
    struct stat st {};
    if (lstat(path.value.c_str(), &st) != 0) return DirectoryKind::missing;
    if (!S_ISDIR(st.st_mode)) return DirectoryKind::notDirectory;
    DirectoryReader dir = readDirectory(path.value);
    if (!dir) return DirectoryKind::holdsFiles;  // unreadable: nothing in it is known
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, kMarkName) == 0) continue;
        return DirectoryKind::holdsFiles;
    }
    return DirectoryKind::empty;
}

}  // namespace qlb
