#include "maintenance/archive_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "maintenance/prompts.h"

namespace qlb {

namespace {

// In order of preference: an archive's first ".EXE" name wins wherever it
// lies; without one, the first ".COM" name, then the first ".BAT" name.
constexpr std::string_view kPatterns[] = {".EXE", ".COM", ".BAT"};
constexpr size_t kPatternCount = std::size(kPatterns);
constexpr size_t kPatternBytes = 4;
constexpr size_t kMaxRun = 8;
// Nine bytes behind a match tell a run of 8 from a longer one, and hold the
// last separator of a longer run whenever its tail can be a name.
constexpr size_t kLookBehind = kMaxRun + 1;
constexpr size_t kMinBuffer = 4 * (kLookBehind + kPatternBytes);
constexpr int kScanRow = 22;

bool printable(unsigned char byte) { return byte >= 32 && byte <= 126; }
bool separator(unsigned char byte) { return byte == '\\' || byte == '/'; }
// The name becomes a command line at launch: a blank, a drive, a wildcard or
// any other character DOS refuses in a file name would let an archive's
// bytes choose another command or another directory.
bool refusedInName(unsigned char byte) {
    return std::string_view(" \"*+,:;<=>?[]^|").find(static_cast<char>(byte)) != std::string_view::npos;
}

// The name's run in front of the match at buffer[dot], or npos when the
// match gives none. `fileStart` tells whether buffer[0] is the file's first
// byte; otherwise at least kLookBehind bytes before `dot` are held.
size_t runStart(const unsigned char* buffer, size_t dot, bool fileStart) {
    size_t start = dot;
    while (start > 0 && dot - start < kLookBehind && printable(buffer[start - 1])) --start;
    const bool bounded = start == 0 ? fileStart : !printable(buffer[start - 1]);
    const bool whole = dot - start <= kMaxRun && bounded;
    // A member stored with its directory (SUBDIR\GAME) gives the name after
    // the last separator, which is what extraction without paths makes.
    size_t name = whole ? start : std::string_view::npos;
    for (size_t k = dot; k > start; --k) {
        if (separator(buffer[k - 1])) {
            name = k;
            break;
        }
    }
    if (name == std::string_view::npos) return name;
    if (name == dot && start != dot) return std::string_view::npos;  // a separator, then nothing
    for (size_t i = name; i < dot; ++i) {
        if (refusedInName(buffer[i])) return std::string_view::npos;
    }
    return name;
}

}  // namespace

ProgramScan scanForProgram(ByteFile& file, size_t buffer_bytes) {
    const size_t capacity = std::max(buffer_bytes, kMinBuffer);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);
    unsigned char* const data = buffer.get();
    size_t held = 0;       // bytes in the buffer
    size_t next = 0;       // the first byte not examined yet
    bool fileStart = true;  // data[0] is the file's first byte
    bool ended = false;

    // The first name of each fallback kind, kept until the end shows that
    // the archive holds no ".EXE" name.
    std::string fallbacks[kPatternCount];

    auto bestFallback = [&]() -> ProgramScan {
        for (size_t k = 1; k < kPatternCount; ++k) {
            if (!fallbacks[k].empty()) return {ProgramScan::found, std::move(fallbacks[k])};
        }
        return {};
    };

    for (;;) {
        const void* hit = next < held ? std::memchr(data + next, '.', held - next) : nullptr;
        if (hit != nullptr) {
            const size_t dot = static_cast<const unsigned char*>(hit) - data;
            if (held - dot >= kPatternBytes) {
                for (size_t k = 0; k < kPatternCount; ++k) {
                    if (std::memcmp(data + dot, kPatterns[k].data(), kPatternBytes) != 0) continue;
                    if (k > 0 && !fallbacks[k].empty()) break;
                    const size_t start = runStart(data, dot, fileStart);
                    if (start == std::string_view::npos) break;
                    std::string name(reinterpret_cast<const char*>(data + start), dot + kPatternBytes - start);
                    if (k == 0) return {ProgramScan::found, std::move(name)};
                    fallbacks[k] = std::move(name);
                    break;
                }
                next = dot + 1;
                continue;
            }
            // A '.' too close to the end of what is held: at the end of the
            // file it is no match, and neither is any '.' after it.
            if (ended) return bestFallback();
            next = dot;
        } else {
            if (ended) return bestFallback();
            next = held;
        }

        // Keep what a later match may need behind it, and read on.
        const size_t keep = next > kLookBehind ? next - kLookBehind : 0;
        if (keep > 0) {
            std::memmove(data, data + keep, held - keep);
            held -= keep;
            next -= keep;
            fileStart = false;
        }
        while (held < capacity) {
            const long count = file.read(data + held, capacity - held);
            if (count < 0) return {ProgramScan::readError, {}};
            if (count == 0) {
                ended = true;
                break;
            }
            held += static_cast<size_t>(count);
        }
    }
}

int16_t findProgramInArchive(LauncherState& s) {
    Console& c = s.console();
    if (s.nameInput.find('.') == std::string_view::npos) s.nameInput.append(s.profile->archiveExtension);
    ProgramScan scan;
    {
        DosResult<ByteFile> archive = ByteFile::open(s.pc->dos, s.nameInput.view());
        if (!archive.ok()) return 0;
        moveCursor(c, 37, kScanRow);
        writeText(c, "SEARCHING...");
        // The user looks at the notice while a large archive is read.
        refreshDisplay(c);
        scan = scanForProgram(archive.value);
    }  // the archive is closed here
    clearRow(s, kScanRow);
    if (scan.outcome != ProgramScan::found) return 1;
    s.entries[s.editIndex].programName.assign(scan.name);
    return 2;
}

}  // namespace qlb
