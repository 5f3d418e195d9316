#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pictures/fit.hpp"

namespace vexo {

// CIELAB (D65 white) in fixed point: 65536 is one unit of L*, a* or b*.
struct Lab {
    std::int64_t lightness = 0;
    std::int64_t a = 0;
    std::int64_t b = 0;
};

inline constexpr std::int64_t kLabUnit = 65536;

// From linear sRGB by an integer matrix and an integer cube root table, so the
// same colour gives the same figures on every machine.
Lab labOf(const LinearRgb& colour);
// CIE76 colour difference: the distance in CIELAB, squared, in kLabUnit^2.
std::int64_t squaredDeltaE(const Lab& first, const Lab& second);
// The same, not squared, in kLabUnit (rounded down).
std::int64_t deltaE(const Lab& first, const Lab& second);

enum class DitherMethod {
    None,            // each pixel the nearest colour by CIE76 distance
    FloydSteinberg,  // serpentine error diffusion in linear light
    Ordered,         // an 8 x 8 Bayer threshold over the best blend of two colours
    BlueNoise,       // the same blends through a 64 x 64 blue-noise threshold pattern
};

// Each pixel of `image` as an index into `palette` (at most 255 colours).
// Integer arithmetic only: the same input gives the same indices everywhere.
std::vector<std::uint8_t> ditherImage(const LinearImage& image, std::span<const Rgb> palette, DitherMethod method);

}  // namespace vexo
