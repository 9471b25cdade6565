/*
 * Judges a finished launch from what is on disk, without asking the launcher. The readers turn
 * directory trees, qlbplay's report and archives into maps from path to bytes; ruleBreaches
 * compares these and gathers a line for each mismatch instead of stopping at the first. The state
 * before the launch has to come from the caller: the old archive's bytes and members, and a
 * readOutside taken beforehand. Names in archives are compared through dosKey, while a file sought
 * in the scratch directory or outside it is looked up by its exact path.
 */
#include "support/saves_rule.h"

#include <lhasa.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/archivers/codecs/lha_crc16.h"

namespace qlb::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScratch = "__kq__";

// A file that cannot be opened reads as "", the same as an empty one, so ruleBreaches tests that a
// file is there before it compares bytes.
std::string bytesOfFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool sameIgnoringCase(const std::string& a, const std::string& b) { return dosKey(a) == dosKey(b); }

// The launcher's own files in the scratch directory (its mark), which are
// no program's.
bool launchersOwn(const std::string& path) { return path.rfind(".qlb-", 0) == 0 && path.find('/') == std::string::npos; }

ArchiveReading readZip(const std::string& path) {
    ArchiveReading reading;
    int error = 0;
    // ZIP_CHECKCONS has libzip compare the archive's headers with each other while opening, so
    // some damage is reported here before a member is read.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        reading.problem = "libzip cannot open it (error " + std::to_string(error) + ")";
        return reading;
    }
    reading.whole = true;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0) && reading.whole; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr) {
            reading.whole = false;
            reading.problem = "member " + std::to_string(i) + " has no name";
            break;
        }
        std::string stored = name;
        // A name that ends in a slash is a folder's entry and has no contents to check.
        if (!stored.empty() && stored.back() == '/') continue;
        zip_file_t* in = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        std::string bytes;
        bool read = in != nullptr;
        if (in != nullptr) {
            char buffer[65536];
            zip_int64_t got = 0;
            while ((got = zip_fread(in, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
            // zip_fread gives 0 at the end and a negative number on an error, so a short read
            // cannot pass for a whole member. zip_fclose stands first in the next test so that the
            // member is closed even after a failed read.
            read = got == 0;
            read = zip_fclose(in) == 0 && read;
        }
        if (!read) {
            reading.whole = false;
            reading.problem = "member " + stored + " does not decode (bad data or CRC)";
        }
        reading.members[stored] = std::move(bytes);
    }
    zip_discard(archive);
    return reading;
}

ArchiveReading readLzh(const std::string& path) {
    ArchiveReading reading;
    LHAInputStream* input = lha_input_stream_from(const_cast<char*>(path.c_str()));
    if (input == nullptr) {
        reading.problem = "liblhasa cannot open it";
        return reading;
    }
    LHAReader* reader = lha_reader_new(input);
    reading.whole = true;
    while (LHAFileHeader* header = lha_reader_next_file(reader)) {
        if (std::string(header->compress_method) == "-lhd-") continue;
        std::string stored = header->path != nullptr ? header->path : "";
        // The header keeps folder and file name apart, and either may be null. The slash is added
        // just where it is missing, so "SAVE" and "A.DAT" give "SAVE/A.DAT".
        if (!stored.empty() && stored.back() != '/') stored += '/';
        stored += header->filename != nullptr ? header->filename : "";
        std::string bytes(header->length, '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const size_t n = lha_reader_read(reader, bytes.data() + got, bytes.size() - got);
            // One call may return fewer bytes than asked, hence the loop; 0 means no more will
            // come, and the length test below then finds the member short.
            if (n == 0) break;
            got += n;
        }
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // The CRC is worked out here over the decoded bytes. Unlike readZip, the loop goes on
        // after a bad member, so `problem` names the last one found.
        if (got != header->length || lhaCrc16(std::span<const uint8_t>(data, got)) != header->crc) {
            reading.whole = false;
            reading.problem = "member " + stored + " does not decode (bad data or CRC)";
        }
        reading.members[stored] = std::move(bytes);
    }
    lha_reader_free(reader);
    lha_input_stream_free(input);
    // A file of no bytes or one byte still passes as an archive without members.
    if (reading.members.empty() && fs::file_size(path) > 1) {
        // liblhasa stops at the first header it cannot read; an archive
        // with bytes and no member it could read is not one.
        reading.whole = false;
        reading.problem = "liblhasa finds no member in it";
    }
    return reading;
}

}  // namespace

