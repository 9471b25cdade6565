/*
 * Empties a host directory tree depth first and collects the relative paths of what had to stay.
 * `sweepDirectory` opens the top and hands its descriptor to the recursive `sweep`, which opens,
 * examines and removes entries relative to the descriptor of their own directory. A folder is
 * removed only after its inner call reports it empty.
 */
#include "platform/dos/directory_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/dos/descriptors.h"

namespace qlb {

namespace {

// Deeper than this a tree is a loop or a mistake: it is named, not walked.
constexpr int kMaxSweepDepth = 256;

// `kept` is shared by the whole recursion. `hostPath` only serves the question to `mayGo`, and
// `relative` only the report.
struct Sweep {
    const SweepPermit& mayGo;
    std::vector<std::string> kept;

    // True when the directory `dirFd` (at `hostPath`, `relative` below the
    // top) was emptied.
    bool sweep(int dirFd, const std::string& hostPath, const std::string& relative, int depth,
               std::string_view spare) {
        DirectoryReader listing = readDirectory(dirFd);
        if (!listing) {
            kept.push_back(relative + "/");
            return false;
        }
        // The names are collected before anything is removed, as deleting while readdir runs may
        // disturb what it returns.
        std::vector<std::string> names;
        while (const dirent* entry = readdir(listing.get())) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            // Inner calls pass an empty `spare`, which equals no name, so the exception holds at
            // the top only.
            if (entry->d_name == spare) continue;
            names.emplace_back(entry->d_name);
        }
        bool empty = true;
        for (const std::string& name : names) {
            const std::string path = hostPath + "/" + name;
            const std::string below = relative.empty() ? name : relative + "/" + name;
            struct stat st {};
            if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            if (S_ISDIR(st.st_mode)) {
                // The top has depth 0, so a folder 256 levels down is still entered, and a folder
                // inside that one is only named.
                if (depth >= kMaxSweepDepth) {
                    kept.push_back(below + "/");
                    empty = false;
                    continue;
                }
                UniqueFd inner(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                const bool emptied = inner.valid() && sweep(inner.get(), path, below, depth + 1, {});
                if (!inner.valid()) kept.push_back(below + "/");
                inner = UniqueFd();
                if (emptied && unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
                    kept.push_back(below + "/");
                    empty = false;
                } else if (!emptied) {
                    // What stayed inside is named already, so the folder itself is not added.
                    empty = false;
                }
                continue;
            }
            // Permission is asked first; an entry that is allowed to go but cannot be unlinked is
            // named like a refused one.
            if (mayGo(path, S_ISREG(st.st_mode)) && unlinkat(dirFd, name.c_str(), 0) == 0) continue;
            kept.push_back(below);
            empty = false;
        }
        return empty;
    }
};

}  // namespace

std::vector<std::string> sweepDirectory(const std::string& hostDir, const SweepPermit& mayGo,
                                        std::string_view spare) {
    Sweep sweep{mayGo, {}};
    UniqueFd top(open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid()) return {};
    sweep.sweep(top.get(), hostDir, "", 0, spare);
    return std::move(sweep.kept);
}

}  // namespace qlb
