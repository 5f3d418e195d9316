#include "tool/pictures/picture_input.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tool/archive/tool_error.hpp"

// Only the decoders needed, from memory only, and no SIMD: the scalar integer
// IDCT and colour conversion give the same bytes on every machine.
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_SIMD
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vexo {
namespace {

static_assert(STBI_MAX_DIMENSIONS == kLargestPictureSide, "one side limit for every decoder");

enum class Format { Png, Jpeg, Bmp, Gif, Unknown };

Format formatOf(std::span<const std::uint8_t> bytes) {
    const auto startsWith = [bytes](std::string_view magic) {
        return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
    };
    if (startsWith("\x89PNG\r\n\x1a\n")) return Format::Png;
    if (startsWith("\xff\xd8\xff")) return Format::Jpeg;
    if (startsWith("BM")) return Format::Bmp;
    if (startsWith("GIF87a") || startsWith("GIF89a")) return Format::Gif;
    return Format::Unknown;
}

const char* nameOf(Format format) {
    switch (format) {
        case Format::Jpeg:
            return "JPEG";
        case Format::Bmp:
            return "BMP";
        case Format::Gif:
            return "GIF";
        default:
            return "PNG";
    }
}

std::uint32_t littleEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

// stb_image reads past the end of its input as zeros and so decodes a
// truncated file without complaint: each format's structure is walked first.

// Huffman tables of one DHT segment: each a class and number, sixteen counts
// of codes by length, and as many symbols, 256 at most. stb_image trusts
// the counts and writes past its table when they add up to more.
bool huffmanTablesSound(std::span<const std::uint8_t> tables) {
    constexpr std::size_t kLengths = 16, kMostSymbols = 256;
    while (!tables.empty()) {
        if (tables.size() < 1 + kLengths) return false;
        std::size_t symbols = 0;
        for (std::size_t length = 0; length < kLengths; ++length) symbols += tables[1 + length];
        if (symbols > kMostSymbols || tables.size() - 1 - kLengths < symbols) return false;
        tables = tables.subspan(1 + kLengths + symbols);
    }
    return true;
}

// The markers from SOI to EOI, each segment inside the file, every Huffman
// table sound, and the entropy-coded data after each SOS ended by a marker.
std::string jpegDamage(std::span<const std::uint8_t> bytes) {
    constexpr std::uint8_t kMarker = 0xFF, kEndOfImage = 0xD9, kStartOfScan = 0xDA, kHuffmanTables = 0xC4;
    std::size_t at = 2;
    for (;;) {
        if (at + 2 > bytes.size()) return "the file ends early (truncated)";
        if (bytes[at] != kMarker) return "a marker is missing";
        const std::uint8_t type = bytes[at + 1];
        at += 2;
        if (type == kMarker) {
            --at;  // fill byte
            continue;
        }
        if (type == kEndOfImage) return {};
        if ((type >= 0xD0 && type <= 0xD7) || type == 0x01) continue;  // no length
        if (at + 2 > bytes.size()) return "the file ends early (truncated)";
        const std::size_t length = std::size_t{bytes[at]} << 8 | bytes[at + 1];
        if (length < 2 || bytes.size() - at < length) return "the file ends early (truncated)";
        if (type == kHuffmanTables && !huffmanTablesSound(bytes.subspan(at + 2, length - 2))) {
            return "a Huffman table is damaged";
        }
        at += length;
        if (type != kStartOfScan) continue;
        // Entropy-coded data: FF 00 is a data byte, FF D0 to D7 a restart.
        while (at + 1 < bytes.size() &&
               !(bytes[at] == kMarker && bytes[at + 1] != 0 && !(bytes[at + 1] >= 0xD0 && bytes[at + 1] <= 0xD7))) {
            ++at;
        }
    }
}

// An uncompressed BMP must hold all the rows its header declares.
std::string bmpDamage(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kFileHeader = 14, kCoreHeader = 12;
    if (bytes.size() < kFileHeader + kCoreHeader) return "the file ends early (truncated)";
    const std::uint32_t pixelsAt = littleEndian(bytes, 10, 4);
    const std::uint32_t headerSize = littleEndian(bytes, kFileHeader, 4);
    std::int64_t width = 0, height = 0, bitsPerPixel = 0, compression = 0;
    if (headerSize == kCoreHeader) {
        width = littleEndian(bytes, 18, 2);
        height = littleEndian(bytes, 20, 2);
        bitsPerPixel = littleEndian(bytes, 24, 2);
    } else {
        if (bytes.size() < kFileHeader + 20) return "the file ends early (truncated)";
        width = static_cast<std::int32_t>(littleEndian(bytes, 18, 4));
        height = static_cast<std::int32_t>(littleEndian(bytes, 22, 4));
        bitsPerPixel = littleEndian(bytes, 28, 2);
        compression = littleEndian(bytes, 30, 4);
    }
    // Other compressions and sizes are refused by the decoder itself.
    constexpr std::int64_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
    if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) return {};
    if (width <= 0 || width > kLargestPictureSide || height == 0 || std::abs(height) > kLargestPictureSide) return {};
    const std::int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    if (static_cast<std::int64_t>(bytes.size()) < std::int64_t{pixelsAt} + rowBytes * std::abs(height)) {
        return "the file ends early (truncated)";
    }
    return {};
}

// The blocks of a GIF up to the end of its first image's data.
std::string gifDamage(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kScreenAt = 6, kScreenBytes = 7, kImageBytes = 9;
    constexpr std::uint8_t kColourTable = 0x80, kExtension = 0x21, kImage = 0x2C;
    const auto colourTable = [](std::uint8_t flags) {
        return (flags & kColourTable) ? std::size_t{3} << ((flags & 7) + 1) : 0;
    };
    const std::string truncated = "the file ends early (truncated)";
    if (bytes.size() < kScreenAt + kScreenBytes) return truncated;
    std::size_t at = kScreenAt + kScreenBytes + colourTable(bytes[kScreenAt + 4]);
    // Sub-blocks, each a length byte and its data, up to a zero length.
    const auto skipSubBlocks = [&bytes, &at] {
        while (at < bytes.size() && bytes[at] != 0) at += 1 + std::size_t{bytes[at]};
        return at++ < bytes.size();
    };
    for (;;) {
        if (at >= bytes.size()) return truncated;
        const std::uint8_t block = bytes[at++];
        if (block == kExtension) {
            if (++at > bytes.size() || !skipSubBlocks()) return truncated;
        } else if (block == kImage) {
            if (bytes.size() - at < kImageBytes) return truncated;
            at += kImageBytes + colourTable(bytes[at + 8]);
            if (++at > bytes.size() || !skipSubBlocks()) return truncated;  // LZW code size, then data
            return {};
        } else {
            return "no image in the file";
        }
    }
}

std::string damageIn(std::span<const std::uint8_t> bytes, Format format) {
    switch (format) {
        case Format::Jpeg:
            return jpegDamage(bytes);
        case Format::Bmp:
            return bmpDamage(bytes);
        case Format::Gif:
            return gifDamage(bytes);
        default:
            return {};
    }
}

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

RgbImage decodeWithStb(std::span<const std::uint8_t> bytes, const std::filesystem::path& file, Format format,
                       std::optional<PictureSize> expected) {
    const std::string unreadable = std::string("unreadable ") + nameOf(format) + ": ";
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw ToolError(file, "too large for a portrait picture");
    if (const std::string damage = damageIn(bytes, format); !damage.empty()) throw ToolError(file, unreadable + damage);
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    PictureSize size;
    int channels = 0;
    // The header alone first: the size is checked before any pixel is allocated.
    if (!stbi_info_from_memory(data, length, &size.width, &size.height, &channels)) {
        throw ToolError(file, unreadable + stbi_failure_reason());
    }
    if (!withinPictureLimits(size)) throw ToolError(file, unreadable + "the picture has too many pixels");
    if (expected && size != *expected) {
        throw ToolError(file, "the picture is " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                                  " pixels, not " + std::to_string(expected->width) + " x " +
                                  std::to_string(expected->height));
    }
    PictureSize decoded;
    std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load_from_memory(data, length, &decoded.width, &decoded.height, &channels, 3));
    if (!pixels) throw ToolError(file, unreadable + stbi_failure_reason());
    if (decoded != size) throw ToolError(file, unreadable + "the size changed while decoding");
    RgbImage image{size, std::vector<Rgb>(static_cast<std::size_t>(size.width) * size.height)};
    std::memcpy(image.pixels.data(), pixels.get(), image.pixels.size() * sizeof(Rgb));
    return image;
}

RgbImage decode(const std::filesystem::path& file, std::optional<PictureSize> expected) {
    const std::vector<std::uint8_t> bytes = readPictureFile(file);
    const Format format = formatOf(bytes);
    if (format == Format::Unknown) throw ToolError(file, "not a PNG, JPEG, BMP or GIF file");
    if (format == Format::Png) return decodePng(bytes, file, expected);
    return decodeWithStb(bytes, file, format, expected);
}

}  // namespace

RgbImage readPicture(const std::filesystem::path& file) { return decode(file, std::nullopt); }

RgbImage readPicture(const std::filesystem::path& file, PictureSize expected) { return decode(file, expected); }

}  // namespace vexo
