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

DosError replaceTextFile(const DosLayer& dos, std::string_view dosName, std::string_view text) {
    auto named = dos.hostPathForCreate(dosName);
    if (!named.ok()) return named.error;
    // A menu file that is a link stays one: the new file goes beside the
    // file the link leads to and takes its place.
    DosResult<std::string> target = finalLinkTarget(named.value);
    if (!target.ok()) return target.error;
    const std::string& path = target.value;
    DosResult<std::optional<ExistingFile>> old = inspectExistingFile(path);
    if (!old.ok()) return old.error;

    // The temporary file is a dot file, so DOS never lists it, and lives in
    // the target's directory, so the rename below cannot cross file systems.
    HeldSignals held;
    DosResult<TemporaryFile> temporary = createTemporaryBeside(path);
    if (!temporary.ok()) {
        return temporary.error == DosError::diskFull ? DosError::diskFull : DosError::accessDenied;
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
    if (error == DosError::none && fsync(fd.get()) != 0) error = asWriteError(dosErrorFromErrno(errno));
    if (error == DosError::none) error = takeOverAttributes(fd.get(), old.value);
    if (DosError closed = asWriteError(fd.close()); error == DosError::none) error = closed;
    if (error == DosError::none && rename(temporaryPath.c_str(), path.c_str()) != 0) {
        error = DosError::accessDenied;
    }
    if (error != DosError::none) {
        unlink(temporaryPath.c_str());
        return error;
    }
    // The rename itself must reach the disk for the new file to survive a crash.
    return asWriteError(syncDirectoryOf(path));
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
