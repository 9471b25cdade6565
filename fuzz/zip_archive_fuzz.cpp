// A ZIP archive as the stand-in for `pkunzip` meets it: the central
// directory reader (the fields libzip does not report) and the extraction,
// which reaches the PKZIP 1.x decoders through real archives. Every entry
// the reader reports lies inside the file; an extraction makes nothing
// outside its target and says why it fails.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_checks.h"
#include "platform/archivers/archivers.h"
#include "platform/archivers/zip/zip_central_directory.h"

namespace {

constexpr size_t kEntryBytes = 46;  // the fixed part of a central directory entry

const qlb::fuzz::ScratchDirectory& scratch() {
    static const qlb::fuzz::ScratchDirectory directory;
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = "A.ZIP";
    scratch().write(archive, {data, size});
    const std::string path = scratch().file(archive);

    const qlb::ArchiveResult<std::vector<qlb::ZipCentralEntry>> entries = qlb::readZipCentralDirectory(path);
    // A refused directory has no entries to report: the result holds none.
    if (entries.ok()) {
        QLB_FUZZ_REQUIRE(entries->size() <= size / kEntryBytes, "every entry lies inside the file");
    }

    const std::string target = scratch().freshDirectory("out");
    size_t lines = 0;
    const int status = qlb::zipExtract(path, target, [&](std::string_view) { ++lines; });
    qlb::fuzz::requireContained(scratch(), archive, target);
    if (status != 0) QLB_FUZZ_REQUIRE(lines > 0, "a failure says why");
    return 0;
}
