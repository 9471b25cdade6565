// The names LZH member headers give the static-Huffman LZSS methods that
// the LH5 coder reads (-lh4- to -lh7-) and writes (-lh5-). They differ only
// in the size of their history.
#pragma once

namespace qlb {

inline constexpr char kLzhMethodLh4[] = "-lh4-";
inline constexpr char kLzhMethodLh5[] = "-lh5-";
inline constexpr char kLzhMethodLh6[] = "-lh6-";
inline constexpr char kLzhMethodLh7[] = "-lh7-";

}  // namespace qlb
