// What the archiver tests share: running the real archivers (Info-ZIP,
// lhasa, jlha, 7-Zip, bsdtar) as a user would, collecting the stand-ins' output lines, and
// looking at files byte for byte.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archivers/archivers.h"
#include "platform/archivers/common/archive_error.h"
#include "platform/archivers/lzh/lzh_headers.h"
#include "platform/dos/held_files.h"
#include "platform/lzh_test_archives.h"
#include "platform/zip_test_archives.h"
#include "support/test_support.h"

namespace qlb::test {

// The code a result failed with; none for a success.
template <typename T>
DosError codeOf(const ArchiveResult<T>& result) {
    return result.ok() ? DosError::none : result.error().code;
}
// The words of a failed result; empty for a success.
template <typename T>
std::string textOf(const ArchiveResult<T>& result) {
    return result.ok() ? std::string() : result.error().text();
}

// Runs `argv[0]` from PATH in `directory` with its output discarded; its exit
// status, 127 when it cannot be started.
inline int runProgram(const std::vector<std::string>& argv, const std::string& directory) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `action` in a child process whose files may grow to `limit_bytes`
// at most, SIGXFSZ ignored so that a write past it fails with EFBIG. The
// child's exit status is what `action` returns (0..255), -1 if it crashed.
inline int runWithFileSizeLimit(uint64_t limit_bytes, const std::function<int()>& action) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {static_cast<rlim_t>(limit_bytes), static_cast<rlim_t>(limit_bytes)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(200);
        _exit(action());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects what an archiver says.
struct Said {
    std::vector<std::string> lines;
    ArchiverOutput out() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    bool any(std::string_view text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string all() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

// Read through the stream buffer in one call, not byte by byte: the suites
// may be compiled unoptimised, and their archives run to megabytes.
inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    return std::move(bytes).str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline uint32_t crc32Of(const std::string& bytes) {
    return static_cast<uint32_t>(
        ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Deterministic bytes that do not compress (a linear congruential stream).
inline std::string noiseBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Every path below `root`, relative, sorted; links are listed, not followed.
inline std::vector<std::string> treeOf(const std::string& root) {
    std::vector<std::string> paths;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        paths.push_back(std::filesystem::relative(it->path(), root).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The path below `root` that DOS would take for `relative` ('/'-separated):
// each component found regardless of case. Empty when there is none.
inline std::string pathIgnoringCase(const std::string& root, const std::string& relative) {
    std::string found;
    std::string rest = relative;
    for (;;) {
        size_t slash = rest.find('/');
        std::string component = rest.substr(0, slash);
        std::string match;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(root + "/" + found, ignored)) {
            std::string name = entry.path().filename().string();
            if (name.size() == component.size() &&
                std::equal(name.begin(), name.end(), component.begin(),
                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                       std::tolower(static_cast<unsigned char>(b)); })) {
                match = name;
                break;
            }
        }
        if (match.empty()) return {};
        found += (found.empty() ? "" : "/") + match;
        if (slash == std::string::npos) return found;
        rest = rest.substr(slash + 1);
    }
}

// The paths of `treeOf(root)` that are not below `inside` (a path
// relative to root): what an extraction into `inside` must leave alone.
inline std::vector<std::string> treeOutside(const std::string& root, const std::string& inside) {
    std::vector<std::string> outside;
    for (const std::string& path : treeOf(root)) {
        if (path.rfind(inside + "/", 0) != 0) outside.push_back(path);
    }
    return outside;
}

inline struct stat statOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Puts a file's modification time well into the past, so that a rewrite
// would show.
inline void ageFile(const std::string& path) {
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// How extracted files are keyed: by path below the target, or by name alone
// (where one side extracts flat).
enum class FileKeys { paths, names };

// The regular files below `root` by relative path (or name) in upper case
// (DOS names, whatever case a tool gave them), with their bytes.
inline std::map<std::string, std::string> filesBelow(const std::string& root, FileKeys keys = FileKeys::paths) {
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
        std::string key = keys == FileKeys::names ? it->path().filename().string()
                                                  : std::filesystem::relative(it->path(), root).string();
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        files[key] = fileBytes(it->path().string());
    }
    return files;
}

// Another program that reads our archives, run as its users run it: the
// whole archive extracted into `target`, every member's check applied.
struct OutsideReader {
    std::string name;
    std::vector<std::string> (*command)(const std::string& archive, const std::string& target);
};

inline const std::vector<OutsideReader>& lzhReaders() {
    static const std::vector<OutsideReader> readers = {
        {"lhasa", [](const std::string& a, const std::string&) -> std::vector<std::string> { return {"lhasa", "xq", a}; }},
        // jlha passes damaged data in `t`, so only its extraction says anything.
        {"jlha", [](const std::string& a, const std::string&) -> std::vector<std::string> { return {"jlha", "xq", a}; }},
        {"7z", [](const std::string& a, const std::string& t) -> std::vector<std::string> {
             return {"7z", "x", "-y", "-bd", "-o" + t, a};
         }},
        {"bsdtar", [](const std::string& a, const std::string& t) -> std::vector<std::string> {
             return {"bsdtar", "-xf", a, "-C", t};
         }},
    };
    return readers;
}

inline const std::vector<OutsideReader>& zipReaders() {
    static const std::vector<OutsideReader> readers = {
        {"unzip", [](const std::string& a, const std::string& t) -> std::vector<std::string> {
             return {"unzip", "-qq", "-o", a, "-d", t};
         }},
        {"7z", [](const std::string& a, const std::string& t) -> std::vector<std::string> {
             return {"7z", "x", "-y", "-bd", "-o" + t, a};
         }},
        {"bsdtar", [](const std::string& a, const std::string& t) -> std::vector<std::string> {
             return {"bsdtar", "-xf", a, "-C", t};
         }},
    };
    return readers;
}

// The files `reader` extracts from `archive` (see filesBelow); its exit
// status in `status`.
inline std::map<std::string, std::string> extractWith(const OutsideReader& reader, const std::string& archive,
                                                      int& status, FileKeys keys = FileKeys::paths) {
    char pattern[] = "/tmp/qlb-reader-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        status = -1;
        return {};
    }
    const std::string target = made;
    status = runProgram(reader.command(archive, target), target);
    std::map<std::string, std::string> files = filesBelow(target, keys);
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    return files;
}

// Those of `readers` that extract `archive` without complaint: a test
// archive may hold what some of them never read (7-Zip has no level-3 LZH
// headers, libarchive no PKZIP 1.x methods).
inline std::vector<OutsideReader> readersThatRead(const std::vector<OutsideReader>& readers,
                                                  const std::string& archive) {
    std::vector<OutsideReader> able;
    for (const OutsideReader& reader : readers) {
        int status = 0;
        extractWith(reader, archive, status);
        if (status == 0) able.push_back(reader);
    }
    return able;
}

// Every one of `readers` extracts `archive` without complaint to exactly
// `expected` (keys as filesBelow gives them).
inline void expectEveryReaderGives(const std::vector<OutsideReader>& readers, const std::string& archive,
                                   const std::map<std::string, std::string>& expected,
                                   FileKeys keys = FileKeys::paths) {
    for (const OutsideReader& reader : readers) {
        SCOPED_TRACE(reader.name);
        int status = 0;
        const std::map<std::string, std::string> files = extractWith(reader, archive, status, keys);
        EXPECT_EQ(status, 0);
        std::vector<std::string> names, expectedNames;
        for (const auto& entry : files) names.push_back(entry.first);
        for (const auto& entry : expected) expectedNames.push_back(entry.first);
        EXPECT_EQ(names, expectedNames);
        for (const auto& [name, bytes] : expected) {
            const auto found = files.find(name);
            // Compared without printing: a mismatch of kilobytes would flood the log.
            if (found != files.end()) {
                EXPECT_TRUE(found->second == bytes) << name << " differs";
            }
        }
    }
}

inline std::string testdata(const std::string& relative) {
    return std::string(QLB_TESTDATA_DIR) + "/" + relative;
}

inline std::string fixture(const std::string& relative) {
    return std::string(QLB_FIXTURES_DIR) + "/" + relative;
}

// Every regular file below `root` by its path, as extracted (case and
// bytes kept), with its content.
inline std::map<std::string, std::string> filesAsExtracted(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const std::string& path : treeOf(root)) {
        if (std::filesystem::is_regular_file(root + "/" + path)) files[path] = fileBytes(root + "/" + path);
    }
    return files;
}

// Extracted files as the number of folders each lies in and its content:
// how a tool took the stored paths apart, whatever it made of the bytes
// of the names.
inline std::multiset<std::pair<size_t, std::string>> shapeOf(const std::map<std::string, std::string>& files) {
    std::multiset<std::pair<size_t, std::string>> shape;
    for (const auto& [path, bytes] : files) shape.emplace(std::count(path.begin(), path.end(), '/'), bytes);
    return shape;
}

// An archive of names in one character set and what our extraction makes
// of it: path below the target -> content. `reference` extracts the same
// folders and contents.
struct NamesFixture {
    std::string archive;  // below tests/fixtures
    std::map<std::string, std::string> files;
    std::vector<std::string> reference;  // a command, "{archive}" and "{target}" in its words replaced
};

// Runs `command` of a NamesFixture on `archive` into a new folder: the
// files it extracted (see filesAsExtracted), its exit status in `status`.
inline std::map<std::string, std::string> extractWithCommand(std::vector<std::string> command,
                                                             const std::string& archive, int& status) {
    TempDir target;
    for (std::string& word : command) {
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"{archive}", archive},
                                           {"{target}", target.path()}}) {
            if (size_t at = word.find(token); at != std::string::npos) word.replace(at, token.size(), value);
        }
    }
    status = runProgram(command, target.path());
    return filesAsExtracted(target.path());
}

// libarchive reads names in the character set `hdrcharset` names and
// otherwise in the locale's (UTF-8 here): a Shift-JIS name it cannot read so
// stops it with the message "(null)".
inline const std::vector<std::string> kBsdtarShiftJis = {"bsdtar", "--options", "hdrcharset=CP932", "-xf",
                                                         "{archive}", "-C", "{target}"};

// A member as the archive holds it: what a member left alone must keep.
struct Stored {
    std::string name;    // the stored path
    uint64_t size = 0;   // before packing
    std::string bytes;   // LZH: header and data; ZIP: the packed data
    time_t mtime = 0;    // ZIP: the date in its directory (an LZH member's is in its header)
};

// A member of a hand-made archive, stored as it is.
struct Made {
    std::string name;
    std::string content;
    bool folder = false;
};

// A damaged archive to extract: what may come out all the same and what
// must be said.
struct DamageCase {
    std::string what;
    std::string bytes;
    std::vector<std::string> extracted;
    std::string said;
};

// The two archivers behind one typed suite, with what sets their formats
// apart; a suite's own test type may derive from one and add what it needs.
struct LhaArchiver {
    static constexpr const char* kLabel = "lha";
    static int add(const std::string& archive, const std::string& dir, const std::vector<std::string>& files,
                   const ArchiverOutput& say, HeldFiles* held = nullptr) {
        return lhaAdd(archive, dir, files, say, held);
    }
    static int extract(const std::string& archive, const std::string& dir, const ArchiverOutput& say,
                       HeldFiles* held = nullptr) {
        return lhaExtract(archive, dir, say, held);
    }

