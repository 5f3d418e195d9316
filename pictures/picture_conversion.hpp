#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/dither.hpp"
#include "pictures/fit.hpp"

namespace vexo {

// How import turns a picture into a portrait. With neither fit nor dither, the
// picture must be a 64 x 80 picture in the eight colours already, or an export
// of one at K times its size (every K x K block one colour).
struct ConversionOptions {
    std::optional<FitOptions> fit;       // scale any size to 64 x 80
    std::optional<DitherMethod> dither;  // map any colour into the eight (fs with fit alone)
    Rgb background{};                    // what shows through transparent pixels
};

// The largest K of a K x 64 by K x 80 export taken as it is.
inline constexpr int kLargestExportScale = 16;

// Parses "crop", "crop=PLACE" (centre, top, bottom, left, right), "pad=COLOUR"
// (a portrait colour's name, any case), or "" for crop; nullopt for anything else.
std::optional<FitOptions> parseFit(std::string_view text);
// Parses "X,Y,W,H" (W and H at least 1); nullopt for anything else.
std::optional<PictureBox> parseBox(std::string_view text);
// A portrait colour by its name, any case.
std::optional<Rgb> parsePortraitColour(std::string_view name);

// The picture in `file` (PNG, JPEG, BMP, GIF or WebP) as a 64 x 80 picture,
// as a colour-managed viewer shows it: converted to sRGB by its profile or
// gamma, turned by its orientation, transparent pixels over the background.
// Strict (no options) it is returned as read, size checked; otherwise every
// pixel is one of the eight portrait colours. Throws ToolError naming the
// file; an extra of the file that cannot be used is dropped with one line
// added to `warnings`.
RgbImage convertPicture(const std::filesystem::path& file, const ConversionOptions& options,
                        std::vector<std::string>& warnings);
// The same for the bytes of a picture (standard input), named `name`.
RgbImage convertPictureBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                             const ConversionOptions& options, std::vector<std::string>& warnings);

// The conversion after reading: `picture` of any size with `fit`, of the
// portrait's size without, into the eight colours.
RgbImage convertImage(const RgbImage& picture, const ConversionOptions& options);

}  // namespace vexo
