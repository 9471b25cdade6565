// The DOS services the launcher needs, over host directories: drives, one
// current drive and one current directory per drive, DOS names for host
// names, directory search, free space and free memory, text files and raw
// byte reading. Drive C: is the directory the launcher was started in; other
// letters come from QLB_DRIVE_<LETTER>.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/descriptors.h"
#include "platform/dos/dos_result.h"

namespace qlb {

// Search attributes beyond 0, as INT 21h function 4Eh takes them.
inline constexpr uint8_t kAttributeHidden = 0x02;
inline constexpr uint8_t kAttributeSystem = 0x04;  // host entries that are neither file nor directory
inline constexpr uint8_t kAttributeDirectory = 0x10;

// One entry found by a directory search: its DOS name and the host name behind it.
struct FoundFile {
    std::string dosName;
    std::string hostName;
    bool directory = false;
    // The host entry is a symbolic link: what DOS sees through it may lie
    // outside the drive.
    bool link = false;
};

class DirectoryListings;

struct DiskFree {
    uint64_t freeBytes = 0;
};

// The free bytes of the file system holding a host directory (none when it
// cannot be asked), and the memory the host has available, in bytes.
std::optional<uint64_t> hostFreeBytes(const std::string& hostDirectory);
uint64_t hostAvailableMemory();

// Where the layer takes its free space and free memory from: the host's own
// figures, or a test's.
struct HostResources {
    std::function<std::optional<uint64_t>(const std::string& hostDirectory)> freeBytes = hostFreeBytes;
    std::function<uint64_t()> availableMemory = hostAvailableMemory;
};

class DosLayer {
public:
    // `startDir` (an absolute host directory) becomes drive C:, current, at
    // its root. `drives` maps further letters (upper case, not C or X) to
    // host directories.
    DosLayer(std::string startDir, std::map<char, std::string> drives = {});
    // The same with the drives of QLB_DRIVE_<LETTER> from the environment.
    static DosLayer fromEnvironment(std::string startDir);
    // A copy starts with no listings of its own.
    DosLayer(const DosLayer& other);
    DosLayer& operator=(const DosLayer& other);
    DosLayer(DosLayer&&) noexcept;
    DosLayer& operator=(DosLayer&&) noexcept;
    ~DosLayer();

    // While one lives, its maker promises that nothing but this layer changes
    // the directories (no program runs), so the layer keeps the listings it
    // has read up to date with its own changes instead of reading them again.
    class OwnChanges {
    public:
        // Borrows `dos`, which must outlive it.
        explicit OwnChanges(const DosLayer& dos);
        ~OwnChanges();
        OwnChanges(const OwnChanges&) = delete;
        OwnChanges& operator=(const OwnChanges&) = delete;

    private:
        const DosLayer& dos_;
    };
    // Something besides this layer (a program, an archiver) may have changed
    // the directories: what was read before is read again.
    void forgetListings() const;

    int currentDrive() const;  // 0 = A
    bool driveExists(int drive) const;
    DosError setCurrentDrive(int drive);
    // "C:\GAMES", or "C:\" at the root.
    std::string currentDirectory() const;
    std::string currentDirectory(int drive) const;
    // The host directory behind the current directory of the current drive.
    std::string currentHostDirectory() const;

    // Paths may carry a drive ("D:\X", "d:x"), be absolute ("\X") or relative;
    // ".." at a root stays there. CD with a drive changes that drive's
    // directory only.
    DosError changeDirectory(std::string_view dosPath);
    DosError makeDirectory(std::string_view dosPath);
    DosError removeDirectory(std::string_view dosPath);
    // One plain file, no wildcard.
    DosError deleteFile(std::string_view dosPath);

    // The DOS names (upper case, 8.3, aliases as NAME~K3Q.EXT) of the plain
    // files matching `pattern` (may carry a drive and directory), in sorted
    // order. Attribute 0 finds plain files only: no directories, no hidden
    // (dot) files. An empty result is error noMoreFiles.
    DosResult<std::vector<std::string>> findFiles(std::string_view pattern,
                                                  uint8_t attributes = 0) const;
    // The same search with the host names, sorted by DOS name.
    DosResult<std::vector<FoundFile>> findEntries(std::string_view pattern,
                                                  uint8_t attributes = 0) const;
    // The same search, handing each entry found to `take` in that order
    // until it returns false; `take` must not change the directory searched.
    // The error is that of findEntries (noMoreFiles when nothing matched).
    DosError visitEntries(std::string_view pattern, uint8_t attributes,
                          const std::function<bool(const FoundFile&)>& take) const;

