// What went wrong in an archiver, carried the same way by everything that
// can fail: the DOS error it comes to (what a caller tests) and the words
// that say it, as the command then shows them after its own prefix.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/dos/descriptors.h"
#include "platform/dos/dos_result.h"

namespace qlb {

struct ArchiveError {
    DosError code = DosError::invalidData;
    std::string detail;  // empty: the code's own description

    std::string text() const { return detail.empty() ? describeDosError(code) : detail; }
};

// A failure of the host's own: "Disk full", "Access denied".
inline ArchiveError archiveError(DosError code) { return {code, {}}; }
// A failure in the archive's or the member's content, said in words.
inline ArchiveError archiveError(std::string detail, DosError code = DosError::invalidData) {
    return {code, std::move(detail)};
}

// A value, or the error that stood in its way.
template <typename T = void>
class [[nodiscard]] ArchiveResult {
public:
    ArchiveResult(T value) : value_(std::move(value)) {}             // NOLINT: a value is a success
    ArchiveResult(ArchiveError error) : error_(std::move(error)) {}  // NOLINT: an error a failure

    bool ok() const { return !error_; }
    const ArchiveError& error() const { return *error_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }

private:
    std::optional<T> value_;
    std::optional<ArchiveError> error_;
};

template <>
class [[nodiscard]] ArchiveResult<void> {
public:
    ArchiveResult() = default;
    ArchiveResult(ArchiveError error) : error_(std::move(error)) {}  // NOLINT: an error is a failure

    bool ok() const { return !error_; }
    const ArchiveError& error() const { return *error_; }

private:
    std::optional<ArchiveError> error_;
};

using ArchiveStatus = ArchiveResult<void>;

// A DOS layer failure as an archive status: none is a success.
inline ArchiveStatus archiveStatus(DosError e) {
    if (e == DosError::none) return {};
    return archiveError(e);
}

}  // namespace qlb
