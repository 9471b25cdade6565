// What a DOS service returns: a DOS error code, and with it a value when
// the service has one to give.
#pragma once

namespace qlb {

// DOS error codes, as INT 21h reports them.
enum class DosError : int {
    none = 0,
    fileNotFound = 2,
    pathNotFound = 3,
    accessDenied = 5,
    invalidData = 13,
    invalidDrive = 15,
    noMoreFiles = 18,
    writeFault = 29,
    diskFull = 39,
    fileExists = 80,
};

template <typename T>
struct DosResult {
    T value{};
    DosError error = DosError::none;
    bool ok() const { return error == DosError::none; }
};

// A failed result of whatever type the caller returns, its value empty:
// `return dosFailure(DosError::accessDenied);`.
struct DosFailure {
    DosError error;
    template <typename T>
    operator DosResult<T>() const {
        return {T{}, error};
    }
};
inline DosFailure dosFailure(DosError error) { return {error}; }

}  // namespace qlb
