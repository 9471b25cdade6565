#include "maintenance/archive_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "maintenance/prompts.h"
#include "platform/archivers/archive_contents.h"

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

// Bit k: kPatterns[k] is still looked for.
using PatternSet = unsigned;

// The wide searches: the first position in [at, last] where a wanted
// pattern stands whole, or where the narrow search is to go on. They stop
// only where a whole pattern stands: '.' is common in text and in some packed
// data, so stopping at each one costs more than the read. They look at most
// 3 bytes past `last`.
#if defined(__x86_64__)
// The patterns' first letters differ in their low four bits, so that nibble
// of the byte after a '.' names the one pattern that can stand there. Three
// tables indexed by it hold that pattern's letters: a position matches when
// its bytes after the '.' equal the table entries picked by the first of
// them. A byte with no wanted pattern behind its nibble meets 0xFF, which no
// byte that reaches the table (below 0x80) equals; a byte of 0x80 or more
// picks 0, which it does not equal either.
constexpr bool firstLettersApart() {
    for (size_t j = 0; j < kPatternCount; ++j) {
        for (size_t k = 0; k < j; ++k) {
            if ((kPatterns[j][1] & 0x0F) == (kPatterns[k][1] & 0x0F)) return false;
        }
        if (static_cast<unsigned char>(kPatterns[j][1]) >= 0x80) return false;
    }
    return true;
}
static_assert(firstLettersApart());

struct LetterTables {
    alignas(16) unsigned char letters[3][16];
};

LetterTables letterTables(PatternSet wanted) {
    LetterTables t;
    std::memset(t.letters, 0xFF, sizeof t.letters);
    for (size_t k = 0; k < kPatternCount; ++k) {
        if ((wanted & (1u << k)) == 0) continue;
        const size_t nibble = static_cast<unsigned char>(kPatterns[k][1]) & 0x0F;
        for (size_t i = 0; i < 3; ++i) t.letters[i][nibble] = static_cast<unsigned char>(kPatterns[k][i + 1]);
    }
    return t;
}

// 32 positions from p whose letters after the '.' (the first and the last)
// may belong to one wanted pattern: two loads and four operations. Text full
// of '.' and of a pattern's first letters still rarely has the last letter
// that goes with them.
__attribute__((target("avx2"))) inline __m256i candidatesAvx2(const unsigned char* p, __m256i first,
                                                               __m256i third) {
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(first, b1), b1),
                            _mm256_cmpeq_epi8(_mm256_shuffle_epi8(third, b1), b3));
}

// The movemask of the candidates at p that have the '.' and the middle letter as well.
__attribute__((target("avx2"))) inline uint32_t matchesAvx2(const unsigned char* p, __m256i candidates, __m256i dot,
                                                             __m256i second) {
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    __m256i hits = _mm256_and_si256(candidates, _mm256_cmpeq_epi8(b0, dot));
    hits = _mm256_and_si256(hits, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(second, b1), b2));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

__attribute__((target("avx2"))) size_t findPatternAvx2(const unsigned char* data, size_t at, size_t last,
                                                       PatternSet wanted) {
    const LetterTables t = letterTables(wanted);
    // The shuffle looks up each 16-byte half on its own: both halves get the tables.
    const __m256i first = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.letters[0])));
    const __m256i second = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.letters[1])));
    const __m256i third = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.letters[2])));
    const __m256i dot = _mm256_set1_epi8('.');
    // Two blocks a step, one test for both: candidates are rare.
    for (; at + 64 <= last + 1; at += 64) {
        const __m256i low = candidatesAvx2(data + at, first, third);
        const __m256i high = candidatesAvx2(data + at + 32, first, third);
        if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) == 0) continue;
        const uint64_t mask = matchesAvx2(data + at, low, dot, second) |
                              uint64_t{matchesAvx2(data + at + 32, high, dot, second)} << 32;
        if (mask != 0) return at + static_cast<size_t>(__builtin_ctzll(mask));
    }
    for (; at + 32 <= last + 1; at += 32) {
        const uint32_t mask = matchesAvx2(data + at, candidatesAvx2(data + at, first, third), dot, second);
        if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    }
    return at;
}
#endif