// Example: "save\a.dat" and "SAVE/A.DAT" both give "SAVE/A.DAT".
std::string dosKey(const std::string& path) {
    std::string key = path;
    for (char& c : key) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

FileMap readTree(const std::string& dir, const std::function<bool(const std::string&)>& skip) {
    FileMap files;
    std::error_code error;
    // With an error code the iterator does not throw: a directory that is missing gives an empty
    // map, and an error on the way ends the walk with what was read so far.
    for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = fs::relative(it->path(), dir).generic_string();
        // Only depth 0 is offered to `skip`, so the same name deeper down is kept. Without the
        // call that stops recursion, `continue` would pass over the directory but still read what
        // is in it.
        if (skip && it.depth() == 0 && skip(path)) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        // Links are ruled out first because is_regular_file follows them and would accept a link
        // to a plain file.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        files[path] = bytesOfFile(it->path());
    }
    return files;
}

std::optional<FileMap> readLeftReport(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    FileMap files;
    std::string name;
    while (std::getline(in, name)) {
        std::string sizeLine;
        if (!std::getline(in, sizeLine)) return std::nullopt;
        std::string bytes(std::stoul(sizeLine), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        in.get();  // its line feed
        // The bytes are read by count, so they may hold line feeds themselves. Missing bytes or a
        // missing final line feed both set the stream's fail state, and a report cut short is
        // refused as a whole.
        if (!in) return std::nullopt;
        files[name] = std::move(bytes);
    }
    return files;
}

ArchiveReading readArchive(const std::string& path, bool lha) {
    std::error_code error;
    if (!fs::exists(path, error)) return {};
    ArchiveReading reading = lha ? readLzh(path) : readZip(path);
    // Set even when the reading failed, so that ruleBreaches can tell a damaged archive from one
    // that is gone.
    reading.exists = true;
    return reading;
}

std::string archiveIn(const std::string& home, const std::string& archiveName) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home, error)) {
        if (sameIgnoringCase(entry.path().filename().string(), archiveName)) return entry.path().string();
    }
    return home + "/" + archiveName;
}

FileMap readOutside(const std::string& home, const std::string& archiveName) {
    // "GAME.ZIP" has the stem "GAME", so top-level names that begin with ".GAME" in either case
    // are left out as well.
    const std::string stem = archiveName.substr(0, archiveName.find('.'));
    return readTree(home, [&](const std::string& name) {
        return sameIgnoringCase(name, archiveName) || name == kScratch || name == ".qlb-previous" ||
               dosKey(name).rfind("." + dosKey(stem), 0) == 0;
    });
}