    // drive: 0 the current one, 1 = A. Error invalidDrive when it does not exist.
    DosResult<DiskFree> freeSpace(int drive) const;
    // What the host reports as available to the program, in bytes, as the
    // unsigned 32 bits DOS has for it: more is 4294967295.
    uint32_t freeMemory() const;
    // The figures behind freeSpace and freeMemory from now on.
    void useResources(HostResources resources) { resources_ = std::move(resources); }

    // The host path of an existing file or directory named by a DOS path.
    DosResult<std::string> hostPath(std::string_view dosPath) const;
    // The host path at which to create `dosPath`: an existing entry of that
    // DOS name, or the last component as given inside its (existing) directory.
    DosResult<std::string> hostPathForCreate(std::string_view dosPath) const;

private:
    struct Drive {
        std::string hostRoot;
        std::vector<std::string> path;  // host names of the current directory's components
    };
    // The index of the drive a path names (-1: the current one), or -1 when
    // that drive is not mapped.
    int driveIndex(int pathDrive) const;
    // Host components of the directory `components` names from the drive's
    // root (absolute) or current directory; every one must be a directory.
    DosResult<std::vector<std::string>> resolveDirectory(
        const Drive& drive, bool absolute, const std::vector<std::string>& components) const;
    // The parent directory of the path's last component, and that component.
    struct Parent {
        int drive = -1;
        std::vector<std::string> directory;
        std::string name;
    };
    DosResult<Parent> resolveParent(std::string_view dosPath) const;
    std::string hostPathOf(const Drive& drive, const std::vector<std::string>& components) const;

    std::array<std::optional<Drive>, 26> drives_;
    int current_ = 2;
    // The directories read last. Keeping them changes nothing DOS can see:
    // they are used only while they provably still hold.
    mutable std::unique_ptr<DirectoryListings> listings_;
    HostResources resources_;
    friend struct DosLayerAccess;
};

// Text files with the DOS conventions: CR LF on disk, LF in memory; reading
// drops every CR and stops at Ctrl-Z.
class TextFileReader {
public:
    // Takes the file's bytes as they are on disk.
    explicit TextFileReader(std::string content = {});
    // Reads at most limit - 1 characters, up to and including a line feed.
    // Returns false (and stores nothing) once the file has ended.
    bool readLine(std::string& line, int limit);

private:
    std::string content_;
    size_t position_ = 0;
};

DosResult<TextFileReader> openTextFile(const DosLayer& dos, std::string_view dosName);

// What a replacement left behind.
enum class ReplacedFile {
    oldKept,     // the old file stands exactly as it was (or there is still none)
    durable,     // the new file stands in its place and is on the disk
    notDurable,  // the new file stands in its place, but its folder could not be
                 // synced: after a crash the old one may be back, or neither
};
struct TextFileReplacement {
    ReplacedFile outcome = ReplacedFile::oldKept;
    DosError error = DosError::none;  // none exactly when `durable`
};
// Writes `text` with every LF as CR LF to a temporary file beside the target,
// syncs it, and only then puts it in place of the target.
TextFileReplacement replaceTextFile(const DosLayer& dos, std::string_view dosName, std::string_view text);

// The first host path beside the existing file `dosName` named after its host
// name and `suffix`, then `suffix` and 1, 2, ..., that names nothing yet.
DosResult<std::string> freeCopyPath(const DosLayer& dos, std::string_view dosName, std::string_view suffix);
// Copies the file's bytes as they are to the name freeCopyPath gives, on the
// disk before it returns; an earlier copy is never overwritten. Returns the
// copy's host path.
DosResult<std::string> keepCopyBeside(const DosLayer& dos, std::string_view dosName, std::string_view suffix);

// Raw byte reading of one file.
class ByteFile {
public:
    ByteFile() = default;
    static DosResult<ByteFile> open(const DosLayer& dos, std::string_view dosName);
    // Reads up to `size` bytes; returns the count, 0 at the end, -1 on error.
    long read(void* buffer, size_t size);
    bool seek(uint64_t position);
    uint64_t size() const;
    bool isOpen() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

}  // namespace qlb
