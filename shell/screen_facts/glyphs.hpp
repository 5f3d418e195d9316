#pragma once

#include <cstdint>

namespace vexo {

// 8 x 16 glyph of every Latin-1 character, one byte a pixel row, the most
// significant bit leftmost. Control characters are blank.
extern const std::uint8_t kGlyphs[256][16];

}  // namespace vexo
