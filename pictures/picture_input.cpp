/*
 * Recognises a picture's format from its first bytes and hands the bytes to the matching decoder,
 * which drives a PictureSink. WholePicture is such a sink that gathers the pixels in sRGB, for
 * callers that want the picture in memory. The sink needs shown(), then start(), then pixels(),
 * and take() empties it once decoding is done.
 */
#include "pictures/picture_input.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include "archive_access/tool_error.hpp"

namespace vexo {
namespace {

// Collects the whole picture, converted, in sRGB.
class WholePicture : public PictureSink {
public:
    WholePicture(const std::filesystem::path& name, std::vector<std::string>& warnings, Rgb background)
        : name_(name), warnings_(warnings), background_(background) {}

    int shown(PictureSize size) override {
        // The check comes before start() allocates, so an oversized picture is refused without
        // claiming its memory.
        if (!withinPictureLimits(size)) throw ToolError(name_, "the picture has too many pixels");
        return 1;
    }
    void start(PictureSize size, const PictureColour& colour, SampleLayout layout) override {
        image_.size = size;
        // Allocated in full at once, because rows may come in any order and are written by
        // position.
        image_.pixels.assign(static_cast<std::size_t>(size.width) * size.height, Rgb{});
        converter_ = std::make_unique<ColourConverter>(colour, layout, background_, warnings_);
    }
    void pixels(int y, int firstX, int step, std::span<const std::uint16_t> samples) override {
        row_.resize(samples.size() / 4);
        converter_->convert(samples, row_);
        for (std::size_t i = 0; i < row_.size(); ++i) {
            // firstX 1 and step 2 put the third pixel in column 5.
            const std::size_t x = static_cast<std::size_t>(firstX) + i * static_cast<std::size_t>(step);
            image_.pixels[static_cast<std::size_t>(y) * image_.size.width + x] = srgbOf(row_[i]);
        }
    }
    // Moves the image out, so it is meant to be called once.
    RgbImage take() { return std::move(image_); }

private:
    const std::filesystem::path& name_;
    std::vector<std::string>& warnings_;
    Rgb background_;
    RgbImage image_;
    std::unique_ptr<ColourConverter> converter_;
    std::vector<LinearRgb> row_;
};

}  // namespace

PictureFormat formatOf(std::span<const std::uint8_t> bytes) {
    const auto at = [bytes](std::size_t offset, std::string_view magic) {
        // The length is tested first, so short or empty input counts as no match and is not read
        // past its end.
        return bytes.size() >= offset + magic.size() &&
               std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
    };
    if (at(0, "\x89PNG\r\n\x1a\n")) return PictureFormat::Png;
    if (at(0, "\xff\xd8\xff")) return PictureFormat::Jpeg;
    if (at(0, "BM")) return PictureFormat::Bmp;
    if (at(0, "GIF87a") || at(0, "GIF89a")) return PictureFormat::Gif;
    // Bytes 4 to 7 of a RIFF file hold its size and differ between files, so they are skipped.
    if (at(0, "RIFF") && at(8, "WEBP")) return PictureFormat::Webp;
    return PictureFormat::Unknown;
}

void decodePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                   std::vector<std::string>& warnings) {
    switch (formatOf(bytes)) {
        case PictureFormat::Png:
            return decodePngPicture(bytes, name, sink, warnings);
        case PictureFormat::Jpeg:
            return decodeJpegPicture(bytes, name, sink, warnings);
        case PictureFormat::Bmp:
            return decodeBmpPicture(bytes, name, sink, warnings);
        case PictureFormat::Gif:
            return decodeGifPicture(bytes, name, sink, warnings);
        case PictureFormat::Webp:
            return decodeWebpPicture(bytes, name, sink, warnings);
        case PictureFormat::Unknown:
            // Leaves the switch to reach the throw; the other cases return.
            break;
    }
    throw ToolError(name, "not a PNG, JPEG, BMP, GIF or WebP file");
}

RgbImage decodeWholePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                            std::vector<std::string>& warnings, Rgb background) {
    WholePicture whole(name, warnings, background);
    decodePicture(bytes, name, whole, warnings);
    return whole.take();
}

RgbImage readPicture(const std::filesystem::path& file, Rgb background) {
    // These are dropped; a caller that needs them uses decodeWholePicture().
    std::vector<std::string> warnings;
    return decodeWholePicture(readPictureFile(file), file, warnings, background);
}

}  // namespace vexo
