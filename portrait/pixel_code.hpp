#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "portrait/portrait_record.hpp"

namespace vexo {

// The three plane bits of one pixel.
struct PixelCode {
    bool plane1 = false;
    bool plane2 = false;
    bool plane3 = false;

    bool operator==(const PixelCode&) const = default;

    // Bitwise OR of 1 (plane 1), 4 (plane 2) and 10 (plane 3).
    constexpr int screenColour() const { return (plane1 ? 1 : 0) | (plane2 ? 4 : 0) | (plane3 ? 10 : 0); }
};

// The eight codes with their legend names and editor keys, in key order.
struct NamedPixelCode {
    PixelCode code;
    std::string_view name;
    char key;
    int screenColour;
};

inline constexpr std::array<NamedPixelCode, 8> kPixelCodes{{
    {{true, true, true}, "White", '1', 15},
    {{false, false, false}, "Black", '2', 0},
    {{false, true, false}, "Red", '3', 4},
    {{true, false, false}, "Blue", '4', 1},
    {{false, false, true}, "Green", '5', 10},
    {{true, false, true}, "Cyan", '6', 11},
    {{false, true, true}, "Yellow", '7', 14},
    {{true, true, false}, "Magenta", '8', 5},
}};

// The entry for an editor key "1" to "8", if it is one.
constexpr std::optional<NamedPixelCode> pixelCodeForKey(char key) {
    for (const auto& entry : kPixelCodes) {
        if (entry.key == key) return entry;
    }
    return std::nullopt;
}

constexpr PixelCode pixelAt(const PortraitRecord& record, int column, int row) {
    const std::uint8_t mask = bitMaskOf(column);
    return {(record.bytes[byteIndexOf(column, row, 1)] & mask) != 0,
            (record.bytes[byteIndexOf(column, row, 2)] & mask) != 0,
            (record.bytes[byteIndexOf(column, row, 3)] & mask) != 0};
}

constexpr void setPixel(PortraitRecord& record, int column, int row, PixelCode code) {
    const std::uint8_t mask = bitMaskOf(column);
    const bool bits[kPlanes] = {code.plane1, code.plane2, code.plane3};
    for (int plane = 1; plane <= kPlanes; ++plane) {
        auto& byte = record.bytes[byteIndexOf(column, row, plane)];
        byte = static_cast<std::uint8_t>(bits[plane - 1] ? (byte | mask) : (byte & ~mask));
    }
}

}  // namespace vexo
