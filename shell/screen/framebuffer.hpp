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

// Where a frame was drawn into since it was last cleared: for each row the
// first and last column drawn (a span, which may hold pixels left as they
// were), and the first and last row with a span. Empty at first.
class DrawnArea {
public:
    DrawnArea() {
        first_.fill(kScreenWidth);
        last_.fill(-1);
    }

    bool empty() const { return top_ > bottom_; }
    int top() const { return top_; }
    int bottom() const { return bottom_; }
    // Row y's span; first > last when nothing in it was drawn.
    int first(int y) const { return first_[static_cast<std::size_t>(y)]; }
    int last(int y) const { return last_[static_cast<std::size_t>(y)]; }

    // Corners in order, both included, already clipped to the screen.
    void add(int left, int top, int right, int bottom) {
        for (int y = top; y <= bottom; ++y) {
            auto& first = first_[static_cast<std::size_t>(y)];
            auto& last = last_[static_cast<std::size_t>(y)];
            if (left < first) first = static_cast<std::int16_t>(left);
            if (right > last) last = static_cast<std::int16_t>(right);
        }
        if (top < top_) top_ = top;
        if (bottom > bottom_) bottom_ = bottom;
    }
    void add(const DrawnArea& other) {
        if (empty()) {
            *this = other;
            return;
        }
        for (int y = other.top_; y <= other.bottom_; ++y) {
            if (other.first(y) <= other.last(y)) add(other.first(y), y, other.last(y), y);
        }
    }
    void addWholeScreen() { add(0, 0, kScreenWidth - 1, kScreenHeight - 1); }
    void clear() {
        for (int y = top_; y <= bottom_; ++y) {
            first_[static_cast<std::size_t>(y)] = kScreenWidth;
            last_[static_cast<std::size_t>(y)] = -1;
        }
        top_ = kScreenHeight;
        bottom_ = -1;
    }

private:
    std::array<std::int16_t, kScreenHeight> first_;
    std::array<std::int16_t, kScreenHeight> last_;
    int top_ = kScreenHeight, bottom_ = -1;
};

}  // namespace vexo
