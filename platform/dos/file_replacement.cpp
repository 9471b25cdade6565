/*
 * Carries the steps around swapping a file for a new copy made in the same directory. A caller
 * holds the ending signals, resolves links to the real target, inspects the old file, creates the
 * temporary one, gives it the old attributes through its descriptor, and syncs the directory once
 * the rename is done. The temporary name is the record of who made a file: temporaryPrefix builds
 * its start for the makers and for the parser temporaryFileOwner alike, so a change of format must
 * reach both.
 */
#include "platform/dos/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <random>

#include "platform/dos/host_directory.h"

namespace qlb {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit (ELOOP)
constexpr std::string_view kOwnMark = ".qlb-";
constexpr size_t kRandomLength = 6;  // mkstemp's XXXXXX, and libzip's
// The longest piece of the target's name kept in a temporary file's name,
// so that the whole name stays within NAME_MAX.
constexpr size_t kMaxNameInTemporary = 200;

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// With the name cut at 200 bytes, the longest result is 206 for this prefix, 10 for a process id,
// 1 for the dash and 6 random characters: 223, or 230 with libzip's seven more, under the usual
// NAME_MAX of 255.
std::string temporaryPrefix(std::string_view targetName) {
    return "." + std::string(targetName.substr(0, kMaxNameInTemporary)) + std::string(kOwnMark);
}

bool isAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isRandomPart(std::string_view text) {
    if (text.size() != kRandomLength) return false;
    for (char c : text) {
        if (!isAlphanumeric(c)) return false;
    }
    return true;
}

// Signal 0 delivers nothing and only tests whether the process exists. An id that has since passed
// to another process counts as running, so its file stays.
bool processRuns(pid_t pid) {
    if (pid == getpid()) return true;
    // EPERM: it runs, under another user.
    return kill(pid, 0) == 0 || errno == EPERM;
}

DosError replacementErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return DosError::fileNotFound;
        case ENOTDIR: return DosError::pathNotFound;
        case ENOSPC: case EDQUOT: case EFBIG: return DosError::diskFull;
        default: return DosError::accessDenied;
    }
}

}  // namespace

HeldSignals::HeldSignals() {
    sigset_t set = endingSignals();
    // pthread_sigmask returns its error instead of setting errno. After a failure nothing is held,
    // and release must not install a mask that was never saved.
    holding_ = pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
}

HeldSignals::HeldSignals(HeldSignals&& other) noexcept
    : previous_(other.previous_), holding_(other.holding_) {
    // Only one object may put the mask back, so the source gives up its claim.
    other.holding_ = false;
}

HeldSignals::~HeldSignals() { release(); }

void HeldSignals::release() {
    if (!holding_) return;
    // Cleared first, because a pending signal can be delivered before the next call returns; the
    // destructor's later call then does nothing.
    holding_ = false;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

DosResult<std::string> finalLinkTarget(const std::string& path) {
    std::string current = path;
    // Hops 0 to 40 let 40 links be followed, with a last look at what they lead to; a 41st link
    // fails.
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return {current, DosError::none};
            return dosFailure(replacementErrorFromErrno(errno));
        }
        if (!S_ISLNK(st.st_mode)) return {current, DosError::none};
        std::string target(PATH_MAX, '\0');
        ssize_t length = readlink(current.c_str(), target.data(), target.size());
        // A full buffer may mean a cut-off target, and an empty one has no first character to test
        // below.
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return dosFailure(DosError::accessDenied);
        target.resize(static_cast<size_t>(length));
        // "/a/menu" linking to "../b/menu" becomes "/a/../b/menu". The ".." is left for the
        // kernel, since dropping it as text would go wrong where "/a" is itself a link.
        current = target.front() == '/' ? target : directoryOf(current) + "/" + target;
    }
    return dosFailure(DosError::accessDenied);
}

DosResult<std::optional<ExistingFile>> inspectExistingFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {std::nullopt, DosError::none};
        return dosFailure(replacementErrorFromErrno(errno));
    }
    if (!S_ISREG(st.st_mode)) return dosFailure(DosError::accessDenied);
    ExistingFile file;
    file.mode = st.st_mode & 07777;
    file.owner = st.st_uid;
    file.group = st.st_gid;
    file.links = st.st_nlink;
    // The owner's write bit is the attribute; the access check adds what
    // holds for another user (root passes it whatever the bits say).
    file.readOnly = (st.st_mode & S_IWUSR) == 0 || faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
    return {file, DosError::none};
}

