#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tool/pictures/dither.hpp"
#include "tool/pictures/fit.hpp"

namespace vexo {

// How import turns a picture into a portrait. With neither, the picture must
// be a 64 x 80 picture in the eight colours already.
struct ConversionOptions {
    std::optional<FitOptions> fit;       // scale any size to 64 x 80
    std::optional<DitherMethod> dither;  // map any colour into the eight (None with fit alone)
};

// Parses "crop", "pad=COLOUR" (a portrait colour's name, any case), or "" for
// crop; nullopt for anything else.
std::optional<FitOptions> parseFit(std::string_view text);

// The picture in `file` (PNG, JPEG, BMP or GIF) as a 64 x 80 picture. Strict
// (no options) it is returned as read, size checked; otherwise every pixel is
// one of the eight portrait colours. Throws ToolError naming the file.
RgbImage convertPicture(const std::filesystem::path& file, const ConversionOptions& options);

// The conversion after reading: `picture` of any size with `fit`, of the
// portrait's size without, into the eight colours.
RgbImage convertImage(const RgbImage& picture, const ConversionOptions& options);

}  // namespace vexo
