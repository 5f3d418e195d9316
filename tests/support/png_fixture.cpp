/*
 * Writes test pictures to PNG files through libpng in the layout asked for, and turns a portrait
 * record into a picture. layOut first brings all pixels into rows of bytes, with a palette where
 * the layout has one; writeWithLibpng then hands them over, and writePngFixture owns the file and
 * the libpng structures around both.
 */
#include "tests/support/png_fixture.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "pictures/portrait_image.hpp"

namespace vexo::testing {
namespace {

// pointers leads into the rows of bytes. Moving a Rows keeps them valid, but a copy would still
// point into the original.
struct Rows {
    std::vector<std::vector<png_byte>> bytes;
    std::vector<png_bytep> pointers;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
};

// Finds the colour or appends it, so slots are numbered by first appearance: colours A, B, A give
// 0, 1, 0.
int paletteSlot(std::vector<png_color>& palette, Rgb colour) {
    for (std::size_t slot = 0; slot < palette.size(); ++slot) {
        if (palette[slot].red == colour.red && palette[slot].green == colour.green &&
            palette[slot].blue == colour.blue) {
            return static_cast<int>(slot);
        }
    }
    palette.push_back({colour.red, colour.green, colour.blue});
    return static_cast<int>(palette.size()) - 1;
}

// Below 8 bits the top bits are kept, still one byte a sample: 200 becomes 12 at 4 bits and 1 at 1
// bit.
void putSample(std::vector<png_byte>& row, int value8, int bitDepth) {
    if (bitDepth == 16) {
        row.push_back(static_cast<png_byte>(value8));  // value8 * 257, big-endian
        row.push_back(static_cast<png_byte>(value8));
    } else {
        row.push_back(static_cast<png_byte>(bitDepth == 8 ? value8 : value8 >> (8 - bitDepth)));
    }
}

Rows layOut(const RgbImage& image, const PngLayout& layout) {
    Rows rows;
    for (int y = 0; y < image.size.height; ++y) {
        std::vector<png_byte> row;
        for (int x = 0; x < image.size.width; ++x) {
            const Rgb colour = image.at(x, y);
            // Spreads alpha over the picture: 0 at (0, 0), 37 at (1, 0), 11 at (0, 1), wrapping at
            // 256.
            const int alpha = (x * 37 + y * 11) % 256;
            if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
                row.push_back(static_cast<png_byte>(paletteSlot(rows.palette, colour)));
                // A palette pixel is its slot alone; its transparency comes from the alphas, one
                // for each slot.
                continue;
            }
            if (layout.colourType & PNG_COLOR_MASK_COLOR) {
                for (int channel : {colour.red, colour.green, colour.blue}) putSample(row, channel, layout.bitDepth);
            } else {
                putSample(row, colour.red, layout.bitDepth);
            }
            if (layout.colourType & PNG_COLOR_MASK_ALPHA) putSample(row, alpha, layout.bitDepth);
        }
        rows.bytes.push_back(std::move(row));
    }
    // Slot 0 is fully transparent, slot 6 gets 240, and slot 7 wraps from 280 to 24.
    for (std::size_t slot = 0; slot < rows.palette.size(); ++slot)
        rows.alphas.push_back(static_cast<png_byte>(slot * 40));
    for (auto& row : rows.bytes) rows.pointers.push_back(row.data());
    return rows;
}

bool writeWithLibpng(png_structp png, png_infop info, FILE* out, const RgbImage& image, const PngLayout& layout,
                     Rows& rows) {
    // A libpng error jumps back here and ends in false. The rows and handles belong to the caller,
    // so the jump skips no destructor and no cleanup.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.size.width), static_cast<png_uint_32>(image.size.height),
                 layout.bitDepth, layout.colourType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette and its transparency must be set before png_write_info, which writes them.
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, rows.palette.data(), static_cast<int>(rows.palette.size()));
        if (layout.transparency) {
            png_set_tRNS(png, info, rows.alphas.data(), static_cast<int>(rows.alphas.size()), nullptr);
        }
    }
    png_write_info(png, info);
    // The rows hold one byte a pixel; this has libpng pack them to the bit depth.
    if (layout.bitDepth < 8) png_set_packing(png);
    png_write_image(png, rows.pointers.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

void writePngFixture(const std::filesystem::path& file, const RgbImage& image, const PngLayout& layout) {
    Rows rows = layOut(image, layout);
    FILE* out = std::fopen(file.string().c_str(), "wb");
    if (!out) throw std::runtime_error("cannot create " + file.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool written = writeWithLibpng(png, info, out, image, layout, rows);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    // Thrown only after the structures are destroyed and the file is closed.
    if (!written) throw std::runtime_error(std::string("cannot write a PNG as ") + layout.name);
}

// Records count columns and rows from 1, so column c of row r lands at index (r - 1) *
// kPortraitColumns + c - 1.
RgbImage recordPicture(const PortraitRecord& record) {
    RgbImage image{kPortraitSize, {}};
    for (int row = 1; row <= kPortraitRows; ++row) {
        for (int column = 1; column <= kPortraitColumns; ++column)
            image.pixels.push_back(rgbOf(pixelAt(record, column, row)));
    }
    return image;
}

}  // namespace vexo::testing
