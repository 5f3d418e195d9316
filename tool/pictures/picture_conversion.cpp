/*
 * Turns a picture file into a portrait-sized picture in the portrait's palette. convertPicture
 * reads the file and, unless no option is set, passes it to convertImage, which scales it or only
 * makes it linear, has ditherImage choose palette indices and looks the colours up.
 */
#include "tool/pictures/picture_conversion.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "tool/pictures/picture_input.hpp"
#include "tool/pictures/portrait_image.hpp"

namespace vexo {
namespace {

bool sameLetters(std::string_view first, std::string_view second) {
    // The sizes are compared first because std::equal reads as many characters of second as first
    // has. The casts matter because std::tolower is undefined for negative values.
    return first.size() == second.size() && std::equal(first.begin(), first.end(), second.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

std::optional<FitOptions> parseFit(std::string_view text) {
    if (text.empty() || text == "crop") return FitOptions{FitMode::Crop, {}};
    constexpr std::string_view kPad = "pad=";
    if (text.substr(0, kPad.size()) != kPad) return std::nullopt;
    const std::string_view colour = text.substr(kPad.size());
    for (const auto& entry : kPixelCodes) {
        if (sameLetters(entry.name, colour)) return FitOptions{FitMode::Pad, rgbOf(entry.code)};
    }
    return std::nullopt;
}

RgbImage convertImage(const RgbImage& picture, const ConversionOptions& options) {
    const LinearImage fitted = options.fit ? fitPicture(picture, kPortraitSize, *options.fit) : linearImage(picture);
    const auto palette = portraitPalette();
    // A fit without a dither method still passes through here, since averaging creates colours
    // outside the palette.
    const std::vector<std::uint8_t> indices = ditherImage(fitted, palette, options.dither.value_or(DitherMethod::None));
    RgbImage result{fitted.size, {}};
    result.pixels.reserve(indices.size());
    for (const std::uint8_t index : indices) result.pixels.push_back(palette[index]);
    return result;
}

RgbImage convertPicture(const std::filesystem::path& file, const ConversionOptions& options) {
    if (!options.fit) {
        // Without a fit nothing rescales the picture, so the reader must enforce the portrait
        // size.
        RgbImage picture = readPicture(file, kPortraitSize);
        return options.dither ? convertImage(picture, options) : picture;
    }
    return convertImage(readPicture(file), options);
}

}  // namespace vexo
