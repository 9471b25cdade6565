#include "platform/archivers/archive_contents.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/archivers/lzh_archive_reader.h"
#include "platform/archivers/zip_support.h"
#include "platform/dos/dos_names.h"

namespace qlb {

namespace {

// The member's file name without its folders; nothing for a path that
// names no file ("dir/", "..").
std::optional<std::string> fileNameOf(std::string_view storedPath) {
    const size_t separator = storedPath.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? storedPath : storedPath.substr(separator + 1);
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

DosResult<std::vector<std::string>> zipMemberPaths(const std::string& path) {
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive) return dosFailure(DosError::accessDenied);
    std::vector<std::string> paths;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr) continue;
        if (zipEntryKind(archive.get(), static_cast<zip_uint64_t>(i), name) != ZipEntryKind::file) continue;
        paths.emplace_back(name);
    }
    return {std::move(paths)};
}

DosResult<std::vector<std::string>> lzhMemberPaths(const std::string& path) {
    DosResult<std::unique_ptr<LzhArchiveReader>> reader = LzhArchiveReader::open(path);
    if (!reader.ok()) return dosFailure(reader.error);
    std::vector<std::string> paths;
    while (std::optional<LzhEntry> entry = reader.value->next()) {
        if (entry->isDirectory || entry->isLink || entry->isDevice || entry->fileName.empty()) continue;
        paths.push_back(entry->storedPath());
    }
    // Not an LZH archive at all: no member and a complaint about the header.
    if (paths.empty() && !reader.value->damage().empty()) return dosFailure(DosError::accessDenied);
    return {std::move(paths)};
}

}  // namespace

DosResult<std::vector<std::string>> archiveMemberNames(const DosLayer& dos, std::string_view dosName) {
    DosResult<std::string> path = dos.hostPath(dosName);
    if (!path.ok()) return dosFailure(path.error);
    DosResult<std::vector<std::string>> members = zipMemberPaths(path.value);
    if (!members.ok()) members = lzhMemberPaths(path.value);
    if (!members.ok()) return dosFailure(members.error);
    std::vector<std::string> names;
    for (const std::string& member : members.value) {
        if (std::optional<std::string> name = fileNameOf(member)) names.push_back(std::move(*name));
    }
    // Members of one name in two folders, or in two letter cases (the later
    // one wins when they are extracted flat), are one file name to DOS.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string upperA = toUpperAscii(a);
        const std::string upperB = toUpperAscii(b);
        return upperA != upperB ? upperA < upperB : a < b;
    });
    names.erase(std::unique(names.begin(), names.end(), equalsIgnoringCase), names.end());
    std::sort(names.begin(), names.end());
    std::vector<std::string> dosNames = makeDosNames(names);
    std::sort(dosNames.begin(), dosNames.end());
    return {std::move(dosNames)};
}

}  // namespace qlb
