#pragma once

namespace vexo {

class ScreenServices;

struct ScreenPoint {
    int x;
    int y;
};

// Where portrait pixel (column, row), both 1-based, lies on the screen.
struct PortraitGeometry {
    static constexpr ScreenPoint previewPixel(int column, int row) { return {40 + column, 49 + row}; }
    // Top-left and bottom-right corner of the 4 x 4 zoom cell.
    static constexpr ScreenPoint zoomCellTopLeft(int column, int row) { return {130 + 4 * column, 36 + 4 * row}; }
    static constexpr ScreenPoint zoomCellBottomRight(int column, int row) { return {133 + 4 * column, 39 + 4 * row}; }

    static constexpr ScreenPoint kZoomAreaTopLeft{134, 40};
    static constexpr ScreenPoint kZoomAreaBottomRight{389, 359};
};

// The four 7-pixel bars around the zoom area: top, right, bottom, left.
void drawZoomFrame(ScreenServices& services, int colour);

}  // namespace vexo
