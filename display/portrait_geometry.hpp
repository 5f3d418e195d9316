#pragma once

namespace vexo {

class ScreenServices;

struct ScreenPoint {
    int x;
    int y;
};

struct ScreenBox {
    ScreenPoint topLeft;
    ScreenPoint bottomRight;
};

// Where portrait pixel (column, row), both 1-based, lies on the screen.
struct PortraitGeometry {
    static constexpr ScreenPoint previewPixel(int column, int row) { return {40 + column, 49 + row}; }
    // Top-left and bottom-right corner of the 4 x 4 zoom cell.
    static constexpr ScreenPoint zoomCellTopLeft(int column, int row) { return {130 + 4 * column, 36 + 4 * row}; }
    static constexpr ScreenPoint zoomCellBottomRight(int column, int row) { return {133 + 4 * column, 39 + 4 * row}; }

    static constexpr ScreenPoint kPreviewTopLeft{41, 50};
    static constexpr ScreenPoint kPreviewBottomRight{104, 129};
    static constexpr ScreenPoint kZoomAreaTopLeft{134, 40};
    static constexpr ScreenPoint kZoomAreaBottomRight{389, 359};

    // Filled 7-pixel bars around the zoom area, in drawing order: top, right,
    // bottom, left. The left bar starts one pixel further left so that side is
    // as thick as the others.
    static constexpr ScreenBox kZoomFrameBars[] = {
        {{128, 33}, {396, 39}},
        {{390, 39}, {396, 366}},
        {{128, 360}, {390, 366}},
        {{127, 33}, {133, 366}},
    };
};

void drawZoomFrame(ScreenServices& services, int colour);

}  // namespace vexo
