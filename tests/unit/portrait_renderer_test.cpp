/*
 * Draws bit row files onto a test screen and checks what appears there. Such a file holds 640
 * items of 24 digits; an item colours eight neighbouring pixels, its three slices of eight digits
 * being planes 1 to 3. A portrait pixel is shown twice, as a single dot in the preview and as a 4
 * x 4 cell in the zoom area. The renderer tests put the file in a Workspace folder, call
 * drawForView and probe the screen; drawForEditor is run just for its file number.
 */
#include "display/portrait_renderer.hpp"

#include <gtest/gtest.h>

#include "display/portrait_geometry.hpp"
#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/pixel_code.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/screen_probe.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::bitRowFile;
using testing::bitRowFileOf;
using testing::boxIs;
using testing::fatalMessageOf;
using testing::portraitMismatch;
using testing::portraitPixelShows;
using testing::Workspace;

const std::string kBin(kBitRowName);
const std::string kAllClear(24, '0');

void writeBitRows(const Workspace& w, const std::vector<std::string>& items) {
    w.folder.write(kBin, bitRowFile(items));
}

// Erases one portrait pixel in both places, so that a whole-screen check for 0 afterwards finds
// anything drawn elsewhere. Check the pixel itself before calling this.
void blackOut(Workspace& w, int column, int row) {
    const ScreenPoint preview = PortraitGeometry::previewPixel(column, row);
    const ScreenPoint a = PortraitGeometry::zoomCellTopLeft(column, row);
    const ScreenPoint b = PortraitGeometry::zoomCellBottomRight(column, row);
    w.services.setPixel(preview.x, preview.y, 0);
    w.services.fillBox(a.x, a.y, b.x, b.y, 0);
}

TEST(PortraitGeometry, CornerPixels) {
    struct Case {
        int column, row;
        ScreenPoint preview, cellTopLeft, cellBottomRight;
    };
    // Preview x is 40 + column and y is 49 + row; a zoom cell starts at 130 + 4 x column, 36 + 4 x
    // row and ends 3 further each way. Column 64 gives x 104 and 386 to 389.
    const Case cases[] = {
        {1, 1, {41, 50}, {134, 40}, {137, 43}},
        {64, 1, {104, 50}, {386, 40}, {389, 43}},
        {1, 80, {41, 129}, {134, 356}, {137, 359}},
        {64, 80, {104, 129}, {386, 356}, {389, 359}},
    };
    for (const Case& c : cases) {
        const auto p = PortraitGeometry::previewPixel(c.column, c.row);
        const auto a = PortraitGeometry::zoomCellTopLeft(c.column, c.row);
        const auto b = PortraitGeometry::zoomCellBottomRight(c.column, c.row);
        EXPECT_EQ(std::tie(p.x, p.y), std::tie(c.preview.x, c.preview.y)) << c.column << "," << c.row;
        EXPECT_EQ(std::tie(a.x, a.y), std::tie(c.cellTopLeft.x, c.cellTopLeft.y)) << c.column << "," << c.row;
        EXPECT_EQ(std::tie(b.x, b.y), std::tie(c.cellBottomRight.x, c.cellBottomRight.y)) << c.column << "," << c.row;
    }
}

TEST(PortraitRenderer, EveryPixelOfARecordInBothPlaces) {
    const PortraitRecord record = testing::randomRecord(77);
    Workspace w;
    w.folder.write(kBin, bitRowFileOf(record));
    drawForView(w.services);
    // Has to come before the boxes below, which wipe the portrait out.
    EXPECT_EQ(portraitMismatch(w.screen(), record), "");
    // Nothing outside the preview and the zoom area.
    w.services.fillBox(41, 50, 104, 129, 0);
    w.services.fillBox(134, 40, 389, 359, 0);
    EXPECT_TRUE(boxIs(w.screen(), 0, 0, kScreenWidth - 1, kScreenHeight - 1, 0));
}

TEST(PortraitRenderer, CornerPixelsLandInTheirCells) {
    struct Case {
        int line, pixel;  // the item and the character of its slices
        int column, row;
    };
    // Items run left to right, eight to a row: item 9 opens row 2 and item 633 = 8 x 79 + 1 opens
    // row 80.
    const Case cases[] = {{1, 1, 1, 1}, {8, 8, 64, 1}, {9, 1, 1, 2}, {633, 1, 1, 80}, {640, 8, 64, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "item " << c.line << " pixel " << c.pixel);
        Workspace w;
        std::vector<std::string> items(kGroupCount, kAllClear);
        items[c.line - 1][c.pixel - 1] = '1';  // plane 1: blue
        writeBitRows(w, items);
        drawForView(w.services);
        EXPECT_TRUE(portraitPixelShows(w.screen(), c.column, c.row, 1));
        blackOut(w, c.column, c.row);
        EXPECT_TRUE(boxIs(w.screen(), 0, 0, kScreenWidth - 1, kScreenHeight - 1, 0)) << "something else was drawn";
    }
}

