#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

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

// Where two rows of pixels differ between left and right (both included): the
// first and the last differing x, or nothing when they are equal there.
// Compared eight pixels at a time, as a present compares every row it was
// told was drawn.
struct RowSpan {
    int first;
    int last;
};

inline std::optional<RowSpan> changedSpan(const std::uint8_t* a, const std::uint8_t* b, int left, int right) {
    if (left > right || std::memcmp(a + left, b + left, static_cast<std::size_t>(right - left + 1)) == 0) {
        return std::nullopt;
    }
    int first = left, last = right;
    if constexpr (std::endian::native == std::endian::little) {
        // In a little-endian word the lowest byte is the leftmost pixel.
        for (std::uint64_t x = 0, y = 0; first + 8 <= right + 1; first += 8) {
            std::memcpy(&x, a + first, sizeof x);
            std::memcpy(&y, b + first, sizeof y);
            if (x != y) {
                first += std::countr_zero(x ^ y) / 8;
                break;
            }
        }
        for (std::uint64_t x = 0, y = 0; last - 7 >= first; last -= 8) {
            std::memcpy(&x, a + last - 7, sizeof x);
            std::memcpy(&y, b + last - 7, sizeof y);
            if (x != y) {
                last -= std::countl_zero(x ^ y) / 8;
                break;
            }
        }
    }
    while (a[first] == b[first]) ++first;
    while (a[last] == b[last]) --last;
    return RowSpan{first, last};
}

}  // namespace vexo
