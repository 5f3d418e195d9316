#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pictures/png_file.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/portrait_record.hpp"
#include "shell/screen_facts/palette.hpp"
#include "shell/screen_facts/text_grid.hpp"

namespace vexo {

// All portraits of an archive at their own size in a grid, left to right and
// top to bottom, each with its record number centred under it in light grey,
// on dark grey: neither is one of the eight portrait colours, so a sheet reads
// back into the records (docs/contact-sheet.md).
//
// Record n (from 1) is cell n - 1: grid column (n - 1) % 20, grid row
// (n - 1) / 20. A cell is 72 x 104 pixels: a 4-pixel margin, the 64 x 80
// portrait, 4 pixels on its right; under the portrait 2 pixels, the label band
// of one text line (16 pixels), 2 pixels. The sheet is 20 x 16 cells, 1440 x
// 1664 pixels; the cells after record 307 stay empty.
struct ContactSheet {
    static constexpr int kGridColumns = 20;
    static constexpr int kGridRows = (kRecordCount + kGridColumns - 1) / kGridColumns;
    static constexpr int kMargin = 4;
    static constexpr int kLabelGap = 2;
    static constexpr int kSheetCellWidth = kMargin + kPortraitColumns + kMargin;
    static constexpr int kSheetCellHeight = kMargin + kPortraitRows + kLabelGap + kCellHeight + kLabelGap;
    static constexpr PictureSize kSize{kGridColumns * kSheetCellWidth, kGridRows* kSheetCellHeight};
    static constexpr int kBackgroundColour = colour::kDarkGrey;
    static constexpr int kLabelColour = colour::kLightGrey;

    struct Point {
        int x;
        int y;
    };

    // Top-left pixel of record n's portrait (n from 1).
    static constexpr Point portraitOrigin(int recordNumber) {
        const int cell = recordNumber - 1;
        return {(cell % kGridColumns) * kSheetCellWidth + kMargin, (cell / kGridColumns) * kSheetCellHeight + kMargin};
    }
    // Top-left pixel of a label `width` pixels wide under record n's portrait.
    static constexpr Point labelOrigin(int recordNumber, int width) {
        const Point portrait = portraitOrigin(recordNumber);
        return {portrait.x + (kPortraitColumns - width) / 2, portrait.y + kPortraitRows + kLabelGap};
    }
};

// records[i] is record i + 1; there are kRecordCount of them.
IndexedImage contactSheet(std::span<const PortraitRecord> records);

// Record n's portrait read back from a contact sheet of ContactSheet::kSize.
// Throws ToolError naming `source` when the cell does not line up with the
// grid (an edge row or column of it all in the sheet's own colours) and, with
// exact matching, at the first pixel that is none of the eight colours, by
// record, cell x/y and sheet x/y.
PortraitRecord sheetCellRecord(const RgbImage& sheet, int recordNumber, ColourMatch match,
                               const std::filesystem::path& source);

// The pixels inside cells that are none of the eight colours, gathered over
// the cells of a sheet: the first kNamed described, all of them counted.
struct OffPalettePixels {
    static constexpr std::size_t kNamed = 20;
    std::vector<std::string> named;  // "record 12 cell pixel (3, 4), sheet pixel (...) #123456"
    std::size_t count = 0;
};
// As above, but with exact matching a pixel that is none of the eight colours
// is added to `offPalette` instead of thrown.
PortraitRecord sheetCellRecord(const RgbImage& sheet, int recordNumber, ColourMatch match,
                               const std::filesystem::path& source, OffPalettePixels& offPalette);

// The picture of a diff: a row for each record, A, B and a mask of the
// changed pixels in light red on dark grey, the record number in light grey
// on the left.
struct DiffRow {
    int recordNumber = 0;
    PortraitRecord a;
    PortraitRecord b;
};
struct DiffPicture {
    static constexpr int kMargin = 4;
    static constexpr int kLabelWidth = 3 * kCellWidth + 2 * kMargin;
    static constexpr int kColumnWidth = kPortraitColumns + kMargin;
    static constexpr int kWidth = kLabelWidth + 3 * kColumnWidth;
    static constexpr int kRowHeight = kPortraitRows + kMargin;
    static constexpr int kMaskColour = colour::kLightRed;
};
IndexedImage diffPicture(std::span<const DiffRow> rows);

}  // namespace vexo
