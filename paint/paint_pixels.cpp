/*
 * Converts a portrait record to a flat array of colour indices and back, and does the rectangle
 * and block arithmetic on that array. Rectangles and blocks may reach off the portrait: blockOf
 * clips its rectangle first and stampBlock tests each pixel, so neither leaves the array. A block
 * taken with blockOf can be mirrored by flippedBlock and laid back with stampBlock.
 */
#include "paint/paint_pixels.hpp"

#include <algorithm>

#include "portrait/records/pixel_code.hpp"

namespace vexo {

// Both corners belong to the rectangle, hence the + 1: (5, 7) and (2, 3) give x 2, y 3, width 4
// and height 5.
PaintRect PaintRect::spanning(PaintPoint a, PaintPoint b) {
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.x, b.x) - left + 1, std::max(a.y, b.y) - top + 1};
}

PaintRect PaintRect::clipped() const {
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + width, kPaintWidth), bottom = std::min(y + height, kPaintHeight);
    // The sizes become 0 rather than negative, which blockOf relies on for its reserve and its
    // loops.
    if (right <= left || bottom <= top) return {left, top, 0, 0};
    return {left, top, right - left, bottom - top};
}

PaintPixels pixelsOfRecord(const PortraitRecord& record) {
    PaintPixels pixels{};
    for (int y = 0; y < kPaintHeight; ++y) {
        for (int x = 0; x < kPaintWidth; ++x) {
            // pixelAt counts from 1, the painting from 0. A code not found in kPixelCodes leaves
            // the pixel at colour 0.
            const PixelCode code = pixelAt(record, x + 1, y + 1);
            for (int colour = 0; colour < kPaintColourCount; ++colour) {
                if (kPixelCodes[static_cast<std::size_t>(colour)].code == code) {
                    pixels[static_cast<std::size_t>(y * kPaintWidth + x)] = static_cast<PaintColour>(colour);
                    break;
                }
            }
        }
    }
    return pixels;
}

PortraitRecord recordOfPixels(const PaintPixels& pixels) {
    PortraitRecord record;
    for (int y = 0; y < kPaintHeight; ++y) {
        for (int x = 0; x < kPaintWidth; ++x) {
            const PaintColour colour = pixels[static_cast<std::size_t>(y * kPaintWidth + x)];
            // The remainder keeps the index inside the table: a colour of 9 is written as colour
            // 1.
            setPixel(record, x + 1, y + 1, kPixelCodes[colour % kPaintColourCount].code);
        }
    }
    return record;
}

PaintBlock blockOf(const PaintPixels& pixels, PaintRect rect) {
    const PaintRect inside = rect.clipped();
    PaintBlock block{inside.width, inside.height, {}};
    block.colours.reserve(static_cast<std::size_t>(inside.width * inside.height));
    for (int y = inside.y; y < inside.y + inside.height; ++y) {
        for (int x = inside.x; x < inside.x + inside.width; ++x) {
            block.colours.push_back(pixels[static_cast<std::size_t>(y * kPaintWidth + x)]);
        }
    }
    return block;
}

void stampBlock(PaintPixels& pixels, const PaintBlock& block, int x, int y) {
    for (int row = 0; row < block.height; ++row) {
        for (int column = 0; column < block.width; ++column) {
            const PaintPoint at{x + column, y + row};
            if (at.inside()) pixels[static_cast<std::size_t>(at.index())] = block.at(column, row);
        }
    }
}

PaintBlock flippedBlock(const PaintBlock& block, bool horizontally) {
    PaintBlock flipped = block;
    for (int row = 0; row < block.height; ++row) {
        for (int column = 0; column < block.width; ++column) {
            // The source block is read and the copy written, so no pixel is overwritten before it
            // is used. In a width of 5, column 0 takes column 4 and column 2 stays.
            const int fromColumn = horizontally ? block.width - 1 - column : column;
            const int fromRow = horizontally ? row : block.height - 1 - row;
            flipped.colours[static_cast<std::size_t>(row * block.width + column)] = block.at(fromColumn, fromRow);
        }
    }
    return flipped;
}

int ditherThreshold(PaintPoint at) {
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // The mask repeats the matrix every four pixels both ways: (5, 2) takes row 2, column 1, which
    // is 11.
    return kBayer[at.y & 3][at.x & 3];
}

}  // namespace vexo