std::vector<std::string> ruleBreaches(const RuleCheck& check) {
    std::vector<std::string> breaches;
    const std::string archivePath = archiveIn(check.home, check.archiveName);
    const std::string scratch = check.home + "/" + kScratch;
    const ArchiveReading now = readArchive(archivePath, check.lha);

    // The archive: the old one, or a whole new one with every old member.
    bool archiveIsOld = false;
    if (check.oldArchiveBytes) {
        if (!now.exists) {
            breaches.push_back("archive: " + check.archiveName + " is gone");
        } else {
            archiveIsOld = bytesOfFile(archivePath) == *check.oldArchiveBytes;
        }
    }
    // With no old archive, one that has appeared is a breach too. An old one that has vanished is
    // reported both here and as gone.
    if (check.archiveUntouched && !archiveIsOld && (now.exists || check.oldArchiveBytes)) {
        breaches.push_back("archive: " + check.archiveName + " changed with Rezip off");
    }
    if (now.exists && !archiveIsOld) {
        if (!now.whole) breaches.push_back("archive: the new " + check.archiveName + " is not whole: " + now.problem);
        // Names alone are compared, since the program may have changed the bytes. An old member
        // must be present even if the program deleted its file.
        std::map<std::string, bool> present;
        for (const auto& [stored, bytes] : now.members) present[dosKey(stored)] = true;
        for (const auto& [stored, bytes] : check.oldMembers) {
            if (!present.count(dosKey(stored))) breaches.push_back("archive: the new one lacks the old member " + stored);
        }
    }

    // Every file the program left, where the rule allows it to be.
    if (check.left != nullptr && !check.userDiscarded) {
        // Twins such as "A.SAV" and "a.sav" share one key, so each key holds a list and a file is
        // found if one of its entries has the same bytes. The pointers lead into now.members,
        // which outlives them. An archive that is not whole counts for nothing here.
        std::map<std::string, std::vector<const std::string*>> archived;
        if (now.exists && now.whole) {
            for (const auto& [stored, bytes] : now.members) archived[dosKey(stored)].push_back(&bytes);
        }
        for (const auto& file : *check.left) {
            const std::string& path = file.first;
            const std::string& bytes = file.second;
            if (launchersOwn(path)) continue;
            auto in = archived.find(dosKey(path));
            const bool inArchive = in != archived.end() &&
                                   std::any_of(in->second.begin(), in->second.end(),
                                               [&](const std::string* b) { return *b == bytes; });
            if (inArchive) continue;
            const fs::path kept = fs::path(scratch) / path;
            std::error_code error;
            // symlink_status does not follow a link, so a link at this path does not count as the
            // kept file.
            if (fs::is_regular_file(fs::symlink_status(kept, error)) && bytesOfFile(kept) == bytes) continue;
            breaches.push_back("lost: " + path + " (" + std::to_string(bytes.size()) + " bytes)");
        }
    }

    // A scratch directory that stays keeps its mark, so that it is offered
    // back as the run's own.
    std::error_code error;
    if (fs::is_directory(scratch, error)) {
        // Members extracted and not changed are in the archive anyway: a
        // run that could not write its mark (a full disk) risks nothing
        // with them.
        std::map<std::string, const std::string*> oldByKey;
        for (const auto& [stored, bytes] : check.oldMembers) oldByKey[dosKey(stored)] = &bytes;
        const FileMap inside = readTree(scratch);
        // A file counts as a save when it is new or differs from the old member of its name; the
        // launcher's own files never do.
        const bool holdsSaves = std::any_of(inside.begin(), inside.end(), [&](const auto& file) {
            auto old = oldByKey.find(dosKey(file.first));
            return !launchersOwn(file.first) && (old == oldByKey.end() || *old->second != file.second);
        });
        if (holdsSaves && !inside.count(".qlb-scratch")) {
            breaches.push_back("mark: the scratch directory stays with saves and without its mark");
        }
    }

    // Nothing else in the home directory changed.
    const FileMap outside = readOutside(check.home, check.archiveName);
    // The two loops look in both directions, so a renamed file yields two lines: one gone, one
    // appeared.
    for (const auto& [path, bytes] : check.outsideBefore) {
        auto found = outside.find(path);
        if (found == outside.end()) breaches.push_back("outside: " + path + " is gone");
        else if (found->second != bytes) breaches.push_back("outside: " + path + " changed");
    }
    for (const auto& [path, bytes] : outside) {
        if (!check.outsideBefore.count(path)) breaches.push_back("outside: " + path + " appeared");
    }
    return breaches;
}

}  // namespace qlb::test
