#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "portrait/records/portrait_record.hpp"

namespace vexo {

inline constexpr int kPaintWidth = kPortraitColumns;
inline constexpr int kPaintHeight = kPortraitRows;
inline constexpr int kPaintPixelCount = kPaintWidth * kPaintHeight;

// A colour of the painting: the index of its code in kPixelCodes (0 White,
// 1 Black, 2 Red, ... 7 Magenta), the editor's colour key minus one.
using PaintColour = std::uint8_t;
inline constexpr int kPaintColourCount = 8;

// A pixel's place, 0-based: column x from the left, row y from the top.
struct PaintPoint {
    int x = 0;
    int y = 0;

    bool operator==(const PaintPoint&) const = default;
    bool inside() const { return x >= 0 && y >= 0 && x < kPaintWidth && y < kPaintHeight; }
    int index() const { return y * kPaintWidth + x; }
};

// A rectangle of pixels; it may reach past the portrait's edges.
struct PaintRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PaintRect&) const = default;
    // The rectangle with corners a and b, both inside it.
    static PaintRect spanning(PaintPoint a, PaintPoint b);
    bool contains(PaintPoint p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    // The part inside the portrait (width or height 0: none).
    PaintRect clipped() const;
};

// The 64 x 80 pixels as colours, row by row from the top.
using PaintPixels = std::array<PaintColour, kPaintPixelCount>;

PaintPixels pixelsOfRecord(const PortraitRecord& record);
PortraitRecord recordOfPixels(const PaintPixels& pixels);

// A block of pixels cut, copied or pasted: its size and colours row by row.
struct PaintBlock {
    int width = 0;
    int height = 0;
    std::vector<PaintColour> colours;

    bool operator==(const PaintBlock&) const = default;
    bool empty() const { return width == 0 || height == 0; }
    PaintColour at(int x, int y) const { return colours[static_cast<std::size_t>(y * width + x)]; }
};

// The pixels of `rect` (clipped to the portrait); an empty block outside it.
PaintBlock blockOf(const PaintPixels& pixels, PaintRect rect);
// `block` laid on `pixels` with its top left at (x, y); what falls outside is left out.
void stampBlock(PaintPixels& pixels, const PaintBlock& block, int x, int y);
// The block mirrored left to right (horizontally) or top to bottom.
PaintBlock flippedBlock(const PaintBlock& block, bool horizontally);

// The two-colour ordered pattern: at (x, y) the dither brush paints its first
// colour where this is below its level (of 16), else its second. A 4 x 4
// Bayer matrix, anchored to the portrait, so strokes laid over each other
// keep one pattern.
int ditherThreshold(PaintPoint at);
inline constexpr int kDitherLevels = 16;

}  // namespace vexo
