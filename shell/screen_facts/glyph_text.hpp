#pragma once

#include <string_view>

#include "shell/screen_facts/glyphs.hpp"
#include "shell/screen_facts/text_grid.hpp"

namespace vexo {

// Width in pixels of a line of text in the editor's glyphs.
constexpr int textWidth(std::string_view text) { return static_cast<int>(text.size()) * kCellWidth; }

// Calls plot(x, y) for every set pixel of `text` in the editor's glyphs, with
// its top-left corner at (left, top).
template <typename Plot>
void forEachTextPixel(std::string_view text, int left, int top, Plot plot) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto& glyph = kGlyphs[static_cast<unsigned char>(text[index])];
        const int glyphLeft = left + static_cast<int>(index) * kCellWidth;
        for (int row = 0; row < kCellHeight; ++row) {
            for (int column = 0; column < kCellWidth; ++column) {
                if (glyph[row] & (0x80u >> column)) plot(glyphLeft + column, top + row);
            }
        }
    }
}

}  // namespace vexo
