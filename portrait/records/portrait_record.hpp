#pragma once

#include <array>
#include <cstdint>

namespace vexo {

inline constexpr int kPortraitColumns = 64;
inline constexpr int kPortraitRows = 80;
inline constexpr int kPlanes = 3;
inline constexpr int kPixelsPerByte = 8;  // one bit a pixel in each plane byte
inline constexpr int kRecordBytes = 1920;
inline constexpr int kRecordCount = 307;
inline constexpr int kGroupCount = kRecordBytes / kPlanes;               // 640 groups of 8 pixels
inline constexpr int kGroupsPerRow = kPortraitColumns / kPixelsPerByte;  // 8
inline constexpr int kBytesPerRow = kGroupsPerRow * kPlanes;             // 24
static_assert(kGroupCount == kGroupsPerRow * kPortraitRows);

// One portrait exactly as stored in the archive: 640 groups of three bytes
// (plane 1, plane 2, plane 3 of eight neighbouring pixels of one row), rows from
// the top, eight groups a row, the leftmost pixel in the most significant bit.
struct PortraitRecord {
    std::array<std::uint8_t, kRecordBytes> bytes{};

    bool operator==(const PortraitRecord&) const = default;
};

// 0-based index into PortraitRecord::bytes of the plane-p byte (p = 1..3) that
// holds pixel (column, row), both 1-based.
constexpr int byteIndexOf(int column, int row, int plane) {
    return kBytesPerRow * (row - 1) + kPlanes * ((column - 1) / kPixelsPerByte) + (plane - 1);
}

// The bit of that pixel inside its byte.
constexpr std::uint8_t bitMaskOf(int column) {
    return static_cast<std::uint8_t>(0x80u >> ((column - 1) % kPixelsPerByte));
}

}  // namespace vexo
