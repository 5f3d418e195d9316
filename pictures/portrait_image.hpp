#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "pictures/png_file.hpp"
#include "portrait/records/pixel_code.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

inline constexpr PictureSize kPortraitSize{kPortraitColumns, kPortraitRows};
inline constexpr int kPortraitColourCount = static_cast<int>(kPixelCodes.size());

// The picture colour of a pixel code: its screen colour in the VGA palette.
constexpr Rgb rgbOf(PixelCode code) { return kVgaPalette[code.screenColour()]; }

// Palette index of a code in exported pictures: editor-key order, so index i
// is the colour of key i + 1.
constexpr int paletteIndexOf(PixelCode code) {
    for (int index = 0; index < kPortraitColourCount; ++index) {
        if (kPixelCodes[index].code == code) return index;
    }
    return 0;  // unreachable: the eight codes are all the codes there are
}

constexpr std::array<Rgb, kPortraitColourCount> portraitPalette() {
    std::array<Rgb, kPortraitColourCount> palette{};
    for (int index = 0; index < kPortraitColourCount; ++index) palette[index] = rgbOf(kPixelCodes[index].code);
    return palette;
}

// True for the picture colour of one of the eight codes.
bool isPortraitColour(Rgb colour);

// The portrait with every pixel a `scale` x `scale` block.
IndexedImage portraitImage(const PortraitRecord& record, int scale = 1);

enum class ColourMatch {
    Exact,    // every pixel must be one of the eight colours
    Nearest,  // each pixel becomes the nearest of the eight
};

// A 64 x 80 picture as a record. With exact matching, the first pixel in
// reading order that is none of the eight colours throws ToolError naming
// `source`, the pixel and its colour.
PortraitRecord recordFromImage(const RgbImage& image, ColourMatch match, const std::filesystem::path& source);

// The 64 x 80 pixels of `image` with their top left at (left, top) as a
// record. With exact matching, the first pixel in reading order that is none
// of the eight colours calls offPalette with its place in the area and its
// colour; offPalette throws.
using OffPalette = std::function<void(int x, int y, Rgb colour)>;
PortraitRecord recordFromArea(const RgbImage& image, int left, int top, ColourMatch match,
                              const OffPalette& offPalette);

// "#RRGGBB".
std::string hexColour(Rgb colour);

}  // namespace vexo
