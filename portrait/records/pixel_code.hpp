#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "portrait/records/portrait_record.hpp"
#include "shell/screen_facts/palette.hpp"

namespace vexo {

// The three plane bits of one pixel.
struct PixelCode {
    bool plane1 = false;
    bool plane2 = false;
    bool plane3 = false;

    bool operator==(const PixelCode&) const = default;

    // The colour each plane contributes; a code's screen colour is the bitwise
    // OR of those of its set planes.
    static constexpr int kPlane1Colour = colour::kBlue;
    static constexpr int kPlane2Colour = colour::kRed;
    static constexpr int kPlane3Colour = colour::kLightGreen;

    constexpr int screenColour() const {
        return (plane1 ? kPlane1Colour : 0) | (plane2 ? kPlane2Colour : 0) | (plane3 ? kPlane3Colour : 0);
    }
};

// The eight codes with their legend names and editor keys, in key order.
struct NamedPixelCode {
    PixelCode code;
    std::string_view name;
    char key;
};

inline constexpr std::array<NamedPixelCode, 8> kPixelCodes{{
    {{true, true, true}, "White", '1'},
    {{false, false, false}, "Black", '2'},
    {{false, true, false}, "Red", '3'},
    {{true, false, false}, "Blue", '4'},
    {{false, false, true}, "Green", '5'},
    {{true, false, true}, "Cyan", '6'},
    {{false, true, true}, "Yellow", '7'},
    {{true, true, false}, "Magenta", '8'},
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