// For the target "GAME.ZIP", ".GAME.ZIP.qlb-4711-aB3dE9" gives 4711, and so does the same name
// followed by ".x7Yz01".
std::optional<pid_t> temporaryFileOwner(std::string_view entryName, std::string_view targetName) {
    std::string prefix = temporaryPrefix(targetName);
    if (entryName.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = entryName.substr(prefix.size());
    size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
    long long pid = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // The number must fill the text up to the dash, so "12x" is refused. Zero is refused as well,
    // since kill would take it to mean the caller's own process group.
    if (error != std::errc() || end != rest.data() + dash || pid <= 0 || pid > INT_MAX) return std::nullopt;
    rest.remove_prefix(dash + 1);
    if (!isRandomPart(rest.substr(0, kRandomLength))) return std::nullopt;
    rest.remove_prefix(kRandomLength);
    // libzip writes its own work file beside the file it is given, as NAME.XXXXXX.
    if (!rest.empty() && !(rest.front() == '.' && isRandomPart(rest.substr(1)))) return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::string temporaryNameFor(std::string_view targetName) {
    static constexpr std::string_view kLetters =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static std::mt19937 random(std::random_device{}());
    std::string name = temporaryPrefix(targetName) + std::to_string(getpid()) + "-";
    // Both bounds are inclusive, hence the minus one. The letters are those isRandomPart accepts;
    // otherwise a leftover would not be recognized.
    std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
    for (size_t i = 0; i < kRandomLength; ++i) name += kLetters[pick(random)];
    return name;
}

void removeLeftoverTemporaries(const std::string& target) {
    UniqueFd directory(open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) removeLeftoverTemporaries(directory.get(), baseName(target));
}

void removeLeftoverTemporaries(int dirFd, std::string_view targetName) {
    DirectoryReader dir = readDirectory(dirFd);
    if (!dir) return;
    while (const dirent* e = readdir(dir.get())) {
        std::optional<pid_t> owner = temporaryFileOwner(e->d_name, targetName);
        if (!owner || processRuns(*owner)) continue;
        struct stat st {};
        // Looks at the entry itself, so that a link with a matching name is not taken for the
        // plain file it leads to. A failure skips the entry: the clean-up reports nothing.
        if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        unlinkat(dirFd, e->d_name, 0);
    }
}

DosResult<TemporaryFile> createTemporaryBeside(const std::string& target) {
    removeLeftoverTemporaries(target);
    TemporaryFile file;
    file.path = directoryOf(target) + "/" + temporaryPrefix(baseName(target)) +
                std::to_string(getpid()) + "-" + std::string(kRandomLength, 'X');
    // mkostemp fills in the X's inside file.path itself, so the path then names the created file.
    // Its mode is 0600 until takeOverAttributes sets the final one.
    file.fd = UniqueFd(mkostemp(file.path.data(), O_CLOEXEC));
    if (!file.fd.valid()) return dosFailure(replacementErrorFromErrno(errno));
    return {std::move(file), DosError::none};
}

DosError takeOverAttributes(int fd, const std::optional<ExistingFile>& old) {
    if (!old) {
        // umask returns the old mask only while setting a new one, so the old one is put back at
        // once. A mask of 022 gives 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, 0666 & ~mask) == 0 ? DosError::none : replacementErrorFromErrno(errno);
    }
    // The owner first: a change of owner clears the set-id bits the mode
    // then puts back. Another user's file keeps at least its group when we
    // belong to it; beyond that the new file is ours.
    if (fchown(fd, old->owner, old->group) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old->group);
    return fchmod(fd, old->mode) == 0 ? DosError::none : replacementErrorFromErrno(errno);
}

DosError syncDirectoryOf(const std::string& path) {
    UniqueFd directory(open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return replacementErrorFromErrno(errno);
    // A file system that cannot sync a directory (EINVAL) keeps no order to
    // lose; anything else is a failure.
    if (fsync(directory.get()) != 0 && errno != EINVAL) return replacementErrorFromErrno(errno);
    return directory.close();
}

}  // namespace qlb
