/*
 * Converts between portrait records and pictures, pixel by pixel in both directions. portraitImage
 * turns each pixel code of a record into a palette index, while recordFromImage looks each colour
 * up with exactCode and, when that finds nothing, either throws ToolError or takes nearestCode, as
 * the match mode says. Records count columns and rows from 1 and pictures from 0, so both loops
 * shift by one.
 */
#include "tools/vexo_tool/portrait_image.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "tools/vexo_tool/tool_error.hpp"

namespace vexo {
namespace {

int squaredDistance(Rgb a, Rgb b) {
    const int red = a.red - b.red;
    const int green = a.green - b.green;
    const int blue = a.blue - b.blue;
    return red * red + green * green + blue * blue;
}

std::optional<PixelCode> exactCode(Rgb colour) {
    for (const auto& entry : kPixelCodes) {
        if (rgbOf(entry.code) == colour) return entry.code;
    }
    return std::nullopt;
}

// Ties go to the earlier code in key order.
PixelCode nearestCode(Rgb colour) {
    PixelCode best = kPixelCodes[0].code;
    for (const auto& entry : kPixelCodes) {
        if (squaredDistance(rgbOf(entry.code), colour) < squaredDistance(rgbOf(best), colour)) best = entry.code;
    }
    return best;
}

std::string hexColour(Rgb colour) {
    // Exactly enough for the # sign, six hex digits and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
    return text;
}

[[noreturn]] void reportOffPalette(const std::filesystem::path& source, int x, int y, Rgb colour) {
    throw ToolError(source, "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has colour " +
                                hexColour(colour) +
                                ", which is none of the eight portrait colours (--nearest maps it to the nearest)");
}

}  // namespace

bool isPortraitColour(Rgb colour) { return exactCode(colour).has_value(); }

IndexedImage portraitImage(const PortraitRecord& record, int scale) {
    const auto palette = portraitPalette();
    IndexedImage image{{kPortraitColumns * scale, kPortraitRows * scale}, {palette.begin(), palette.end()}, {}};
    image.indices.resize(static_cast<std::size_t>(image.size.width) * image.size.height);
    for (int y = 0; y < image.size.height; ++y) {
        for (int x = 0; x < image.size.width; ++x) {
            // The integer division makes each record pixel a block: at scale 2, x = 0 and 1 read
            // column 1, x = 2 and 3 column 2.
            image.at(x, y) = static_cast<std::uint8_t>(paletteIndexOf(pixelAt(record, x / scale + 1, y / scale + 1)));
        }
    }
    return image;
}

PortraitRecord recordFromImage(const RgbImage& image, ColourMatch match, const std::filesystem::path& source) {
    // Checked first because RgbImage::at does no bounds check; a smaller picture would be read
    // past its end.
    if (image.size != kPortraitSize) throw ToolError(source, "the picture is not 64 x 80 pixels");
    PortraitRecord record;
    for (int y = 0; y < kPortraitRows; ++y) {
        for (int x = 0; x < kPortraitColumns; ++x) {
            const Rgb colour = image.at(x, y);
            std::optional<PixelCode> code = exactCode(colour);
            if (!code && match == ColourMatch::Exact) reportOffPalette(source, x, y, colour);
            setPixel(record, x + 1, y + 1, code ? *code : nearestCode(colour));
        }
    }
    return record;
}

}  // namespace vexo
