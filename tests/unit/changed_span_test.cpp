#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "shell/screen/framebuffer.hpp"

namespace vexo {
namespace {

// The span a plain pixel-by-pixel comparison finds.
std::optional<RowSpan> spanByPixels(const std::uint8_t* a, const std::uint8_t* b, int left, int right) {
    int first = left;
    while (first <= right && a[first] == b[first]) ++first;
    if (first > right) return std::nullopt;
    int last = right;
    while (a[last] == b[last]) --last;
    return RowSpan{first, last};
}

// Every alignment of the changes and of the span looked at, against the plain
// comparison: rows that differ in one pixel, in two, in runs, at the ends of
// the span or just outside it, and not at all.
TEST(ChangedSpan, FindsTheFirstAndLastDifferenceAsPixelByPixel) {
    std::mt19937 random(27);
    std::array<std::uint8_t, kScreenWidth> shown{}, next{};
    for (int trial = 0; trial < 20000; ++trial) {
        for (auto& pixel : shown) pixel = static_cast<std::uint8_t>(random() % 16);
        next = shown;
        const int left = static_cast<int>(random() % kScreenWidth);
        const int right = left + static_cast<int>(random() % static_cast<unsigned>(kScreenWidth - left));
        const int changes = static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            // Within the span, at its ends, or one pixel beyond them (never reported).
            const int at = std::clamp(left - 1 + static_cast<int>(random() % static_cast<unsigned>(right - left + 3)),
                                      0, kScreenWidth - 1);
            next[static_cast<std::size_t>(at)] ^= static_cast<std::uint8_t>(1 + random() % 15);
        }
        const auto expected = spanByPixels(next.data(), shown.data(), left, right);
        const auto found = changedSpan(next.data(), shown.data(), left, right);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ", span " << left << "-" << right);
        ASSERT_EQ(found.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(found->first, expected->first);
            EXPECT_EQ(found->last, expected->last);
        }
    }
    EXPECT_FALSE(changedSpan(next.data(), shown.data(), 10, 9)) << "an empty span";
}

}  // namespace
}  // namespace vexo
