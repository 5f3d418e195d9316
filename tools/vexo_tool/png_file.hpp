#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <span>
#include <vector>

#include "shell/palette.hpp"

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
// The same for a PNG already in memory; `name` is what messages call it.
RgbImage decodePng(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSize expected);
// All of a stream (standard input), refused past the size limit of a PNG file.
std::vector<std::uint8_t> readPngStream(std::istream& in, const std::filesystem::path& name);

// An 8-bit palette PNG.
std::vector<std::uint8_t> encodeIndexedPng(const IndexedImage& image);
// Replaces `file` whole and atomically (see writeOutputFile).
void writeIndexedPng(const std::filesystem::path& file, const IndexedImage& image);

}  // namespace vexo