    static constexpr const char* kArchive = "GAME.LZH";
    static constexpr const char* kMissing = "MISSING.LZH";
    static constexpr const char* kSample = "archive.lzh";  // a hand-made one
    static constexpr const char* kAddWord = "LHA";
    static constexpr const char* kExtractWord = "LHA";
    static constexpr const char* kNotAnArchive = "not an LHA archive";
    static constexpr const char* kCutShort = "damaged";
    static constexpr const char* kCrcError = "CRC error";
    static std::string testArchive(const std::string& relative) { return testdata("lzh/archives/" + relative); }
    // Made by LHA 2.13 for DOS: one member, its name in capitals.
    static constexpr const char* kDosArchive = "lha213/lh5.lzh";
    static constexpr const char* kDosMember = "GPL-2";

    static const std::vector<OutsideReader>& readers() { return lzhReaders(); }
    static std::vector<std::string> check(const std::string& archive) { return {"lhasa", "t", archive}; }

    // Shift-JIS names with a second byte 0x5C ('\'), made by
    // tests/fixtures/lzh/make_fixtures.py; the host names are the stored bytes.
    static std::vector<NamesFixture> shiftJisNames() {
        return {{"lzh/shift-jis.lzh",
                 {{"\x95\\.txt", "hyo, level 0\r\n"},
                  {"\x8f\\/\x97\\.txt", "yo in juu\r\n"},
                  {"\x83\\\x83t\x83g/\x94\\.txt", "no in sofuto\r\n"},
                  {"README.TXT", "plain\r\n"}},
                 kBsdtarShiftJis}};
    }
    // Names that are no Shift-JIS: every '\' separates, as lhasa has it.
    static std::vector<NamesFixture> otherNames() {
        return {{"lzh/cp437.lzh", {{"CAF\x90/MEN\x9a.TXT", "menu in cafe\r\n"}, {"\x90T\x90/A.TXT", "a in ete\r\n"}},
                 {"lhasa", "xqw={target}", "{archive}"}}};
    }
    // The host name of the member a Rezip changes in the first of `shiftJisNames`.
    static constexpr const char* kShiftJisChanged = "\x95\\.txt";
    static std::vector<std::vector<std::string>> shiftJisChecks(const std::string& archive) {
        return {{"lhasa", "t", archive}, {"7z", "t", archive}, {"bsdtar", "--options", "hdrcharset=CP932", "-tf", archive}};
    }
    // Each member's path as its header stores it: the name field of a level
    // 0 or 1 header (and the folder of extended header 0x02), bytes as they are.
    static std::vector<std::string> storedNames(const std::string& archive) {
        const std::string bytes = fileBytes(archive);
        std::vector<std::string> names;
        for (const LzhMember& m : listing(archive).members) {
            const size_t length = static_cast<uint8_t>(bytes[m.offset + 21]);
            names.push_back(m.directory + "|" + bytes.substr(m.offset + 22, length));
        }
        return names;
    }

