#include "platform/host_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_names.h"

namespace qlb {

namespace {

DirectoryEntry::Kind kindOf(int directoryFd, const char* name) {
    struct stat st {};
    if (fstatat(directoryFd, name, &st, 0) != 0) return DirectoryEntry::Kind::other;
    if (S_ISDIR(st.st_mode)) return DirectoryEntry::Kind::directory;
    if (S_ISREG(st.st_mode)) return DirectoryEntry::Kind::file;
    return DirectoryEntry::Kind::other;
}

}  // namespace

DosResult<std::vector<DirectoryEntry>> listHostDirectory(const std::string& hostDir) {
    DosResult<std::vector<DirectoryEntry>> result;
    DIR* dir = opendir(hostDir.c_str());
    if (dir == nullptr) {
        result.error = (errno == EACCES) ? DosError::accessDenied : DosError::pathNotFound;
        return result;
    }
    int fd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirectoryEntry entry;
        entry.kind = kindOf(fd, e->d_name);
        entry.hostName = std::move(name);
        result.value.push_back(std::move(entry));
    }
    closedir(dir);

    std::vector<DirectoryEntry>& entries = result.value;
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.hostName < b.hostName; });
    std::vector<std::string> hostNames;
    hostNames.reserve(entries.size());
    for (const DirectoryEntry& entry : entries) hostNames.push_back(entry.hostName);
    std::vector<std::string> dosNames = makeDosNames(hostNames);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].dosName = std::move(dosNames[i]);
    return result;
}

std::string joinHostPath(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace qlb
