// Text files with the DOS conventions, their safe replacement, and raw byte
// reading, over the DOS layer's names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos_layer.h"
#include "platform/dos/file_replacement.h"

namespace qlb {

namespace {

// Text files here are menu files of a few hundred bytes; a larger file is
// read only this far.
constexpr size_t kMaxTextFileBytes = 1 << 20;
constexpr char kCtrlZ = 0x1A;

DosError writeErrorFromErrno(int error) {
    return (error == ENOSPC || error == EFBIG || error == EDQUOT) ? DosError::diskFull
                                                                  : DosError::writeFault;
}

// Opens an existing regular file for reading. O_NONBLOCK keeps a FIFO that
// carries a DOS name from blocking the open; such a file is refused.
int openRegularFile(const DosLayer& dos, std::string_view dosName, DosError& error) {
    auto path = dos.hostPath(dosName);
    if (!path.ok()) {
        error = path.error;
        return -1;
    }
    int fd = open(path.value.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno == ENOENT ? DosError::fileNotFound : DosError::accessDenied;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = DosError::accessDenied;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    error = DosError::none;
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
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
    DosResult<TextFileReader> result;
    int fd = openRegularFile(dos, dosName, result.error);
    if (fd < 0) return result;
    std::string content;
    char buffer[4096];
    while (content.size() < kMaxTextFileBytes) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, kMaxTextFileBytes - content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            result.error = DosError::accessDenied;
            return result;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    result.value = TextFileReader(std::move(content));
    return result;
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
    const int fd = temporary.value.fd;
    const std::string& temporaryPath = temporary.value.path;

    std::string bytes;
    bytes.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    DosError error = DosError::none;
    if (!writeAll(fd, bytes) || fsync(fd) != 0) error = writeErrorFromErrno(errno);
    if (error == DosError::none) error = takeOverAttributes(fd, old.value);
    if (close(fd) != 0 && error == DosError::none) error = writeErrorFromErrno(errno);
    if (error == DosError::none && rename(temporaryPath.c_str(), path.c_str()) != 0) {
        error = DosError::accessDenied;
    }
    if (error != DosError::none) {
        unlink(temporaryPath.c_str());
        return error;
    }
    // The rename itself must reach the disk for the new file to survive a crash.
    syncDirectoryOf(path);
    return DosError::none;
}

ByteFile::ByteFile(ByteFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ByteFile::~ByteFile() {
    if (fd_ >= 0) close(fd_);
}

DosResult<ByteFile> ByteFile::open(const DosLayer& dos, std::string_view dosName) {
    DosResult<ByteFile> result;
    result.value.fd_ = openRegularFile(dos, dosName, result.error);
    return result;
}

long ByteFile::read(void* buffer, size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool ByteFile::seek(uint64_t position) {
    if (fd_ < 0 || position > static_cast<uint64_t>(INT64_MAX)) return false;
    return lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
}

uint64_t ByteFile::size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace qlb