    static LzhListing listing(const std::string& archive) {
        int fd = ::open(archive.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        LzhListing listing = listLzhMembers(fd, static_cast<uint64_t>(st.st_size));
        ::close(fd);
        return listing;
    }
    static std::vector<Stored> members(const std::string& archive) {
        const std::string bytes = fileBytes(archive);
        std::vector<Stored> stored;
        for (const LzhMember& m : listing(archive).members) {
            stored.push_back({m.storedPath(), m.originalSize, bytes.substr(m.offset, m.end() - m.offset), 0});
        }
        return stored;
    }
    static void make(const std::string& path, const std::vector<Made>& members) {
        std::string bytes;
        for (const Made& m : members) {
            bytes += m.folder ? level0Member(m.name + "\\", "", "-lhd-") : level0Member(m.name, m.content);
        }
        writeBytes(path, bytes + kLzhEnd);
    }
    // "Adding: NAME (-lh5-)", whichever method packed it.
    static bool saysChange(const std::string& line, const std::string& verb, const std::string& name) {
        const std::string start = verb + ": " + name + " (-lh";
        return line.rfind(start, 0) == 0 && line.size() == start.size() + 3 && line.back() == ')';
    }
    // Level 1 headers made on MS-DOS, and the end-of-archive mark.
    static void expectNewArchiveForm(const std::string& archive) {
        const LzhListing list = listing(archive);
        EXPECT_TRUE(list.walk.ok()) << textOf(list.walk);
        for (const LzhMember& m : list.members) {
            EXPECT_EQ(m.level, 1) << m.fileName;
            EXPECT_EQ(m.osId, 'M') << m.fileName;
        }
        EXPECT_EQ(fileBytes(archive).back(), '\0');
    }
    // The damage an LZH archive of two members stored as they are can suffer.
    static std::vector<DamageCase> formatDamage() {
        const std::string a = level0Member("a.txt", "hello");
        const std::string b = level0Member("b.txt", "world");
        return {
            {"garbage where a header should be", a + std::string(40, 'X'), {"a.txt"}, "is damaged"},
            {"cut inside the second header", a + b.substr(0, 10), {"a.txt"}, "is damaged"},
            {"cut inside the last member's data", a + b.substr(0, b.size() - 2), {"a.txt"}, "is damaged"},
            {"an empty file", "", {}, "is damaged"},
            {"a text file", "This is not an archive at all, only words.\r\n", {}, "is damaged"},
        };
    }
};

struct ZipArchiver {
    static constexpr const char* kLabel = "zip";
    static int add(const std::string& archive, const std::string& dir, const std::vector<std::string>& files,
                   const ArchiverOutput& say, HeldFiles* held = nullptr) {
        return zipAdd(archive, dir, files, say, held);
    }
    static int extract(const std::string& archive, const std::string& dir, const ArchiverOutput& say,
                       HeldFiles* held = nullptr) {
        return zipExtract(archive, dir, say, held);
    }

