// Generated inputs for the compression tests: text, random bytes and the
// mixed contents of data files, the same on every run. Compiled with the
// support files, optimised, however the suites themselves are compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlb::test {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t size, uint32_t seed);

// English-like text: words of a small vocabulary, skewed toward the first
// ones, in CR LF lines.
Bytes text(size_t size, uint32_t seed = 7);

// Stretches of text, zeros, random bytes and a repeated record, as in an
// executable or a data file.
Bytes mixed(size_t size, uint32_t seed = 11);

// `record` repeated until `size`: every copy is exactly one record back.
Bytes repeated(const Bytes& record, size_t size);

}  // namespace qlb::test
