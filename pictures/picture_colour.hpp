#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pictures/fit.hpp"

namespace vexo {

// What a file says about its colours. Nothing at all means sRGB.
struct PictureColour {
    std::optional<std::uint32_t> gamma;  // PNG gAMA: the encoding exponent times 100000
    // PNG cHRM times 100000: white x, y, then red, green and blue x, y.
    std::optional<std::array<std::uint32_t, 8>> chromaticities;
    bool srgb = false;                  // PNG sRGB chunk
    std::vector<std::uint8_t> profile;  // an embedded ICC profile
};

// How the samples handed to a ColourConverter are laid out, four a pixel.
enum class SampleLayout {
    Rgba,          // red, green, blue, alpha
    GreyRgba,      // the same, from a grey picture (R = G = B): a grey profile applies
    Cmyk,          // cyan, magenta, yellow, black; opaque
    InvertedCmyk,  // the same stored inverted, as Adobe's JPEGs are
};

// The largest embedded profile read; real ones are a few KiB to a few hundred.
inline constexpr std::size_t kLargestProfile = 4u << 20;

// 16-bit sRGB-encoded value to linear light, exactly where the value is one of
// the 8-bit levels and interpolated in between.
std::int32_t linearOfSixteen(std::uint16_t srgb);

// Converts rows of 16-bit samples to linear sRGB light (kLinearWhite full),
// composited over `background` (an sRGB colour) by their alpha, as viewers
// show them: the composite is taken in the file's own encoding, the stored
// values over the background expressed in that encoding, and only then is
// the result converted. A fully transparent pixel is the background exactly.
// An ICC profile (matrix-shaper ones exactly, by their curves and
// matrix; others through a Little CMS transform), PNG gAMA with or without
// cHRM, sRGB, or nothing. A profile or tag that cannot be used is dropped with
// one line in `warnings` and the picture taken as sRGB. Deterministic: every
// per-pixel step is integer arithmetic on tables built once.
class ColourConverter {
public:
    ColourConverter(const PictureColour& colour, SampleLayout layout, Rgb background,
                    std::vector<std::string>& warnings);
    ~ColourConverter();
    ColourConverter(const ColourConverter&) = delete;
    ColourConverter& operator=(const ColourConverter&) = delete;

    // `samples` holds four 16-bit samples for every pixel of `out`.
    void convert(std::span<const std::uint16_t> samples, std::span<LinearRgb> out);

    // What was applied, for messages and tests: "sRGB", "gamma", "profile".
    const std::string& applied() const { return applied_; }

private:
    struct Transform;
    void convertUntagged(std::span<const std::uint16_t> samples, std::span<LinearRgb> out) const;
    void convertOpaque(std::span<const std::uint16_t> samples, std::span<LinearRgb> out);
    void findStoredBackground();
    bool useProfile(const std::vector<std::uint8_t>& bytes, std::vector<std::string>& warnings);
    bool useGamma(const PictureColour& colour, std::vector<std::string>& warnings);

    SampleLayout layout_;
    Rgb background_;
    LinearRgb linearBackground_;
    // The background in the file's encoding, what transparency mixes with;
    // nullopt where it has none there (a lookup-table profile that cannot be
    // inverted, or a grey one, with no room for a coloured background): then
    // the composite is taken after the conversion, in sRGB's encoding.
    std::optional<std::array<std::uint16_t, 3>> storedBackground_;
    std::string applied_ = "sRGB";
    // A matrix-shaper: one table per channel to the profile's linear light,
    // then a matrix (fixed point) to linear sRGB.
    std::array<std::vector<std::int32_t>, 3> curves_;
    std::array<std::array<std::int64_t, 3>, 3> matrix_{};
    bool matrixShaper_ = false;
    bool grey_ = false;
    std::unique_ptr<Transform> transform_;
    std::vector<std::uint16_t> scratch_;
    std::vector<std::uint16_t> composited_;
};

}  // namespace vexo
