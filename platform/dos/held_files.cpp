/*
 * Remembers files by path together with a stamp of their state, and later tells whether the file
 * at that path still has that state. The stamp is compared with a fresh lstat on each question, so
 * nothing has to report changes.
 */
#include "platform/dos/held_files.h"

namespace qlb {

FileStamp FileStamp::of(const struct stat& st) {
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size_bytes = static_cast<uint64_t>(st.st_size);
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size_bytes == other.size_bytes &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

void HeldFiles::hold(const std::string& hostPath, const FileStamp& stamp) { files_[hostPath] = stamp; }

// lstat does not follow links, so a symbolic link is refused even when it leads to a plain file.
// On failure an earlier record of the path stays as it was.
bool HeldFiles::holdAsItIs(const std::string& hostPath) {
    struct stat st {};
    if (lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    hold(hostPath, FileStamp::of(st));
    return true;
}

bool HeldFiles::holds(const std::string& hostPath) const {
    auto found = files_.find(hostPath);
    if (found == files_.end()) return false;
    struct stat st {};
    return lstat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && FileStamp::of(st) == found->second;
}

}  // namespace qlb
