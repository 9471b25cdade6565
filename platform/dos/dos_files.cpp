// Text files with the DOS conventions, their safe replacement, and raw byte
// reading, over the DOS layer's names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/descriptors.h"
#include "platform/dos/dos_layer.h"
#include "platform/dos/file_replacement.h"

namespace qlb {

namespace {

// Text files here are menu files of a few hundred bytes; a larger file is
// read only this far.
constexpr size_t kMaxTextFileBytes = 1 << 20;
constexpr char kCtrlZ = 0x1A;

// Whatever stops a write, only a full disk is told apart.
DosError asWriteError(DosError error) {
    if (error == DosError::none || error == DosError::diskFull) return error;
    return DosError::writeFault;
}

// Opens an existing regular file for reading. O_NONBLOCK keeps a FIFO that
// carries a DOS name from blocking the open; such a file is refused.
DosResult<UniqueFd> openRegularFile(const DosLayer& dos, std::string_view dosName) {
    auto path = dos.hostPath(dosName);
    if (!path.ok()) return dosFailure(path.error);
    UniqueFd fd(open(path.value.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return dosFailure(errno == ENOENT ? DosError::fileNotFound : DosError::accessDenied);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return dosFailure(DosError::accessDenied);
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return {std::move(fd)};
}

}  // namespace

TextFileReader::TextFileReader(std::string content) : content_(std::move(content)) {
    // DOS text files end at the first Ctrl-Z, whatever follows it.
    size_t ctrlZ = content_.find(kCtrlZ);
    if (ctrlZ != std::string::npos) content_.resize(ctrlZ);
}

bool TextFileReader::readLine(std::string& line, int limit) {
    // With room for the terminator only, a line could never make progress.
    if (limit < 2) return false;
    size_t end = content_.size();
    std::string taken;
    size_t maxCharacters = static_cast<size_t>(limit) - 1;
    size_t at = position_;
    while (at < end && taken.size() < maxCharacters) {
        char c = content_[at++];
        if (c == '\r') continue;
        taken += c;
        if (c == '\n') break;
    }
    position_ = at;
    if (taken.empty()) {
        position_ = content_.size();
        return false;
    }
    line = std::move(taken);
    return true;
}

DosResult<TextFileReader> openTextFile(const DosLayer& dos, std::string_view dosName) {
    DosResult<UniqueFd> file = openRegularFile(dos, dosName);
    if (!file.ok()) return dosFailure(file.error);
    std::string content;
    char buffer[4096];
    while (content.size() < kMaxTextFileBytes) {
        ssize_t n = read(file.value.get(), buffer, std::min(sizeof buffer, kMaxTextFileBytes - content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return dosFailure(DosError::accessDenied);
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return {TextFileReader(std::move(content))};
}

TextFileReplacement replaceTextFile(const DosLayer& dos, std::string_view dosName, std::string_view text) {
    const auto kept = [](DosError error) { return TextFileReplacement{ReplacedFile::oldKept, error}; };
    auto named = dos.hostPathForCreate(dosName);
    if (!named.ok()) return kept(named.error);
    // A menu file that is a link stays one: the new file goes beside the
    // file the link leads to and takes its place.
    DosResult<std::string> target = finalLinkTarget(named.value);
    if (!target.ok()) return kept(target.error);
    const std::string& path = target.value;
    DosResult<std::optional<ExistingFile>> old = inspectExistingFile(path);
    if (!old.ok()) return kept(old.error);

    // The temporary file is a dot file, so DOS never lists it, and lives in
    // the target's directory, so the rename below cannot cross file systems.
    HeldSignals held;
    DosResult<TemporaryFile> temporary = createTemporaryBeside(path);
    if (!temporary.ok()) {
        return kept(temporary.error == DosError::diskFull ? DosError::diskFull : DosError::accessDenied);
    }
    UniqueFd& fd = temporary.value.fd;
    const std::string& temporaryPath = temporary.value.path;

    std::string bytes;
    bytes.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    DosError error = asWriteError(writeAll(fd.get(), bytes));
    // A new file that may not be on the disk must not take the old one's
    // name: after a crash the name could lead to neither.
    if (error == DosError::none && fsync(fd.get()) != 0) error = asWriteError(dosErrorFromErrno(errno));
    if (error == DosError::none) error = takeOverAttributes(fd.get(), old.value);
    if (DosError closed = asWriteError(fd.close()); error == DosError::none) error = closed;
    if (error == DosError::none && rename(temporaryPath.c_str(), path.c_str()) != 0) {
        error = DosError::accessDenied;
    }
    if (error != DosError::none) {
        unlink(temporaryPath.c_str());
        return kept(error);
    }
    // The rename itself must reach the disk for the new file to survive a
    // crash; the old file is gone by now, whatever the sync says.
    if (DosError synced = syncDirectoryOf(path); synced != DosError::none) {
        return {ReplacedFile::notDurable, asWriteError(synced)};
    }
    return {ReplacedFile::durable, DosError::none};
}

namespace {

// Copies of one file are numbered this far; a folder with more of them
// takes no new one.
constexpr int kMaxCopyNumber = 999;

std::string copyPath(const std::string& path, std::string_view suffix, int number) {
    return path + std::string(suffix) + (number == 0 ? "" : std::to_string(number));
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Copies the bytes of `from` to the new file `to`, synced; fileExists when
// `to` exists already. A copy cut short is removed again.
DosError copyToNewFile(const std::string& from, const std::string& to) {
    UniqueFd source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return dosErrorFromErrno(errno);
    UniqueFd copy(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!copy.valid()) return errno == EEXIST ? DosError::fileExists : dosErrorFromErrno(errno);
    DosError error = DosError::none;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(source.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = dosErrorFromErrno(errno);
        if (n <= 0) break;
        error = writeAll(copy.get(), std::string_view(buffer, static_cast<size_t>(n)));
        if (error != DosError::none) break;
    }
    if (error == DosError::none && fsync(copy.get()) != 0) error = dosErrorFromErrno(errno);
    if (DosError closed = copy.close(); error == DosError::none) error = closed;
    if (error != DosError::none) unlink(to.c_str());
    return error;
}

}  // namespace

DosResult<std::string> freeCopyPath(const DosLayer& dos, std::string_view dosName, std::string_view suffix) {
    auto path = dos.hostPath(dosName);
    if (!path.ok()) return dosFailure(path.error);
    for (int number = 0; number <= kMaxCopyNumber; ++number) {
        std::string copy = copyPath(path.value, suffix, number);
        if (!pathExists(copy)) return {std::move(copy)};
    }
    return dosFailure(DosError::fileExists);
}

DosResult<std::string> keepCopyBeside(const DosLayer& dos, std::string_view dosName, std::string_view suffix) {
    auto path = dos.hostPath(dosName);
    if (!path.ok()) return dosFailure(path.error);
    for (int number = 0; number <= kMaxCopyNumber; ++number) {
        const std::string copy = copyPath(path.value, suffix, number);
        // A copy, not a hard link: a program that rewrote the file in place
        // would rewrite a link's bytes too. Opened through a symbolic link,
        // so the copy holds the file and not the link.
        const DosError error = copyToNewFile(path.value, copy);
        if (error == DosError::fileExists) continue;
        if (error != DosError::none) return dosFailure(error);
        if (DosError synced = syncDirectoryOf(copy); synced != DosError::none) return dosFailure(synced);
        return {copy};
    }
    return dosFailure(DosError::fileExists);
}

DosResult<ByteFile> ByteFile::open(const DosLayer& dos, std::string_view dosName) {
    DosResult<UniqueFd> file = openRegularFile(dos, dosName);
    if (!file.ok()) return dosFailure(file.error);
    DosResult<ByteFile> result;
    result.value.fd_ = std::move(file.value);
    return result;
}

long ByteFile::read(void* buffer, size_t size) {
    if (!fd_.valid()) return -1;
    for (;;) {
        ssize_t n = ::read(fd_.get(), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool ByteFile::seek(uint64_t position) {
    if (!fd_.valid() || position > static_cast<uint64_t>(INT64_MAX)) return false;
    return lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET) >= 0;
}

uint64_t ByteFile::size() const {
    struct stat st {};
    if (!fd_.valid() || fstat(fd_.get(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace qlb