    static constexpr const char* kArchive = "GAME.ZIP";
    static constexpr const char* kMissing = "GONE.ZIP";
    static constexpr const char* kSample = "archive.zip";
    static constexpr const char* kAddWord = "PKZIP";
    static constexpr const char* kExtractWord = "PKUNZIP";
    static constexpr const char* kNotAnArchive = "not a ZIP file";
    static constexpr const char* kCutShort = "not a ZIP file";  // the end record is gone
    static constexpr const char* kCrcError = "CRC error, member damaged";
    static std::string testArchive(const std::string& relative) { return testdata("zip/" + relative); }
    // Made by PKZIP 2.04 for DOS: names in capitals.
    static constexpr const char* kDosArchive = "defacto2-pkzip-dos/PKZ204EN.ZIP";
    static constexpr const char* kDosMember = "TEST.TXT";

    static const std::vector<OutsideReader>& readers() { return zipReaders(); }
    static std::vector<std::string> check(const std::string& archive) { return {"unzip", "-tqq", archive}; }

    // Shift-JIS names with a second byte 0x5C ('\') and no UTF-8 flag, made by
    // tests/fixtures/zip/make_fixtures.py; the host names are what libzip
    // makes of them, as of every name that is not UTF-8 (CP437: 0x95 is
    // "\xc3\xb2"). One name ends in 0x5C and is a file all the same.
    static std::vector<NamesFixture> shiftJisNames() {
        const std::map<std::string, std::string> infoZip = {
            {"\xc3\xb2\\.txt", "hyo\r\n"},
            {"\xc3\xa2\\\xc3\xa2t\xc3\xa2g/\xc3\xb6\\.txt", "no in sofuto\r\n"},
            {"README.TXT", "plain\r\n"}};
        std::map<std::string, std::string> dos = infoZip;
        dos["\xc3\xb2\\"] = "hyo alone\r\n";
        // Info-ZIP's unzip splits a name made on Unix only at '/'.
        return {{"zip/shift-jis-dos.zip", dos, kBsdtarShiftJis},
                {"zip/shift-jis-infozip.zip", infoZip, {"unzip", "-qq", "-o", "{archive}", "-d", "{target}"}}};
    }
    static std::vector<NamesFixture> otherNames() {
        return {{"zip/backslash-separators.zip",
                 {{"CAF\xc3\x89/MEN\xc3\x9c.TXT", "menu in cafe\r\n"}, {"\xe3\x81\x82/A.TXT", "a in a\r\n"}},
                 {"unzip", "-qq", "-o", "{archive}", "-d", "{target}"}}};
    }
    static constexpr const char* kShiftJisChanged = "\xc3\xb2\\.txt";
    static std::vector<std::vector<std::string>> shiftJisChecks(const std::string& archive) {
        return {{"unzip", "-tqq", archive}, {"7z", "t", archive}, {"bsdtar", "--options", "hdrcharset=CP932", "-tf", archive}};
    }
    static std::vector<std::string> storedNames(const std::string& archive) {
        std::vector<std::string> names;
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        if (zip == nullptr) return names;
        for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
            names.push_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
        }
        zip_discard(zip);
        return names;
    }

