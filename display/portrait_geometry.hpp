#pragma once

#include "portrait/records/portrait_record.hpp"
#include "shell/screen/framebuffer.hpp"

namespace vexo {

class ScreenServices;

// Where portrait pixel (column, row), both 1-based, lies on the screen.
namespace PortraitGeometry {

inline constexpr int kZoom = 4;  // a zoom cell is kZoom x kZoom screen pixels

constexpr ScreenPoint previewPixel(int column, int row) { return {40 + column, 49 + row}; }
// Top-left and bottom-right corner of the 4 x 4 zoom cell.
constexpr ScreenPoint zoomCellTopLeft(int column, int row) { return {130 + kZoom * column, 36 + kZoom * row}; }
constexpr ScreenPoint zoomCellBottomRight(int column, int row) { return {133 + kZoom * column, 39 + kZoom * row}; }
constexpr ScreenBox zoomCell(int column, int row) {
    return {zoomCellTopLeft(column, row), zoomCellBottomRight(column, row)};
}

// (41, 50)-(104, 129) and (134, 40)-(389, 359).
inline constexpr ScreenBox kPreview{previewPixel(1, 1), previewPixel(kPortraitColumns, kPortraitRows)};
inline constexpr ScreenBox kZoomArea{zoomCellTopLeft(1, 1), zoomCellBottomRight(kPortraitColumns, kPortraitRows)};

// Filled 7-pixel bars around the zoom area, in drawing order: top, right,
// bottom, left. The left bar starts one pixel further left so that side is
// as thick as the others.
inline constexpr ScreenBox kZoomFrameBars[] = {
    {{128, 33}, {396, 39}},
    {{390, 39}, {396, 366}},
    {{128, 360}, {390, 366}},
    {{127, 33}, {133, 366}},
};

}  // namespace PortraitGeometry

void drawZoomFrame(ScreenServices& services, int colour);

}  // namespace vexo
