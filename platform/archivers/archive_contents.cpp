#include "platform/archivers/archive_contents.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "platform/archivers/lzh/lzh_archive_reader.h"
#include "platform/archivers/zip/zip_support.h"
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

struct Member {
    std::string storedPath;
    bool hostProgram = false;
};

// What a host program's data begins with: a script's "#!", or the ELF magic.
constexpr size_t kProgramMagicBytes = 4;
bool startsAsHostProgram(std::string_view head) { return head.starts_with("#!") || head.starts_with("\x7f" "ELF"); }

bool unixExecutable(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The first bytes of a member that libzip decodes; empty for the others.
std::string zipMemberHead(zip_t* archive, zip_uint64_t index) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return {};
    std::string head(kProgramMagicBytes, '\0');
    const zip_int64_t n = zip_fread(file, head.data(), head.size());
    zip_fclose(file);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
}

DosResult<std::vector<Member>> zipMembers(const std::string& path, bool tellPrograms) {
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive) return dosFailure(DosError::accessDenied);
    std::vector<Member> members;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) continue;
        const char* name = st.name;
        if (zipEntryKind(archive.get(), index, st) != ZipEntryKind::file) continue;
        const bool program = tellPrograms && (unixExecutable(archive.get(), index) ||
                                              startsAsHostProgram(zipMemberHead(archive.get(), index)));
        members.push_back({name, program});
    }
    return {std::move(members)};
}

DosResult<std::vector<Member>> lzhMembers(const std::string& path, bool tellPrograms) {
    ArchiveResult<std::unique_ptr<LzhArchiveReader>> reader = LzhArchiveReader::open(path);
    if (!reader.ok()) return dosFailure(reader.error().code);
    std::vector<Member> members;
    while (std::optional<LzhEntry> entry = (*reader)->next()) {
        if (entry->isDirectory || entry->isLink || entry->isDevice || entry->fileName.empty()) continue;
        bool program = tellPrograms && entry->executable;
        if (tellPrograms && !program) {
            // Only the first bytes are decoded: the output stops the decoder,
            // and whatever the decoding then says, the head decides.
            std::string head;
            static_cast<void>((*reader)->decode([&head](std::span<const uint8_t> bytes) {
                const size_t take = std::min(bytes.size(), kProgramMagicBytes - head.size());
                head.append(reinterpret_cast<const char*>(bytes.data()), take);
                // Enough read: refusing the rest stops the decoder.
                if (head.size() < kProgramMagicBytes) return ArchiveStatus();
                return ArchiveStatus(archiveError("enough read"));
            }));
            program = startsAsHostProgram(head);
        }
        members.push_back({entry->storedPath(), program});
    }
    // Not an LZH archive at all: no member and a complaint about the header.
    if (members.empty() && !(*reader)->damage().ok()) return dosFailure(DosError::accessDenied);
    return {std::move(members)};
}

DosResult<std::vector<Member>> membersOf(const DosLayer& dos, std::string_view dosName, bool tellPrograms) {
    DosResult<std::string> path = dos.hostPath(dosName);
    if (!path.ok()) return dosFailure(path.error);
    DosResult<std::vector<Member>> members = zipMembers(path.value, tellPrograms);
    if (!members.ok()) members = lzhMembers(path.value, tellPrograms);
    return members;
}

// The DOS names of the file names among `members`, as extraction without
// folders makes them, sorted and without repeats; `dosNameOf` maps each file
// name to its DOS name.
std::vector<std::string> dosNamesOf(const std::vector<Member>& members, std::map<std::string, std::string>* dosNameOf) {
    std::vector<std::string> names;
    for (const Member& member : members) {
        if (std::optional<std::string> name = fileNameOf(member.storedPath)) names.push_back(std::move(*name));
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
    if (dosNameOf != nullptr) {
        for (size_t i = 0; i < names.size(); ++i) (*dosNameOf)[toUpperAscii(names[i])] = dosNames[i];
    }
    std::sort(dosNames.begin(), dosNames.end());
    return dosNames;
}

}  // namespace

DosResult<std::vector<std::string>> archiveMemberNames(const DosLayer& dos, std::string_view dosName) {
    DosResult<std::vector<Member>> members = membersOf(dos, dosName, false);
    if (!members.ok()) return dosFailure(members.error);
    return {dosNamesOf(members.value, nullptr)};
}

DosResult<std::vector<HostProgramMember>> archiveHostPrograms(const DosLayer& dos, std::string_view dosName) {
    DosResult<std::vector<Member>> members = membersOf(dos, dosName, true);
    if (!members.ok()) return dosFailure(members.error);
    std::map<std::string, std::string> dosNameOf;
    dosNamesOf(members.value, &dosNameOf);
    std::vector<HostProgramMember> programs;
    for (const Member& member : members.value) {
        if (!member.hostProgram) continue;
        const std::optional<std::string> name = fileNameOf(member.storedPath);
        if (!name) continue;
        const auto dosNameFound = dosNameOf.find(toUpperAscii(*name));
        if (dosNameFound == dosNameOf.end() || dosNameFound->second.empty()) continue;
        const bool inFolder = name->size() != member.storedPath.size();
        programs.push_back({dosNameFound->second, inFolder});
    }
    return {std::move(programs)};
}

}  // namespace qlb
