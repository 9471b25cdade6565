// The files of a scratch directory whose bytes an archive holds: every
// member an extraction wrote, every file an add packed and read back. The
// archivers record them as they finish; the launcher's clean-up deletes a
// file only while it is held. A file stays held while it is what the
// archiver saw: the same inode, size, modification time and change time.
// Any write or rename changes the change time, which no program can set
// back, so a held file has the bytes the archive holds.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

namespace qlb {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size_bytes = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const struct stat& st);
    bool operator==(const FileStamp& other) const;
};

class HeldFiles {
public:
    // `hostPath` is absolute; `stamp` is the file as the archiver read or
    // wrote it.
    void hold(const std::string& hostPath, const FileStamp& stamp);
    // Holds the file as it is now (a plain file only; false otherwise).
    bool holdAsItIs(const std::string& hostPath);
    // Forgets `hostPath`: what stands there is no longer what an archive holds.
    void release(const std::string& hostPath) { files_.erase(hostPath); }
    // True when `hostPath` is a plain file that is still what was recorded.
    bool holds(const std::string& hostPath) const;
    void clear() { files_.clear(); }
    bool empty() const { return files_.empty(); }

private:
    std::unordered_map<std::string, FileStamp> files_;
};

}  // namespace qlb
