#pragma once

#include <array>
#include <cstdint>

#include "shell/screen_facts/text_grid.hpp"

namespace vexo {

// The graphics screen is exactly the text grid's size.
inline constexpr int kScreenWidth = kTextColumns * kCellWidth;  // 640
inline constexpr int kScreenHeight = kTextRows * kCellHeight;   // 480

// The whole graphics screen as colour indices 0-15 of the standard 16-colour palette.
struct Framebuffer {
    std::array<std::uint8_t, kScreenWidth * kScreenHeight> pixels{};

    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * kScreenWidth + x]; }
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * kScreenWidth + x]; }
};

// A screen pixel, x to the right and y down from (0, 0) at the top left.
struct ScreenPoint {
    int x;
    int y;
};

// A box by two opposite corners, both included.
struct ScreenBox {
    ScreenPoint topLeft;
    ScreenPoint bottomRight;
};

}  // namespace vexo
