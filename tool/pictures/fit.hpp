#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tool/pictures/png_file.hpp"

namespace vexo {

// A colour in linear light, each channel 0 (none) to kLinearWhite (full).
struct LinearRgb {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;

    bool operator==(const LinearRgb&) const = default;
};

inline constexpr std::int32_t kLinearWhite = 65535;

struct LinearImage {
    PictureSize size;
    std::vector<LinearRgb> pixels;

    const LinearRgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * size.width + x]; }
};

// The sRGB transfer curve as an exact table, evaluated by the compiler with
// plain IEEE arithmetic only, so it is the same on every machine.
std::int32_t linearOf(std::uint8_t srgb);
LinearRgb linearOf(Rgb colour);
// The 8-bit sRGB value whose linear value is nearest (ties to the darker).
std::uint8_t srgbOf(std::int32_t linear);
Rgb srgbOf(const LinearRgb& colour);

LinearImage linearImage(const RgbImage& image);

enum class FitMode {
    Crop,  // the largest centred part of the target's aspect, scaled to fill it
    Pad,   // the whole picture scaled to fit inside, centred, the rest in a colour
};

struct FitOptions {
    FitMode mode = FitMode::Crop;
    Rgb pad{};
};

// Where the scaled picture lands in the target and which part of the source
// it shows; offsets round down, so odd leftovers go to the right and bottom.
struct FitPlacement {
    int sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
    int targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
};
FitPlacement placementOf(PictureSize source, PictureSize target, FitMode mode);

// The picture scaled to `target` keeping its aspect. Every target pixel is
// the mean, in linear light, of the source area it covers, weighted by the
// exact overlap (integer arithmetic throughout).
LinearImage fitPicture(const RgbImage& source, PictureSize target, const FitOptions& options);

}  // namespace vexo
