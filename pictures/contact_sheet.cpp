/*
 * Draws portraits into indexed pictures, as a numbered grid or as rows comparing two versions, and
 * reads portraits back out of a grid. Both kinds of picture start as a background-filled canvas
 * whose palette order has to match the index constants used for drawing. Drawing and reading take
 * cell positions from the same ContactSheet functions, which is what lets a sheet be read back. A
 * read first checks that the cell's edges line up, then hands its area to recordFromArea with a
 * callback that either throws at a pixel outside the palette or collects it.
 */
#include "pictures/contact_sheet.hpp"

#include <string>

#include "archive_access/tool_error.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/pixel_code.hpp"
#include "shell/screen_facts/glyph_text.hpp"

namespace vexo {
namespace {

// The sheet's palette: the eight portrait colours, then its own two.
constexpr auto kBackgroundIndex = static_cast<std::uint8_t>(kPortraitColourCount);
constexpr auto kLabelIndex = static_cast<std::uint8_t>(kPortraitColourCount + 1);
// Only valid in a picture made with `withMask`; otherwise the palette ends at the label colour.
constexpr auto kMaskIndex = static_cast<std::uint8_t>(kPortraitColourCount + 2);

using Point = ContactSheet::Point;

// The eight portrait colours, then the sheet's background and label, and for
// a diff the mask.
IndexedImage blankPicture(PictureSize size, bool withMask) {
    const auto palette = portraitPalette();
    IndexedImage picture{size, {palette.begin(), palette.end()}, {}};
    // The order of these additions fixes the indices: with eight portrait colours in front,
    // background is 8, label 9 and mask 10.
    picture.palette.push_back(kVgaPalette[ContactSheet::kBackgroundColour]);
    picture.palette.push_back(kVgaPalette[ContactSheet::kLabelColour]);
    if (withMask) picture.palette.push_back(kVgaPalette[DiffPicture::kMaskColour]);
    // Filling with background first means that unused cells, margins and unchanged mask pixels
    // need no drawing.
    picture.indices.assign(static_cast<std::size_t>(size.width) * size.height, kBackgroundIndex);
    return picture;
}

// pixelAt counts rows and columns from 1 while the picture counts from 0, hence the - 1 on both
// axes.
void drawPortrait(IndexedImage& picture, Point origin, const PortraitRecord& record) {
    for (int row = 1; row <= kPortraitRows; ++row) {
        for (int column = 1; column <= kPortraitColumns; ++column) {
            picture.at(origin.x + column - 1, origin.y + row - 1) =
                static_cast<std::uint8_t>(paletteIndexOf(pixelAt(record, column, row)));
        }
    }
}

// Nothing is clipped here: the caller has to place the label so that all of it falls inside the
// picture.
void drawLabel(IndexedImage& picture, Point origin, const std::string& label) {
    forEachTextPixel(label, origin.x, origin.y, [&](int x, int y) { picture.at(x, y) = kLabelIndex; });
}

bool isSheetColour(Rgb colour) {
    return colour == kVgaPalette[ContactSheet::kBackgroundColour] || colour == kVgaPalette[ContactSheet::kLabelColour];
}

// True when a whole edge row or column of the cell at `origin` is in the
// sheet's own colours: no portrait has such an edge, a shifted grid does.
bool cellIsOffTheGrid(const RgbImage& sheet, Point origin) {
    // Walks `count` pixels in steps of (dx, dy) and gives up at the first one in another colour,
    // so a single portrait pixel clears an edge.
    const auto line = [&](int x, int y, int dx, int dy, int count) {
        for (int step = 0; step < count; ++step) {
            if (!isSheetColour(sheet.at(x + step * dx, y + step * dy))) return false;
        }
        return true;
    };
    const int right = origin.x + kPortraitColumns - 1, bottom = origin.y + kPortraitRows - 1;
    // One matching edge is enough. On a sheet moved a pixel to the right, the left edge of the
    // cell falls in the margin and is background all the way down.
    return line(origin.x, origin.y, 1, 0, kPortraitColumns) || line(origin.x, bottom, 1, 0, kPortraitColumns) ||
           line(origin.x, origin.y, 0, 1, kPortraitRows) || line(right, origin.y, 0, 1, kPortraitRows);
}

}  // namespace

IndexedImage contactSheet(std::span<const PortraitRecord> records) {
    IndexedImage sheet = blankPicture(ContactSheet::kSize, false);
    // Records past kRecordCount are ignored, and a shorter span leaves the remaining cells blank
    // and without a label.
    for (std::size_t index = 0; index < records.size() && index < kRecordCount; ++index) {
        const int recordNumber = static_cast<int>(index) + 1;
        const std::string label = std::to_string(recordNumber);
        drawPortrait(sheet, ContactSheet::portraitOrigin(recordNumber), records[index]);
        // The label's width is measured first because labelOrigin centres by it: 24 pixels under a
        // 64-pixel portrait start 20 pixels in.
        drawLabel(sheet, ContactSheet::labelOrigin(recordNumber, textWidth(label)), label);
    }
    return sheet;
}

namespace {

// Throws where the cell of record n does not line up with the grid.
void requireCellOnGrid(const RgbImage& sheet, int recordNumber, const std::filesystem::path& source) {
    const Point origin = ContactSheet::portraitOrigin(recordNumber);
    if (cellIsOffTheGrid(sheet, origin)) {
        throw ToolError(source, "record " + std::to_string(recordNumber) + ": the cell at sheet (" +
                                    std::to_string(origin.x) + ", " + std::to_string(origin.y) +
                                    ") has an edge in the sheet's own colours: the grid does not line up "
                                    "(see vexo-tool sheet --help)");
    }
}

// x and y count from 0 at the portrait's corner, not the margin's. Record 21 starts the second
// grid row with its portrait at (4, 108), so its cell pixel (3, 4) is sheet pixel (7, 112).
std::string offPalettePixel(int recordNumber, int x, int y, Rgb colour) {
    const Point origin = ContactSheet::portraitOrigin(recordNumber);
    return "record " + std::to_string(recordNumber) + ": cell pixel (" + std::to_string(x) + ", " + std::to_string(y) +
           "), sheet pixel (" + std::to_string(origin.x + x) + ", " + std::to_string(origin.y + y) + ") has colour " +
           hexColour(colour);
}

}  // namespace

PortraitRecord sheetCellRecord(const RgbImage& sheet, int recordNumber, ColourMatch match,
                               const std::filesystem::path& source) {
    // Checked before any pixel is matched, so that a shifted sheet is reported as such and not as
    // a stray colour.
    requireCellOnGrid(sheet, recordNumber, source);
    const Point origin = ContactSheet::portraitOrigin(recordNumber);
    return recordFromArea(sheet, origin.x, origin.y, match, [&](int x, int y, Rgb colour) {
        throw ToolError(source,
                        offPalettePixel(recordNumber, x, y, colour) + ", which is none of the eight portrait colours");
    });
}

PortraitRecord sheetCellRecord(const RgbImage& sheet, int recordNumber, ColourMatch match,
                               const std::filesystem::path& source, OffPalettePixels& offPalette) {
    requireCellOnGrid(sheet, recordNumber, source);
    const Point origin = ContactSheet::portraitOrigin(recordNumber);
    // The callback returns instead of throwing, so reading carries on past a bad pixel.
    // Descriptions stop at kNamed but the count does not; passing one object for all cells makes
    // that limit hold for the whole sheet. The caller must look at the count, as the returned
    // record does not show that pixels failed to match.
    return recordFromArea(sheet, origin.x, origin.y, match, [&](int x, int y, Rgb colour) {
        if (offPalette.named.size() < OffPalettePixels::kNamed) {
            offPalette.named.push_back(offPalettePixel(recordNumber, x, y, colour));
        }
        ++offPalette.count;
    });
}

IndexedImage diffPicture(std::span<const DiffRow> rows) {
    // The height follows the number of rows, 84 pixels each, so an empty span gives a picture of
    // height 0.
    IndexedImage picture =
        blankPicture({DiffPicture::kWidth, static_cast<int>(rows.size()) * DiffPicture::kRowHeight}, true);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const DiffRow& row = rows[index];
        // Half the margin goes above each portrait and half below: the second row's portraits
        // start at 84 + 2 = 86.
        const int top = static_cast<int>(index) * DiffPicture::kRowHeight + DiffPicture::kMargin / 2;
        const std::string label = std::to_string(row.recordNumber);
        // Centres the text line on the portrait's height: (80 - 16) / 2 puts it 32 pixels below
        // the top.
        drawLabel(picture, {DiffPicture::kMargin, top + (kPortraitRows - kCellHeight) / 2}, label);
        const int left = DiffPicture::kLabelWidth;
        drawPortrait(picture, {left, top}, row.a);
        drawPortrait(picture, {left + DiffPicture::kColumnWidth, top}, row.b);
        const int maskLeft = left + 2 * DiffPicture::kColumnWidth;
        for (int y = 1; y <= kPortraitRows; ++y) {
            for (int x = 1; x <= kPortraitColumns; ++x) {
                // Compares the stored pixel codes, not the colours drawn for them.
                if (pixelAt(row.a, x, y) != pixelAt(row.b, x, y))
                    picture.at(maskLeft + x - 1, top + y - 1) = kMaskIndex;
            }
        }
    }
    return picture;
}

}  // namespace vexo
