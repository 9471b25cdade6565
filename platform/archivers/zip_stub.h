// Bytes kept in front of a ZIP archive (a self-extractor's stub) through a
// rewrite: libzip writes the new archive from offset 0, and the stub is put
// back in front of it with every offset moved past it, as Info-ZIP's
// zip -A leaves a self-extracting archive, so that every reader finds the
// members without searching.
#pragma once

#include <cstdint>
#include <string>

namespace qlb {

// Writes `stub_bytes` bytes from the start of `stubFrom`, then the archive at
// `archivePath` with its offsets moved by as much, to `fd`. Returns the
// problem, empty on success.
std::string writeZipWithStub(const std::string& stubFrom, uint64_t stub_bytes, const std::string& archivePath,
                             int fd);

}  // namespace qlb
