// The launcher's case rules: only the ASCII letters change, so that a code
// page 437 letter or a key code of 128 and above stays as it is.
#pragma once

namespace qlb {

constexpr int upcaseLetter(int code) { return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code; }
constexpr int downcaseLetter(int code) { return (code >= 'A' && code <= 'Z') ? code - 'A' + 'a' : code; }

}  // namespace qlb
