#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/screen_facts/palette.hpp"

namespace vexo {

struct PictureSize {
    int width = 0;
    int height = 0;

    bool operator==(const PictureSize&) const = default;
};

// Colours of a decoded picture, row by row from the top.
struct RgbImage {
    PictureSize size;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * size.width + x]; }
};

// A picture as indices into its own palette, row by row from the top.
struct IndexedImage {
    PictureSize size;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;

    std::uint8_t& at(int x, int y) { return indices[static_cast<std::size_t>(y) * size.width + x]; }
};

// Any PNG colour type and bit depth, as 8-bit RGB: alpha and transparency are
// dropped and 16-bit samples rounded; no gamma correction, so the stored
// values come through as they are. A file that is not a readable, complete PNG
// of exactly `expected` size throws ToolError naming it.
RgbImage readPng(const std::filesystem::path& file, PictureSize expected);
// All of a stream (standard input), refused past the size limit of a PNG file.
std::vector<std::uint8_t> readPngStream(std::istream& in, const std::filesystem::path& name);

// The largest picture any decoder accepts, checked before the pixels are
// allocated.
inline constexpr int kLargestPictureSide = 16384;
inline constexpr std::int64_t kMostPicturePixels = std::int64_t{64} << 20;
bool withinPictureLimits(PictureSize size);
// Why a size is beyond those limits, or "" when it is within them.
std::string pictureLimitsProblem(PictureSize size);

// The whole of a picture file, read through one descriptor: a file above
// 16 MiB, a directory or a FIFO throws ToolError naming it.
std::vector<std::uint8_t> readPictureFile(const std::filesystem::path& file);

// PNG bytes as readPng decodes them, checked the same way; with no `expected`
// size, any size within the limits above.
RgbImage decodePng(std::span<const std::uint8_t> bytes, const std::filesystem::path& file,
                   std::optional<PictureSize> expected);

// An 8-bit palette PNG.
std::vector<std::uint8_t> encodeIndexedPng(const IndexedImage& image);
// Replaces `file` whole and atomically (see writeOutputFile).
void writeIndexedPng(const std::filesystem::path& file, const IndexedImage& image);

}  // namespace vexo
