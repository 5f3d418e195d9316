#pragma once

namespace vexo {

// The text grid laid over the graphics screen: 30 rows of 80 cells of 8 x 16
// pixels, each cell one glyph. Rows and columns count from 1.
inline constexpr int kTextRows = 30;
inline constexpr int kTextColumns = 80;
inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;

}  // namespace vexo
