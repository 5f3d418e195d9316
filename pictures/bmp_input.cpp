// Uncompressed BMP (1, 4, 8, 16, 24 and 32 bits a pixel, bit fields, bottom-up
// or top-down), read row by row from the file in memory: the picture is never
// held whole.
#include <bit>
#include <cstdlib>

#include "archive_access/tool_error.hpp"
#include "pictures/picture_input.hpp"

namespace vexo {
namespace {

// Reads `count` bytes, lowest first, by starting at the highest and shifting each one in: the
// bytes 34 12 (hex) give 0x1234. It does no bounds check, so the caller must already know that at
// + count lies within the file.
std::uint32_t little(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

// One channel of a bit-field pixel, as a 16-bit sample.
struct Field {
    // A mask of 0 stands for a channel the pixel does not have.
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t largest = 0;

    // For the mask 0x7E0 the shift is 5 and the largest value 63. An empty mask returns early
    // because countr_zero would give 32, and shifting a 32-bit value by 32 is undefined.
    explicit Field(std::uint32_t m = 0) : mask(m) {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        largest = mask >> shift;
    }
    std::uint16_t of(std::uint32_t pixel) const {
        if (largest == 0) return 0;
        // 64 bits, as a wide mask times 65535 does not fit in 32. Adding half of `largest` rounds
        // to nearest: 16 of 31 becomes 33825, and 31 of 31 exactly 65535.
        const std::uint64_t value = (pixel & mask) >> shift;
        return static_cast<std::uint16_t>((value * 65535 + largest / 2) / largest);
    }
};

}  // namespace

// Every refusal comes before the first call on the sink, so a file refused here has sent it
// nothing. The checks build on each other: header size, then dimensions, then pixel format, then
// the extent of the palette and rows, after which the pixel loops read without further checks.
void decodeBmpPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                      std::vector<std::string>&) {
    const auto refuse = [&name](const std::string& why) { return ToolError(name, "unreadable BMP: " + why); };
    constexpr std::size_t kFileHeader = 14, kCoreHeader = 12, kInfoHeader = 40;
    const std::string truncated = "the file ends early (truncated)";
    // 18 bytes reach just past the header size field, the last one read before that size is known.
    if (bytes.size() < kFileHeader + 4) throw refuse(truncated);
    const std::uint32_t pixelsAt = little(bytes, 10, 4);
    const std::uint32_t headerSize = little(bytes, kFileHeader, 4);
    if (headerSize != kCoreHeader && headerSize < kInfoHeader) throw refuse("its header is of an unknown kind");
    // Subtracting from the file size, which is at least 18 here, cannot wrap, while adding to a
    // huge headerSize could. Passing this also covers the fixed offsets below, which end at byte
    // 50 for a header of 40 bytes or more.
    if (bytes.size() - kFileHeader < headerSize) throw refuse(truncated);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0, coloursUsed = 0;
    if (headerSize == kCoreHeader) {
        width = little(bytes, 18, 2);
        height = little(bytes, 20, 2);
        bits = little(bytes, 24, 2);
    } else {
        // The cast through int32_t keeps the sign: a stored height of 0xFFFFFFFF is -1, one row
        // stored top-down.
        width = static_cast<std::int32_t>(little(bytes, 18, 4));
        height = static_cast<std::int32_t>(little(bytes, 22, 4));
        bits = little(bytes, 28, 2);
        compression = little(bytes, 30, 4);
        coloursUsed = little(bytes, 46, 4);
    }
    if (width <= 0) throw refuse("its width (" + std::to_string(width) + ") is not a width");
    if (height == 0) throw refuse("its height is 0");
    const bool topDown = height < 0;
    // The magnitude is taken in 64 bits because that of -2147483648 does not fit in an int; it is
    // capped before it is narrowed.
    const PictureSize size{static_cast<int>(std::min<std::int64_t>(width, INT32_MAX)),
                           static_cast<int>(std::min<std::int64_t>(std::llabs(height), INT32_MAX))};
    if (const std::string cause = pictureLimitsProblem(size); !cause.empty()) throw refuse(cause);
    constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
    if (compression == kRle8 || compression == kRle4) throw refuse("run-length compressed BMP is not read");
    if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) {
        throw refuse("compression " + std::to_string(compression) + " is not read");
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw refuse(std::to_string(bits) + " bits a pixel is not read");
    }
    if (compression != kRgb && bits != 16 && bits != 32) throw refuse("bit fields need 16 or 32 bits a pixel");
    if (topDown && headerSize == kCoreHeader) throw refuse("its height is negative");

