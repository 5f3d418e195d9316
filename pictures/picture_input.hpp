#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pictures/picture_colour.hpp"
#include "pictures/png_file.hpp"

namespace vexo {

// Where a decoder delivers a picture, row by row from the top, as it is shown
// (a JPEG turned by its orientation tag). The whole picture is never needed
// in memory: a decoder hands over each row once it has it.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    // The picture's size as shown, before any pixel is decoded. Returns the
    // factor (1, 2, 4 or 8) by which the decoder may shrink it; throws to
    // refuse the picture.
    virtual int shown(PictureSize size) = 0;
    // The size of the rows that follow (the shown size, shrunk by at most the
    // factor), what the file says of its colours, and the samples' layout.
    virtual void start(PictureSize size, const PictureColour& colour, SampleLayout layout) = 0;
    // Pixels of row y at columns firstX, firstX + step, ...: four 16-bit
    // samples each. Rows come in any order, each pixel exactly once.
    virtual void pixels(int y, int firstX, int step, std::span<const std::uint16_t> samples) = 0;
};

enum class PictureFormat { Png, Jpeg, Bmp, Gif, Webp, Unknown };

// Told apart by the first bytes, whatever the name.
PictureFormat formatOf(std::span<const std::uint8_t> bytes);

// A PNG, JPEG, BMP, GIF (its first frame) or WebP (the first frame of an
// animation) decoded into `sink`, within kLargestPictureSide and
// kMostPicturePixels and with the memory each decoder needs bounded. A file
// that is none of these, damaged, truncated or too large throws ToolError
// naming it; an extra that cannot be used (a damaged orientation tag) is
// dropped with one line in `warnings`.
void decodePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                   std::vector<std::string>& warnings);

// The decoders, each given bytes of its own format.
void decodePngPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                      std::vector<std::string>& warnings);
void decodeJpegPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                       std::vector<std::string>& warnings);
void decodeWebpPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                       std::vector<std::string>& warnings);
void decodeBmpPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                      std::vector<std::string>& warnings);
void decodeGifPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                      std::vector<std::string>& warnings);

// The whole picture as shown, in sRGB, composited over `background` (used by
// tests and small pictures; a fit never holds the whole picture).
RgbImage readPicture(const std::filesystem::path& file, Rgb background = {});
RgbImage decodeWholePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                            std::vector<std::string>& warnings, Rgb background = {});

}  // namespace vexo