    static std::vector<Stored> members(const std::string& archive) {
        std::vector<Stored> stored;
        for (const ZipEntry& e : zipEntries(archive)) stored.push_back({e.name, e.size, e.raw, e.mtime});
        return stored;
    }
    static void make(const std::string& path, const std::vector<Made>& members) {
        std::vector<MadeEntry> entries;
        for (const Made& m : members) entries.push_back({m.folder ? m.name + "/" : m.name, m.content});
        makeZip(path, entries);
    }
    // "  Adding: NAME  Deflating": pkzip deflates whatever it packs.
    static bool saysChange(const std::string& line, const std::string& verb, const std::string& name) {
        return line == "  " + verb + ": " + name + "  Deflating";
    }
    // Deflated: a text of one letter packs to almost nothing.
    static void expectNewArchiveForm(const std::string& archive) {
        for (const ZipEntry& e : zipEntries(archive)) {
            if (e.name != "README.TXT") continue;
            EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
            EXPECT_LT(e.raw.size(), 1000u);
        }
    }
    static std::vector<DamageCase> formatDamage() {
        TempDir dir;
        make(dir.file("x.zip"), {{"a.txt", "hello"}, {"b.txt", "world"}});
        const std::string whole = fileBytes(dir.file("x.zip"));
        return {
            {"the central directory cut off", whole.substr(0, whole.size() - 30), {}, "not a ZIP file"},
            {"an empty file", "", {}, "PKUNZIP: archive.zip: "},
            {"a text file", "just some words, no archive", {}, "not a ZIP file"},
        };
    }
};

// Names a typed suite's cases by their type's kLabel.
struct LabelNames {
    template <typename T>
    static std::string GetName(int) {
        return T::kLabel;
    }
};

// An add's test: files put into `src`, packed into the archive beside it.
template <typename Build>
class AddFixture : public ::testing::Test {
protected:
    AddFixture() { std::filesystem::create_directory(root_.file("src")); }

