// Host file access for the archiver stand-ins: the plain files an add
// command packs, and the files an extraction creates. Nothing here follows a
// symbolic link: a link planted in the source or target directory is
// reported, never used.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archivers/common/archive_error.h"
#include "platform/dos/descriptors.h"
#include "platform/dos/dos_layer.h"
#include "platform/dos/held_files.h"
#include "platform/dos/host_directory.h"

namespace qlb {

// A plain file opened for reading, as an add command takes it.
struct SourceFile {
    UniqueFd fd;
    uint64_t size_bytes = 0;
    time_t mtime = 0;
    dev_t device = 0;
    ino_t inode = 0;
    FileStamp stamp;  // as it was opened
};

// Opens `name` inside the directory `dirFd` without following a link.
// A link, directory, device or pipe is no plain file: nothing, and no
// error. A name of the form "FOLDER/.../NAME" is a file of a folder below
// `dirFd`; a folder on the way that is a link or no folder gives nothing
// too. Fails with the DOS error of the open.
ArchiveResult<std::optional<SourceFile>> openSourceFile(int dirFd, const std::string& name);

// The folder `folders` ('/'-separated, relative) below `dirFd`, every
// component opened without following a link: error accessDenied for a link
// or a file on the way, pathNotFound for a folder that is missing.
ArchiveResult<UniqueFd> openFolderBelow(int dirFd, std::string_view folders);

// Opens a directory given by host path.
ArchiveResult<UniqueFd> openDirectory(const std::string& path);

// The file an extraction writes `name` into, inside `dirFd`: created when
// missing, truncated when it is a plain file. An existing link, directory or
// device of that name is left alone: nothing, and no error. Fails with the
// DOS error of the open (diskFull, accessDenied).
struct CreatedMember {
    UniqueFd fd;
};
ArchiveResult<std::optional<CreatedMember>> createMemberFile(int dirFd, const std::string& name);

}  // namespace qlb
