/*
 * Gives the sixteen screen colours twice, as named indices and as RGB values, tied together only
 * by position. Everything is a compile-time constant, so nothing has to be set up first.
 */
#pragma once

#include <array>
#include <cstdint>

namespace vexo {

inline constexpr int kColourCount = 16;

// The colour indices of the standard 16-colour palette, by name.
namespace colour {
// Each value is a position in kVgaPalette, so a name and its row must move together: kBrown, 6,
// picks the seventh row, {0xAA, 0x55, 0x00}.
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kGreen = 2;
inline constexpr int kCyan = 3;
inline constexpr int kRed = 4;
inline constexpr int kMagenta = 5;
inline constexpr int kBrown = 6;
inline constexpr int kLightGrey = 7;
inline constexpr int kDarkGrey = 8;
inline constexpr int kLightBlue = 9;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kLightMagenta = 13;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;
}  // namespace colour

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    // Compares all three channels, so colours are equal only on an exact match.
    bool operator==(const Rgb&) const = default;
};

// The standard 16-colour VGA palette, by colour index 0-15.
inline constexpr std::array<Rgb, kColourCount> kVgaPalette{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

}  // namespace vexo