    std::string archive() const { return root_.file(Build::kArchive); }
    std::string source(const std::string& name) const { return root_.file("src/" + name); }
    void put(const std::string& name, const std::string& bytes) const { writeBytes(source(name), bytes); }
    int add(const std::vector<std::string>& names) {
        said_ = Said();
        return Build::add(archive(), root_.file("src"), names, said_.out());
    }
    std::vector<Stored> members() const { return Build::members(archive()); }

    // Starts from a copy of one of the test archives; `readers_` become
    // those that read it.
    void useTestArchive(const std::string& relative) {
        std::filesystem::copy_file(Build::testArchive(relative), archive(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(archive(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        readers_ = readersThatRead(Build::readers(), archive());
    }

    // Extracted with our own reader: path below the target, as extracted
    // (case included) -> content.
    std::map<std::string, std::string> extracted() const {
        TempDir out;
        Said said;
        EXPECT_EQ(Build::extract(archive(), out.path(), said.out()), 0) << said.all();
        std::map<std::string, std::string> files;
        for (const std::string& path : treeOf(out.path())) {
            if (std::filesystem::is_regular_file(out.file(path))) files[path] = fileBytes(out.file(path));
        }
        return files;
    }
    std::string extractedFile(const std::string& path) const {
        const std::map<std::string, std::string> files = extracted();
        const auto found = files.find(path);
        return found == files.end() ? "(missing)" : found->second;
    }

    // The archive passes its own tool's test, and every other tool extracts
    // what our own reader does.
    void expectOtherToolsAgree() const {
        EXPECT_EQ(runProgram(Build::check(archive()), root_.path()), 0);
        TempDir out;
        Said said;
        EXPECT_EQ(Build::extract(archive(), out.path(), said.out()), 0) << said.all();
        expectEveryReaderGives(readers_, archive(), filesBelow(out.path()));
    }
    // Nothing beside the archive and the files packed: no work file stayed.
    // The archive, the sources and perhaps the archive's previous generation:
    // no work file beside it, none staged in .qlb-previous/.
    void expectNothingLeftBehind() const {
        std::vector<std::string> names = root_.list();
        std::erase(names, ".qlb-previous");
        EXPECT_EQ(names, (std::vector<std::string>{Build::kArchive, "src"}));
        for (const std::string& kept : root_.list(".qlb-previous")) EXPECT_EQ(kept, Build::kArchive);
    }
    void expectSaidChanges(const std::string& verb, const std::vector<std::string>& names) const {
        ASSERT_EQ(said_.lines.size(), names.size()) << said_.all();
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(Build::saysChange(said_.lines[i], verb, names[i])) << said_.lines[i];
        }
    }

    TempDir root_;
    Said said_;
    std::vector<OutsideReader> readers_ = Build::readers();
};

}  // namespace qlb::test

