/*
 * Copies a row's character bytes, stopping at column 80, so the text may be shorter than asked.
 */
#include "platform/pc/screen_buffer.h"

namespace qlb {

std::string ScreenBuffer::rowText(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length && c <= kScreenColumns; ++c) {
        text.push_back(static_cast<char>(at(c, row).character));
    }
    return text;
}

}  // namespace qlb
