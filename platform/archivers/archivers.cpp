// The four archiver commands: each picks its format, runs the add or the
// extraction every format shares, and says what came of it in its own
// words.
#include "platform/archivers/archivers.h"

#include "platform/archivers/common/archive_pipeline.h"
#include "platform/archivers/lzh/lzh_members.h"
#include "platform/archivers/zip/zip_members.h"

namespace qlb {

namespace {

// What each archiver says of an add besides its per-file lines.
struct AddWords {
    const char* prefix;          // "LHA: "
    const char* nothingToCreate;  // before "NAME not created"
};

int add(const ArchiveFormat& format, const AddWords& words, const std::string& archivePath,
        const std::string& sourceDir, const std::vector<std::string>& fileNames, const ArchiverOutput& say,
        HeldFiles* held) {
    ArchiveResult<AddDone> done = addFiles(format, archivePath, sourceDir, fileNames, say, held);
    if (!done.ok()) {
        say(words.prefix + done.error().text());
        return 1;
    }
    const std::string& shown = done->shown;
    switch (done->outcome) {
        case AddOutcome::nothingToCreate:
            // Nothing to pack is no failure: there is simply no archive yet.
            say(words.prefix + (words.nothingToCreate + shown) + " not created");
            break;
        case AddOutcome::upToDate: say(words.prefix + shown + " is up to date"); break;
        case AddOutcome::written:
            if (!done->previousNotice.empty()) say(words.prefix + done->previousNotice);
            break;
    }
    return 0;
}

int extract(const ArchiveFormat& format, const char* prefix, const std::string& archivePath,
            const std::string& targetDir, const ArchiverOutput& say, HeldFiles* held) {
    const ArchiverOutput archiverSays = [&](std::string_view line) { say(prefix + std::string(line)); };
    ArchiveResult<ExtractOutcome> done = extractAll(format, archivePath, targetDir, say, archiverSays, held);
    if (!done.ok()) {
        archiverSays(done.error().text());
        return 1;
    }
    return *done == ExtractOutcome::whole ? 0 : 1;
}

}  // namespace

int lhaExtract(const std::string& archivePath, const std::string& targetDir, const ArchiverOutput& say,
               HeldFiles* held) {
    return extract(kLzhArchiveFormat, "LHA: ", archivePath, targetDir, say, held);
}

int lhaAdd(const std::string& archivePath, const std::string& sourceDir, const std::vector<std::string>& fileNames,
           const ArchiverOutput& say, HeldFiles* held) {
    return add(kLzhArchiveFormat, {"LHA: ", "no files to add, "}, archivePath, sourceDir, fileNames, say, held);
}

int zipExtract(const std::string& archivePath, const std::string& targetDir, const ArchiverOutput& say,
               HeldFiles* held) {
    return extract(kZipArchiveFormat, "PKUNZIP: ", archivePath, targetDir, say, held);
}

int zipAdd(const std::string& archivePath, const std::string& sourceDir, const std::vector<std::string>& fileNames,
           const ArchiverOutput& say, HeldFiles* held) {
    return add(kZipArchiveFormat, {"PKZIP: ", "Nothing to do! "}, archivePath, sourceDir, fileNames, say, held);
}

}  // namespace qlb
