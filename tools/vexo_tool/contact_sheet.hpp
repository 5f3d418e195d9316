#pragma once

#include <span>

#include "portrait/portrait_record.hpp"
#include "shell/palette.hpp"
#include "shell/text_grid.hpp"
#include "tools/vexo_tool/png_file.hpp"

namespace vexo {

// All portraits of an archive at their own size in a grid, left to right and
// top to bottom, each with its record number centred under it, on a dark grey
// that none of the eight portrait colours is.
struct ContactSheet {
    static constexpr int kGridColumns = 20;
    static constexpr int kGridRows = (kRecordCount + kGridColumns - 1) / kGridColumns;
    static constexpr int kMargin = 4;
    static constexpr int kLabelGap = 2;
    static constexpr int kSheetCellWidth = kMargin + kPortraitColumns + kMargin;
    static constexpr int kSheetCellHeight = kMargin + kPortraitRows + kLabelGap + kCellHeight + kLabelGap;
    static constexpr PictureSize kSize{kGridColumns * kSheetCellWidth, kGridRows* kSheetCellHeight};
    static constexpr int kBackgroundColour = colour::kDarkGrey;
    static constexpr int kLabelColour = colour::kWhite;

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

}  // namespace vexo
