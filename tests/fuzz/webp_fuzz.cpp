// A WebP of arbitrary bytes, decoded whole and through a fit into a portrait.
//
// The first byte chooses: bit 0 puts a RIFF header with the right size in
// front (so the fuzzer gets past it into the chunks), bit 1 fits and
// dithers. Oracles: a refusal is one line naming the file; a picture that is
// accepted has a size within the limits, and a fit gives a 64 x 80 picture
// in the eight colours.
#include <string>
#include <vector>

#include "archive_access/tool_error.hpp"
#include "pictures/picture_conversion.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/portrait_image.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexo;
    if (size == 0) return 0;
    std::vector<std::uint8_t> bytes;
    if (data[0] & 1) {
        const std::uint32_t riff = static_cast<std::uint32_t>(size - 1 + 4);
        bytes = {'R',
                 'I',
                 'F',
                 'F',
                 static_cast<std::uint8_t>(riff),
                 static_cast<std::uint8_t>(riff >> 8),
                 static_cast<std::uint8_t>(riff >> 16),
                 static_cast<std::uint8_t>(riff >> 24),
                 'W',
                 'E',
                 'B',
                 'P'};
    }
    bytes.insert(bytes.end(), data + 1, data + size);
    const std::filesystem::path name = "fuzz.webp";
    std::vector<std::string> warnings;
    try {
        if (data[0] & 2) {
            ConversionOptions options{FitOptions{}, DitherMethod::FloydSteinberg};
            const RgbImage portrait = convertPictureBytes(bytes, name, options, warnings);
            fuzz::require(portrait.size == kPortraitSize, "a fit is a portrait");
            const auto palette = portraitPalette();
            for (const Rgb& colour : portrait.pixels) {
                fuzz::require(std::find(palette.begin(), palette.end(), colour) != palette.end(),
                              "a fit is in the eight colours");
            }
        } else {
            const RgbImage picture = decodeWholePicture(bytes, name, warnings);
            fuzz::require(withinPictureLimits(picture.size), "a picture within the limits");
            fuzz::require(picture.pixels.size() == static_cast<std::size_t>(picture.size.width) * picture.size.height,
                          "every pixel decoded");
        }
    } catch (const ToolError& error) {
        const std::string_view message = error.what();
        fuzz::require(message.find('\n') == std::string_view::npos, "a refusal is one line");
        fuzz::require(message.find("fuzz.webp") != std::string_view::npos, "a refusal names the file");
    }
    return 0;
}