TEST(PortraitRenderer, TheSevenDrawsLeaveEachCodesColour) {
    // Pixel k of the item has the k-th code; clear bits draw nothing over the grey.
    const std::string plane1 = "01001101", plane2 = "00101011", plane3 = "00010111";
    // Read the three strings downwards: pixel 5 has 1, 1, 0, hence 1 + 4 = 5, while pixel 1 has 0,
    // 0, 0 and keeps the background 7.
    const int colours[8] = {7, 1, 4, 10, 5, 11, 14, 15};
    Workspace w;
    // A background other than 0, so that painting black for clear bits would be noticed.
    w.services.fillBox(0, 0, kScreenWidth - 1, kScreenHeight - 1, 7);
    std::vector<std::string> items(kGroupCount, kAllClear);
    items[0] = plane1 + plane2 + plane3;
    writeBitRows(w, items);
    drawForView(w.services);
    for (int k = 1; k <= 8; ++k) EXPECT_TRUE(portraitPixelShows(w.screen(), k, 1, colours[k - 1])) << "pixel " << k;
    EXPECT_TRUE(boxIs(w.screen(), 41 + 8, 50, 104, 129, 7));
}

TEST(PortraitRenderer, ShortLongAndMalformedItems) {
    struct Case {
        const char* name;
        std::string item;
        int colours[8];
    };
    // Only the digit 1 sets a bit; digits missing from a short item count as clear and those after
    // the 24th are ignored. In "0000000111" the eighth digit makes pixel 8 blue, and the ninth and
    // tenth make pixels 1 and 2 red.
    const Case cases[] = {
        {"only \"1\"", "1", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"plane 1 and part of plane 2", "0000000111", {4, 4, 0, 0, 0, 0, 0, 1}},
        {"30 characters", std::string(24, '0') + "111111", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"long with set bits", std::string(24, '1') + "000000", {15, 15, 15, 15, 15, 15, 15, 15}},
        {"2, blanks and letters",
         "21 x1111"
         "1 2 1111"
         "11111111",
         {14, 11, 10, 10, 15, 15, 15, 15}},
        {"empty", "", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        std::vector<std::string> items(kGroupCount, kAllClear);
        items[0] = c.item;
        writeBitRows(w, items);
        drawForView(w.services);
        for (int k = 1; k <= 8; ++k)
            EXPECT_TRUE(portraitPixelShows(w.screen(), k, 1, c.colours[k - 1])) << "pixel " << k;
        // Pixel 9 belongs to the second item: the extra digits of an overlong first item must not
        // spill into it.
        EXPECT_TRUE(portraitPixelShows(w.screen(), 9, 1, 0));
    }
}

TEST(PortraitRenderer, AShortFileDrawsWhatItHasThenEnds) {
    Workspace w;
    // Item 640 is missing, which covers columns 57 to 64 of row 80. The items before it are
    // already on screen when the read fails, so row 80 is white up to x 96 (40 + 56) in the
    // preview and 357 in the zoom area.
    writeBitRows(w, std::vector<std::string>(kGroupCount - 1, std::string(24, '1')));
    EXPECT_EQ(fatalMessageOf([&] { drawForView(w.services); }), fatal::kInputPastEnd);
    EXPECT_TRUE(boxIs(w.screen(), 41, 50, 104, 128, 15));
    EXPECT_TRUE(boxIs(w.screen(), 41, 129, 96, 129, 15));
    EXPECT_TRUE(boxIs(w.screen(), 97, 129, 104, 129, 0));
    EXPECT_TRUE(boxIs(w.screen(), 134, 40, 389, 355, 15));
    EXPECT_TRUE(boxIs(w.screen(), 134, 356, 357, 359, 15));
    EXPECT_TRUE(boxIs(w.screen(), 358, 356, 389, 359, 0));
}

TEST(PortraitRenderer, MissingFileAndTheFileNumbersOfBothEntries) {
    Workspace w;
    EXPECT_EQ(fatalMessageOf([&] { drawForView(w.services); }), fatal::kFileNotFound);
    writeBitRows(w, std::vector<std::string>(kGroupCount, kAllClear));
    // A number already in use refuses the open: each entry reads under its own number.
    w.services.openForReading(kBitRowName, kEditorBitRowFileNumber);
    EXPECT_EQ(fatalMessageOf([&] { drawForView(w.services); }), "");
    EXPECT_EQ(fatalMessageOf([&] { drawForEditor(w.services); }), fatal::kIllegalFunctionCall);
    w.services.closeFile(kEditorBitRowFileNumber);
    // This open succeeds only if the earlier drawForView released its number, so the swap also
    // covers the closing of the file.
    w.services.openForReading(kBitRowName, kViewBitRowFileNumber);
    EXPECT_EQ(fatalMessageOf([&] { drawForEditor(w.services); }), "");
    EXPECT_EQ(fatalMessageOf([&] { drawForView(w.services); }), fatal::kIllegalFunctionCall);
}

}  // namespace
}  // namespace vexo