#if defined(__SSE2__)
size_t findPatternSse2(const unsigned char* data, size_t at, size_t last, PatternSet wanted) {
    const __m128i dot = _mm_set1_epi8('.');
    for (; at + 16 <= last + 1; at += 16) {
        const unsigned char* p = data + at;
        const __m128i dots = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), dot);
        if (_mm_movemask_epi8(dots) == 0) continue;
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
        __m128i any = _mm_setzero_si128();
        for (size_t k = 0; k < kPatternCount; ++k) {
            if ((wanted & (1u << k)) == 0) continue;
            const std::string_view pattern = kPatterns[k];
            __m128i hits = _mm_cmpeq_epi8(b1, _mm_set1_epi8(pattern[1]));
            hits = _mm_and_si128(hits, _mm_cmpeq_epi8(b2, _mm_set1_epi8(pattern[2])));
            hits = _mm_and_si128(hits, _mm_cmpeq_epi8(b3, _mm_set1_epi8(pattern[3])));
            any = _mm_or_si128(any, hits);
        }
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(dots, any)));
        if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    }
    return at;
}
#endif

// The wide search of this machine.
size_t findPatternWide(const unsigned char* data, size_t at, size_t last, PatternSet wanted) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return findPatternAvx2(data, at, last, wanted);
#endif
#if defined(__SSE2__)
    return findPatternSse2(data, at, last, wanted);
#else
    (void)data, (void)last, (void)wanted;
    return at;
#endif
}

// The pattern of `wanted` at data[at], or kPatternCount.
size_t patternAt(const unsigned char* data, size_t at, PatternSet wanted) {
    for (size_t k = 0; k < kPatternCount; ++k) {
        if ((wanted & (1u << k)) && std::memcmp(data + at, kPatterns[k].data(), kPatternBytes) == 0) return k;
    }
    return kPatternCount;
}

// The first position in [from, held - 4] where a wanted pattern stands, or npos.
size_t findPattern(const unsigned char* data, size_t from, size_t held, PatternSet wanted) {
    if (held < kPatternBytes) return std::string_view::npos;
    const size_t last = held - kPatternBytes;  // the last position a match fits
    for (size_t at = findPatternWide(data, from, last, wanted); at <= last; ++at) {
        const void* hit = std::memchr(data + at, '.', last + 1 - at);
        if (hit == nullptr) break;
        at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
        if (patternAt(data, at, wanted) != kPatternCount) return at;
    }
    return std::string_view::npos;
}

// Without a DOS program name, a host program the archive holds: the first
// one that extraction puts beside the others, where the launch runs it.
ProgramScan firstHostProgram(const DosLayer& dos, std::string_view archive) {
    DosResult<std::vector<HostProgramMember>> programs = archiveHostPrograms(dos, archive);
    if (!programs.ok()) return {};
    for (const HostProgramMember& program : programs.value) {
        if (!program.inFolder) return {ProgramScan::found, program.dosName};
    }
    return {};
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

    PatternSet wanted = (1u << kPatternCount) - 1;
    for (;;) {
        const size_t dot = findPattern(data, next, held, wanted);
        if (dot != std::string_view::npos) {
            const size_t k = patternAt(data, dot, wanted);
            const size_t start = runStart(data, dot, fileStart);
            if (start != std::string_view::npos) {
                std::string name(reinterpret_cast<const char*>(data + start), dot + kPatternBytes - start);
                if (k == 0) return {ProgramScan::found, std::move(name)};
                // Only the first name of a fallback kind counts.
                fallbacks[k] = std::move(name);
                wanted &= ~(1u << k);
            }
            next = dot + 1;
            continue;
        }
        // No match in what is held: at the end of the file there is none;
        // otherwise the last few bytes may begin one.
        if (ended) return bestFallback();
        next = std::max(next, held >= kPatternBytes - 1 ? held - (kPatternBytes - 1) : 0);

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

ArchiveScanResult findProgramInArchive(LauncherState& s) {
    Console& c = s.console();
    if (s.nameInput.find('.') == std::string_view::npos) s.nameInput.append(s.profile->archiveExtension);
    ProgramScan scan;
    {
        DosResult<ByteFile> archive = ByteFile::open(s.pc->dos, s.nameInput.view());
        if (!archive.ok()) return ArchiveScanResult::cannotOpen;
        moveCursor(c, 37, kScanRow);
        writeText(c, "SEARCHING...");
        // The user looks at the notice while a large archive is read.
        refreshDisplay(c);
        scan = scanForProgram(archive.value);
    }  // the archive is closed here
    if (scan.outcome == ProgramScan::notFound) scan = firstHostProgram(s.pc->dos, s.nameInput.view());
    clearRow(s, kScanRow);
    if (scan.outcome != ProgramScan::found) return ArchiveScanResult::notFound;
    s.entries[s.editIndex].programName.assign(scan.name);
    return ArchiveScanResult::found;
}

}  // namespace qlb
