// An LZH archive as the stand-in for `lha` meets it: the header walker that
// an update relies on, the member reader with its decoders, and `lha e`.
// The walker's members lie inside the file, in order, and each reads the
// same on its own; no decoder hands over more than the header declares; an
// extraction makes nothing outside its target and says why it fails.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_checks.h"
#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/lzh/lzh_archive_reader.h"
#include "platform/archivers/lzh/lzh_headers.h"

namespace {

const qlb::fuzz::ScratchDirectory& scratch() {
    static const qlb::fuzz::ScratchDirectory directory;
    return directory;
}

void checkWalker(const std::string& path, uint64_t size) {
    qlb::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    QLB_FUZZ_REQUIRE(fd.valid(), "the archive opens");
    const qlb::LzhListing listing = qlb::listLzhMembers(fd.get(), size);
    uint64_t previousEnd = 0;
    for (const qlb::LzhMember& m : listing.members) {
        QLB_FUZZ_REQUIRE(m.offset >= previousEnd && m.headerSize > 0, "members follow one another");
        QLB_FUZZ_REQUIRE(m.end() <= size && m.end() > m.offset, "a member lies inside the file");
        previousEnd = m.end();
        const std::optional<qlb::LzhMember> alone = qlb::readLzhMemberAt(fd.get(), size, m.offset);
        QLB_FUZZ_REQUIRE(alone && alone->headerSize == m.headerSize && alone->compressedSize == m.compressedSize &&
                             alone->originalSize == m.originalSize && alone->method == m.method &&
                             alone->crc == m.crc && alone->storedPath() == m.storedPath(),
                         "a member reads the same on its own");
    }
}

void checkReader(const std::string& path) {
    qlb::ArchiveResult<std::unique_ptr<qlb::LzhArchiveReader>> opened = qlb::LzhArchiveReader::open(path);
    if (!opened.ok()) return;
    qlb::LzhArchiveReader& reader = **opened;
    while (std::optional<qlb::LzhEntry> entry = reader.next()) {
        if (entry->isDirectory || entry->isLink || entry->isDevice || entry->sizeMisread) continue;
        uint64_t handed = 0;
        // Less is possible: a Macintosh member's MacBinary header is counted
        // in the size but not handed over.
        static_cast<void>(reader.decode([&](std::span<const uint8_t> bytes) {
            handed += bytes.size();
            QLB_FUZZ_REQUIRE(handed <= entry->length, "never more than the declared size");
            return qlb::ArchiveStatus();
        }));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = "A.LZH";
    scratch().write(archive, {data, size});
    const std::string path = scratch().file(archive);
    checkWalker(path, size);
    checkReader(path);

    const std::string target = scratch().freshDirectory("out");
    size_t lines = 0;
    const int status = qlb::lhaExtract(path, target, [&](std::string_view) { ++lines; });
    qlb::fuzz::requireContained(scratch(), archive, target);
    if (status != 0) QLB_FUZZ_REQUIRE(lines > 0, "a failure says why");
    return 0;
}
