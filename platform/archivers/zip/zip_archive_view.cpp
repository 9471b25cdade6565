#include "platform/archivers/zip/zip_archive_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/archivers/common/archive_files.h"
#include "platform/archivers/common/little_endian.h"
#include "platform/archivers/zip/zip_format.h"

namespace qlb {

namespace {

// The archive as libzip must see it: `length` bytes of the file from
// `start`, with the end record's directory offset replaced when it needs
// mending.
struct View {
    uint64_t start = 0;
    uint64_t length = 0;
    bool patched = false;
    uint64_t patchAt = 0;  // in view coordinates
    uint8_t patch[4] = {};  // the end record's 32-bit directory offset

    // Reads `bytes` at view offset `at` (inside the view) with the patch applied.
    DosError read(int fd, uint64_t at, std::span<uint8_t> bytes) const {
        if (DosError e = readExactlyAt(fd, start + at, bytes); e != DosError::none) return e;
        if (patched && at < patchAt + sizeof patch && patchAt < at + bytes.size()) {
            for (uint64_t i = std::max(at, patchAt); i < std::min<uint64_t>(at + bytes.size(), patchAt + sizeof patch); ++i) {
                bytes[static_cast<size_t>(i - at)] = patch[i - patchAt];
            }
        }
        return DosError::none;
    }
};

View viewOf(const ZipDirectory& d, uint64_t fileSize) {
    View view;
    view.start = d.prefix_bytes;
    view.length = fileSize - d.prefix_bytes;
    if (d.endRecordNeedsOffset && d.directoryOffset < kZipMasked32) {
        view.patched = true;
        view.patchAt = d.endRecordAt - d.prefix_bytes + kZipEndDirectoryOffsetAt;
        setLe32(view.patch, static_cast<uint32_t>(d.directoryOffset));
    }
    return view;
}

struct ViewSource {
    UniqueFd fd;
    View view;
    uint64_t position = 0;
    zip_error_t error;
};

zip_int64_t viewSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<ViewSource*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            state->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const uint64_t left = state->view.length - std::min(state->position, state->view.length);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, length));
            if (n == 0) return 0;
            DosError e = state->view.read(state->fd.get(), state->position, {static_cast<uint8_t*>(data), n});
            if (e != DosError::none) {
                zip_error_set(&state->error, ZIP_ER_READ, EIO);
                return -1;
            }
            state->position += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_SEEK: {
            zip_int64_t to = zip_source_seek_compute_offset(state->position, state->view.length, data, length,
                                                            &state->error);
            if (to < 0) return -1;
            state->position = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(state->position);
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            if (length < sizeof(*st)) {
                zip_error_set(&state->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            zip_stat_init(st);
            st->size = state->view.length;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&state->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&state->error);
            delete state;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK,
                                                  ZIP_SOURCE_TELL, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                                                  ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

namespace {

// libzip's verdict on an archive it could not open, in PKUNZIP's words.
ArchiveError zipOpenFailure(int code) {
    DosError dosCode = DosError::invalidData;
    if (code == ZIP_ER_NOENT) dosCode = DosError::fileNotFound;
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) dosCode = DosError::accessDenied;
    return archiveError(zipOpenErrorText(code), dosCode);
}

}  // namespace

bool zipNeedsView(const ZipDirectory& directory) {
    return directory.prefix_bytes != 0 || directory.endRecordNeedsOffset;
}

ArchiveResult<OpenedZip> openZipForReading(const std::string& path) {
    auto cannotRead = [] { return archiveError("cannot be read", DosError::accessDenied); };
    OpenedZip opened{{nullptr, ZipDiscard{}}, {}, false, {}};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        return errno == ENOENT ? archiveError("File not found", DosError::fileNotFound) : cannotRead();
    }
    ArchiveResult<ZipDirectory> read = readZipDirectory(fd.get(), static_cast<uint64_t>(st.st_size));
    // A directory read and refused is refused whatever libzip would make of it.
    if (!read.ok() && read.error().code == DosError::accessDenied) return read.error();
    int error = 0;
    if (!read.ok() || !zipNeedsView(*read)) {
        // libzip's own reading, and its verdict where ours found nothing
        // better to say.
        opened.archive.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
        if (!opened.archive) return zipOpenFailure(error);
        opened.directoryRead = read.ok();
        if (read.ok()) {
            opened.directory = std::move(*read);
            opened.file = std::move(fd);
        }
        return opened;
    }
    // libzip reads through the source's descriptor; ours reads members' bytes.
    opened.file = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!opened.file.valid()) return cannotRead();
    auto* state = new ViewSource{std::move(fd), viewOf(*read, static_cast<uint64_t>(st.st_size)), 0, {}};
    zip_error_init(&state->error);
    zip_error_t openError;
    zip_error_init(&openError);
    std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> source(
        zip_source_function_create(viewSourceCallback, state, &openError), zip_source_free);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        zip_error_fini(&openError);
        return cannotRead();
    }
    // The archive takes the source over once it is open.
    opened.archive.reset(zip_open_from_source(source.get(), ZIP_RDONLY, &openError));
    const int openCode = zip_error_code_zip(&openError);
    zip_error_fini(&openError);
    if (!opened.archive) return zipOpenFailure(openCode);
    source.release();
    opened.directory = std::move(*read);
    opened.directoryRead = true;
    return opened;
}

}  // namespace qlb
