/*
 * Reads the orientation value out of a JPEG's Exif payload and applies it to sizes and pixel
 * positions. exifOrientation() checks the header, the byte order and the first directory in turn,
 * and each check is what lets the next read stay inside the data. Its value then goes to
 * orientedSize() and storedIndex(), which both take the stored size, not the shown one.
 */
#include "pictures/exif_orientation.hpp"

#include <cstring>

namespace vexo {

ExifOrientation exifOrientation(std::span<const std::uint8_t> app1) {
    constexpr std::size_t kExifHeader = 6, kTiffHeader = 8, kEntryBytes = 12;
    constexpr std::uint16_t kOrientationTag = 0x0112, kShortType = 3;
    if (app1.size() < kExifHeader || std::memcmp(app1.data(), "Exif\0\0", kExifHeader) != 0) return {};
    const std::span<const std::uint8_t> tiff = app1.subspan(kExifHeader);
    // Damage still gives orientation 1, so a caller that ignores the problem text shows the
    // picture as stored.
    const auto damaged = [](const char* why) { return ExifOrientation{1, std::string("its Exif data ") + why}; };
    if (tiff.size() < kTiffHeader) return damaged("ends early");
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
        return damaged("has no byte order");
    }
    // Checks no bounds, so each caller must first know that the bytes are there. The most
    // significant byte goes in first: little-endian 06 00 is read from its end, 0 and then 6,
    // giving 6.
    const auto read = [&tiff, little](std::size_t at, std::size_t count) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t byte = tiff[little ? at + count - 1 - i : at + i];
            value = value << 8 | byte;
        }
        return value;
    };
    if (read(2, 2) != 42) return damaged("is not TIFF");
    const std::uint32_t directory = read(4, 4);
    // The middle test has to come before the subtraction, which is unsigned and would wrap for a
    // directory past the end.
    if (directory < kTiffHeader || directory > tiff.size() || tiff.size() - directory < 2) {
        return damaged("points outside itself");
    }
    const std::uint32_t entries = read(directory, 2);
    // Whole entries that fit are counted by division: 40 bytes with the directory at 8 leave 30,
    // room for 2.
    if ((tiff.size() - directory - 2) / kEntryBytes < entries) return damaged("ends early");
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + std::size_t{i} * kEntryBytes;
        if (read(entry, 2) != kOrientationTag) continue;
        if (read(entry + 2, 2) != kShortType || read(entry + 4, 4) != 1) {
            return damaged("holds an orientation that is not one number");
        }
        // A single short sits in the first two bytes of the four-byte value field, in either byte
        // order.
        const std::uint32_t value = read(entry + 8, 2);
        if (value < 1 || value > 8) {
            return damaged(("holds orientation " + std::to_string(value) + ", not one of 1 to 8").c_str());
        }
        return {static_cast<int>(value), {}};
    }
    return {};
}

PictureSize orientedSize(PictureSize stored, int orientation) {
    return orientation >= 5 ? PictureSize{stored.height, stored.width} : stored;
}

// Here x and y are shown coordinates, while w and h are the stored size. For a stored 3 x 2
// picture with orientation 6, shown (0, 0) is stored column 0, row 1, so index 3. Values outside 2
// to 8 act as 1, and x and y are not checked.
std::size_t storedIndex(PictureSize stored, int orientation, int x, int y) {
    const int w = stored.width, h = stored.height;
    int sx = x, sy = y;
    switch (orientation) {
        case 2:
            sx = w - 1 - x;
            break;
        case 3:
            sx = w - 1 - x;
            sy = h - 1 - y;
            break;
        case 4:
            sy = h - 1 - y;
            break;
        case 5:
            sx = y;
            sy = x;
            break;
        case 6:
            sx = y;
            sy = h - 1 - x;
            break;
        case 7:
            sx = w - 1 - y;
            sy = h - 1 - x;
            break;
        case 8:
            sx = w - 1 - y;
            sy = x;
            break;
        default:
            break;
    }
    return static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(sx);
}

}  // namespace vexo
