#pragma once

#include <string>

#include "display/portrait_geometry.hpp"
#include "portrait/records/pixel_code.hpp"
#include "shell/screen/framebuffer.hpp"
#include "shell/screen_facts/glyphs.hpp"

namespace vexo::testing {

// True when text cell (row, column) shows `character` in `colour` on black.
inline bool cellShows(const Framebuffer& frame, int row, int column, unsigned char character, int colour) {
    const int left = (column - 1) * 8, top = (row - 1) * 16;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool on = (kGlyphs[character][y] & (0x80 >> x)) != 0;
            if (frame.at(left + x, top + y) != (on ? colour : 0)) return false;
        }
    }
    return true;
}

// True when the text starts at (row, column) in `colour`.
inline bool textAt(const Framebuffer& frame, int row, int column, const std::string& text, int colour = 15) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!cellShows(frame, row, column + static_cast<int>(i), static_cast<unsigned char>(text[i]), colour))
            return false;
    }
    return true;
}

// True when every pixel of the box has the colour.
inline bool boxIs(const Framebuffer& frame, int x1, int y1, int x2, int y2, int colour) {
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) {
            if (frame.at(x, y) != colour) return false;
        }
    }
    return true;
}

// True when the one-pixel outline of the box, corners included, has the colour
// (the inside is not looked at).
inline bool outlineIs(const Framebuffer& frame, int x1, int y1, int x2, int y2, int colour) {
    return boxIs(frame, x1, y1, x2, y1, colour) && boxIs(frame, x1, y2, x2, y2, colour) &&
           boxIs(frame, x1, y1, x1, y2, colour) && boxIs(frame, x2, y1, x2, y2, colour);
}

// True when portrait pixel (column, row) shows the colour both in the preview
// and in its zoom cell.
inline bool portraitPixelShows(const Framebuffer& frame, int column, int row, int colour) {
    const ScreenPoint preview = PortraitGeometry::previewPixel(column, row);
    const ScreenPoint a = PortraitGeometry::zoomCellTopLeft(column, row);
    const ScreenPoint b = PortraitGeometry::zoomCellBottomRight(column, row);
    return frame.at(preview.x, preview.y) == colour && boxIs(frame, a.x, a.y, b.x, b.y, colour);
}

// Empty when the preview and the zoom area show every pixel of the record;
// otherwise names the first pixel that does not.
inline std::string portraitMismatch(const Framebuffer& frame, const PortraitRecord& record) {
    for (int row = 1; row <= kPortraitRows; ++row) {
        for (int column = 1; column <= kPortraitColumns; ++column) {
            if (!portraitPixelShows(frame, column, row, pixelAt(record, column, row).screenColour())) {
                return "pixel " + std::to_string(column) + "," + std::to_string(row);
            }
        }
    }
    return {};
}

}  // namespace vexo::testing
