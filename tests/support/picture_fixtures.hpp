#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pictures/png_file.hpp"

namespace vexo::testing {

// A pixel of a test picture with its alpha (255 opaque).
struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct RgbaImage {
    PictureSize size;
    std::vector<Rgba> pixels;
};

// What a generated PNG carries besides its pixels.
struct PngTags {
    std::optional<std::uint32_t> gamma;  // gAMA, times 100000
    std::optional<std::array<std::uint32_t, 8>> chromaticities;
    bool srgb = false;
    std::string profile;  // iCCP, compressed here
    bool alpha = false;   // RGBA; else RGB
    bool interlaced = false;
};

// PNG bytes written chunk by chunk, each tag as given.
std::string pngWithTags(const RgbaImage& image, const PngTags& tags);
// A 16-bit RGBA PNG of `samples` (four a pixel, row by row), with the colour
// tags of `tags`.
std::string sixteenBitPng(PictureSize size, const std::vector<std::uint16_t>& samples, const PngTags& tags = {});
// One colour (0 to 1 a channel) converted by Little CMS in floating point from
// one RGB profile into another, relative colorimetric; an empty profile is sRGB.
std::array<double, 3> convertedColour(const std::string& from, const std::string& to, std::array<double, 3> colour);
// Baseline JPEG bytes (quality 100, no chroma subsampling), with an APP2 ICC
// profile and an APP1 Exif orientation when given (0: none).
std::string jpegWith(const RgbaImage& image, const std::string& profile = {}, int orientation = 0,
                     bool progressive = false, int quality = 100);
// Lossless WebP bytes, alpha kept exactly.
std::string losslessWebp(const RgbaImage& image);
std::string lossyWebp(const RgbaImage& image, int quality = 90);

// ICC profiles made by Little CMS: Adobe RGB (1998) (its primaries, D65, gamma
// 563/256), ProPhoto RGB (its primaries, D50, gamma 1.8), sRGB's primaries in
// linear light (gamma 1.0), a grey of the gamma given.
std::string adobeRgbProfile();
std::string proPhotoProfile();
std::string linearRgbProfile();
std::string greyProfile(double gamma);
// The colours of the matrix profile `of` (empty: sRGB) as a table to Lab
// (AToB0) only, or with `backward` the table the other way too (BToA0).
std::string tableProfile(const std::string& of, bool backward);

}  // namespace vexo::testing