    // Bit fields: in a V4 or V5 header, or after a 40-byte one.
    Field red(bits == 16 ? 0x7C00u : 0xFF0000u), green(bits == 16 ? 0x3E0u : 0xFF00u), blue(bits == 16 ? 0x1Fu : 0xFFu);
    // Stays empty unless the file brings an alpha mask, so the fourth byte of a plain 32-bit pixel
    // is ignored and the pixel is opaque.
    Field alpha;
    const std::size_t headerEnd = kFileHeader + headerSize;
    std::size_t tableAt = headerEnd;
    if (compression != kRgb) {
        // Byte 54 either way: inside a longer header, or straight after a 40-byte one. Only in the
        // second case do the masks push the colour table back.
        const std::size_t masksAt = kFileHeader + kInfoHeader;
        const std::size_t count = compression == kAlphaBitFields || headerSize >= 56 ? 4 : 3;
        if (bytes.size() < masksAt + 4 * count) throw refuse(truncated);
        red = Field(little(bytes, masksAt, 4));
        green = Field(little(bytes, masksAt + 4, 4));
        blue = Field(little(bytes, masksAt + 8, 4));
        if (count == 4) alpha = Field(little(bytes, masksAt + 12, 4));
        if (headerSize == kInfoHeader) tableAt += 4 * count;
    }
    std::vector<std::uint16_t> palette;  // four samples an entry
    if (bits <= 8) {
        const std::size_t entryBytes = headerSize == kCoreHeader ? 3 : 4;
        std::size_t entries = std::size_t{1} << bits;
        if (coloursUsed > 0 && coloursUsed < entries) entries = coloursUsed;
        // The table may also be cut short by where the pixels start: with the table at 54 and the
        // pixels at 118, only 64 / 4 = 16 entries are read. Testing pixelsAt < tableAt first keeps
        // the subtraction from wrapping.
        if (pixelsAt < tableAt || (pixelsAt - tableAt) / entryBytes < entries) {
            entries = pixelsAt > tableAt ? (pixelsAt - tableAt) / entryBytes : 0;
        }
        if (bytes.size() < tableAt + entries * entryBytes) throw refuse(truncated);
        // Sized for every index the bit depth can express, not just the entries in the file, so an
        // index beyond the table gives opaque black instead of reading out of range.
        palette.assign(4 * (std::size_t{1} << bits), 0);
        for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) palette[4 * i + 3] = 65535;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t at = tableAt + i * entryBytes;
            // Entries are stored blue, green, red. Multiplying by 257 spreads 0 to 255 over 0 to
            // 65535 exactly.
            palette[4 * i] = static_cast<std::uint16_t>(bytes[at + 2] * 257);
            palette[4 * i + 1] = static_cast<std::uint16_t>(bytes[at + 1] * 257);
            palette[4 * i + 2] = static_cast<std::uint16_t>(bytes[at] * 257);
        }
    }
    // Rows are padded to whole groups of 4 bytes: 5 pixels of 24 bits are 120 bits, which take 16
    // bytes.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(size.width) * bits + 31) / 32 * 4;
    // Dividing the bytes left by the row size avoids a product that could overflow. A width of at
    // least 1 makes rowBytes at least 4, so the divisor is not zero.
    if (pixelsAt > bytes.size() || (bytes.size() - pixelsAt) / rowBytes < static_cast<std::uint64_t>(size.height)) {
        throw refuse(truncated);
    }
    const auto pixelAt = [&](std::size_t row, std::size_t x) -> std::uint32_t {
        return little(bytes, row + x * (bits / 8), bits / 8);
    };
    // An alpha field that is zero everywhere means no transparency at all.
    if (alpha.mask != 0) {
        // This needs a pass of its own, since the answer must be known before the first row goes
        // out. It stops at the first nonzero alpha and takes rows as stored, their order making no
        // difference.
        bool anyAlpha = false;
        for (int y = 0; y < size.height && !anyAlpha; ++y) {
            const std::size_t row = pixelsAt + static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(y);
            for (int x = 0; x < size.width && !anyAlpha; ++x)
                anyAlpha = (pixelAt(row, static_cast<std::size_t>(x)) & alpha.mask) != 0;
        }
        if (!anyAlpha) alpha = Field();
    }
    sink.shown(size);
    sink.start(size, PictureColour{}, SampleLayout::Rgba);
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(size.width) * 4);
    for (int y = 0; y < size.height; ++y) {
        // The sink gets rows from the top down whichever way they are stored: in a bottom-up
        // picture 3 rows high, y = 0 reads stored row 2.
        const int stored = topDown ? y : size.height - 1 - y;
        const std::size_t row = pixelsAt + static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(stored);
        for (int x = 0; x < size.width; ++x) {
            std::uint16_t* out = &samples[4 * static_cast<std::size_t>(x)];
            if (bits <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                // The leftmost pixel sits in the highest bits of its byte: at 4 bits, x = 0 shifts
                // by 4 and x = 1 by 0.
                const unsigned index = (bytes[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                for (int c = 0; c < 4; ++c) out[c] = palette[4 * index + static_cast<std::size_t>(c)];
            } else if (bits == 24) {
                const std::size_t at = row + 3 * static_cast<std::size_t>(x);
                out[0] = static_cast<std::uint16_t>(bytes[at + 2] * 257);
                out[1] = static_cast<std::uint16_t>(bytes[at + 1] * 257);
                out[2] = static_cast<std::uint16_t>(bytes[at] * 257);
                out[3] = 65535;
            } else {
                const std::uint32_t pixel = pixelAt(row, static_cast<std::size_t>(x));
                out[0] = red.of(pixel);
                out[1] = green.of(pixel);
                out[2] = blue.of(pixel);
                out[3] = alpha.mask != 0 ? alpha.of(pixel) : 65535;
            }
        }
        sink.pixels(y, 0, 1, samples);
    }
}

}  // namespace vexo
