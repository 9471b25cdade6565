#include "maintenance/archive_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "maintenance/prompts.h"

namespace qlb {

namespace {

constexpr std::string_view kPattern = ".EXE";
constexpr size_t kMaxRun = 8;
// Nine bytes behind a match tell a run of 8 from a longer one, and hold the
// last separator of a longer run whenever its tail can be a name.
constexpr size_t kLookBehind = kMaxRun + 1;
constexpr size_t kMinBuffer = 4 * (kLookBehind + kPattern.size());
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

// The wide searches: the first position in [at, last] where the whole
// pattern stands, or npos. Every position is compared with the whole pattern
// at once: '.' is common in text and in some packed data, so stopping at each
// one costs more than the read. They look at most 3 bytes past `last`.
#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t findPatternAvx2(const unsigned char* data, size_t at, size_t last) {
    const __m256i dot = _mm256_set1_epi8('.');
    const __m256i e = _mm256_set1_epi8('E');
    const __m256i x = _mm256_set1_epi8('X');
    for (; at + 32 <= last + 1; at += 32) {
        const unsigned char* p = data + at;
        __m256i hits = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), dot),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)), x));
        if (_mm256_testz_si256(hits, hits)) continue;
        hits = _mm256_and_si256(hits, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), e));
        hits = _mm256_and_si256(hits, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3)), e));
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(hits));
        if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    }
    return at;  // where the narrow search goes on
}
#endif

#if defined(__SSE2__)
size_t findPatternSse2(const unsigned char* data, size_t at, size_t last) {
    const __m128i dot = _mm_set1_epi8('.');
    const __m128i e = _mm_set1_epi8('E');
    const __m128i x = _mm_set1_epi8('X');
    for (; at + 16 <= last + 1; at += 16) {
        const unsigned char* p = data + at;
        __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), dot),
                                     _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)), x));
        if (_mm_movemask_epi8(hits) == 0) continue;
        hits = _mm_and_si128(hits, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), e));
        hits = _mm_and_si128(hits, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)), e));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    }
    return at;
}
#endif

// The wide search of this machine; it returns where the narrow one goes on
// when it finds nothing, so a position it returns is checked once more.
size_t findPatternWide(const unsigned char* data, size_t at, size_t last) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return findPatternAvx2(data, at, last);
#endif
#if defined(__SSE2__)
    return findPatternSse2(data, at, last);
#else
    return at;
#endif
}

// The first position in [from, held - 4] where the whole pattern stands, or npos.
size_t findPattern(const unsigned char* data, size_t from, size_t held) {
    if (held < kPattern.size()) return std::string_view::npos;
    const size_t last = held - kPattern.size();  // the last position a match fits
    for (size_t at = findPatternWide(data, from, last); at <= last; ++at) {
        const void* hit = std::memchr(data + at, '.', last + 1 - at);
        if (hit == nullptr) break;
        at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
        if (std::memcmp(data + at, kPattern.data(), kPattern.size()) == 0) return at;
    }
    return std::string_view::npos;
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

    for (;;) {
        const size_t dot = findPattern(data, next, held);
        if (dot != std::string_view::npos) {
            const size_t start = runStart(data, dot, fileStart);
            if (start != std::string_view::npos) {
                ProgramScan result{ProgramScan::found, {}};
                result.name.assign(reinterpret_cast<const char*>(data + start), dot + kPattern.size() - start);
                return result;
            }
            next = dot + 1;
            continue;
        }
        // No match in what is held: at the end of the file there is none;
        // otherwise the last few bytes may begin one.
        if (ended) return {};
        next = std::max(next, held >= kPattern.size() - 1 ? held - (kPattern.size() - 1) : 0);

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
