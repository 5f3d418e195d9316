/*
 * Converts between a portrait record, which keeps each pixel as bits in three plane bytes, and
 * pictures in palette or RGB form. Rendering walks the output pixels and looks each one up in the
 * record. Reading back first tries a colour against the eight portrait colours by packed key. On a
 * miss, exact matching calls the caller's callback, which for a whole picture throws with the
 * pixel's position, while the other mode takes the colour at the least squared distance.
 */
#include "pictures/portrait_image.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "archive_access/tool_error.hpp"

namespace vexo {
namespace {

int squaredDistance(Rgb a, Rgb b) {
    const int red = a.red - b.red;
    const int green = a.green - b.green;
    const int blue = a.blue - b.blue;
    return red * red + green * green + blue * blue;
}

// Each channel has its own byte, so equal keys mean equal colours: red 255, green 128, blue 0
// gives 0xFF8000.
constexpr std::uint32_t keyOf(Rgb colour) {
    return static_cast<std::uint32_t>(colour.red) << 16 | static_cast<std::uint32_t>(colour.green) << 8 | colour.blue;
}

// The eight colours as packed keys, in key order: a sheet holds millions of pixels.
constexpr std::array<std::uint32_t, kPortraitColourCount> kColourKeys = [] {
    std::array<std::uint32_t, kPortraitColourCount> keys{};
    for (int index = 0; index < kPortraitColourCount; ++index) keys[index] = keyOf(rgbOf(kPixelCodes[index].code));
    return keys;
}();

std::optional<PixelCode> exactCode(Rgb colour) {
    const std::uint32_t key = keyOf(colour);
    for (int index = 0; index < kPortraitColourCount; ++index) {
        // One index serves both tables, so the keys must stay in the order of kPixelCodes.
        if (kColourKeys[index] == key) return kPixelCodes[index].code;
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

}  // namespace

std::string hexColour(Rgb colour) {
    // Seven characters and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
    return text;
}

namespace {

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
            // Division repeats each record pixel over a square of scale by scale, and record
            // coordinates count from 1: at scale 3, x from 3 to 5 reads column 2.
            image.at(x, y) = static_cast<std::uint8_t>(paletteIndexOf(pixelAt(record, x / scale + 1, y / scale + 1)));
        }
    }
    return image;
}

// The area must lie wholly inside the image, since the pixel access checks no bounds.
PortraitRecord recordFromArea(const RgbImage& image, int left, int top, ColourMatch match,
                              const OffPalette& offPalette) {
    PortraitRecord record;
    Rgb previous{};
    // Looked up in advance because a first pixel equal to this starting colour skips the lookup in
    // the loop.
    std::optional<PixelCode> previousCode = exactCode(previous);
    for (int y = 0; y < kPortraitRows; ++y) {
        for (int x = 0; x < kPortraitColumns; ++x) {
            const Rgb colour = image.at(left + x, top + y);
            // Neighbours mostly share a colour: look up only a new one.
            if (colour != previous) {
                previous = colour;
                previousCode = exactCode(colour);
            }
            // Coordinates are relative to the area, not the image. A callback that returns lets
            // the pixel fall through to the nearest colour.
            if (!previousCode && match == ColourMatch::Exact) offPalette(x, y, colour);
            const PixelCode pixel = previousCode ? *previousCode : nearestCode(colour);
            // The plane bytes of the pixel's group: set bits only, the record starts clear.
            const std::uint8_t mask = bitMaskOf(x + 1);
            // Points at the plane 1 byte; planes 2 and 3 are the two bytes after it.
            std::uint8_t* group = &record.bytes[byteIndexOf(x + 1, y + 1, 1)];
            if (pixel.plane1) group[0] |= mask;
            if (pixel.plane2) group[1] |= mask;
            if (pixel.plane3) group[2] |= mask;
        }
    }
    return record;
}

PortraitRecord recordFromImage(const RgbImage& image, ColourMatch match, const std::filesystem::path& source) {
    if (image.size != kPortraitSize) throw ToolError(source, "the picture is not 64 x 80 pixels");
    return recordFromArea(image, 0, 0, match,
                          [&](int x, int y, Rgb colour) { reportOffPalette(source, x, y, colour); });
}

}  // namespace vexo
