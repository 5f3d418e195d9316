/*
 * Draws the portraits of an archive into one palette picture, each with its number below. The
 * sheet starts as plain background, and each record then adds its portrait and its label. All
 * positions come from ContactSheet, which sheet import also uses, so a change there moves drawing
 * and reading together.
 */
#include "tools/vexo_tool/contact_sheet.hpp"

#include <string>

#include "portrait/pixel_code.hpp"
#include "tools/vexo_tool/glyph_text.hpp"
#include "tools/vexo_tool/portrait_image.hpp"

namespace vexo {
namespace {

// The sheet's palette: the eight portrait colours, then its own two.
constexpr auto kBackgroundIndex = static_cast<std::uint8_t>(kPortraitColourCount);
// Must match the order of the two push_back calls in contactSheet: background first, label second.
constexpr auto kLabelIndex = static_cast<std::uint8_t>(kPortraitColourCount + 1);

void drawPortrait(IndexedImage& sheet, int recordNumber, const PortraitRecord& record) {
    const ContactSheet::Point origin = ContactSheet::portraitOrigin(recordNumber);
    for (int row = 1; row <= kPortraitRows; ++row) {
        for (int column = 1; column <= kPortraitColumns; ++column) {
            // Record pixels count from 1 and sheet pixels from 0, hence the - 1 on both axes.
            sheet.at(origin.x + column - 1, origin.y + row - 1) =
                static_cast<std::uint8_t>(paletteIndexOf(pixelAt(record, column, row)));
        }
    }
}

void drawLabel(IndexedImage& sheet, int recordNumber) {
    const std::string label = std::to_string(recordNumber);
    // The label is measured first because centring depends on its width.
    const ContactSheet::Point origin = ContactSheet::labelOrigin(recordNumber, textWidth(label));
    forEachTextPixel(label, origin.x, origin.y, [&](int x, int y) { sheet.at(x, y) = kLabelIndex; });
}

}  // namespace

IndexedImage contactSheet(std::span<const PortraitRecord> records) {
    const auto palette = portraitPalette();
    IndexedImage sheet{ContactSheet::kSize, {palette.begin(), palette.end()}, {}};
    sheet.palette.push_back(kVgaPalette[ContactSheet::kBackgroundColour]);
    sheet.palette.push_back(kVgaPalette[ContactSheet::kLabelColour]);
    sheet.indices.assign(static_cast<std::size_t>(sheet.size.width) * sheet.size.height, kBackgroundIndex);
    // Records past kRecordCount have no cell and are ignored; with fewer records the remaining
    // cells stay background.
    for (std::size_t index = 0; index < records.size() && index < kRecordCount; ++index) {
        const int recordNumber = static_cast<int>(index) + 1;
        drawPortrait(sheet, recordNumber, records[index]);
        drawLabel(sheet, recordNumber);
    }
    return sheet;
}

}  // namespace vexo
