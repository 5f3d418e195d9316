// The paint model: every tool on small pictures, the selection, undo and
// redo, the paintings' clipboard and draft, and the stroke script that the
// browser test plays on the page with real pointer input
// (tests/data/paint/strokes.txt): the same strokes give the same record bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_access/tool_archive.hpp"
#include "demo/demo_archive.hpp"
#include "paint/paintings.hpp"
#include "portrait/records/pixel_code.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

// A colour is an index from 0 to 7, not the stored pixel code, which kPixelCodes gives for it. The
// tests below write it as one digit.
constexpr PaintColour kWhite = 0, kBlack = 1, kRed = 2, kBlue = 3, kGreen = 4, kCyan = 5, kYellow = 6;

PortraitRecord filledRecord(PaintColour colour) {
    PaintPixels pixels;
    pixels.fill(colour);
    return recordOfPixels(pixels);
}

// The top left `width` x `rows.size()` pixels as text: a digit is a colour
// (0 White ... 7 Magenta).
std::vector<std::string> corner(const Painting& painting, int width, int height) {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) row += static_cast<char>('0' + painting.colourAt({x, y}));
        rows.push_back(row);
    }
    return rows;
}

// A picture laid into the top left from rows of digits.
Painting paintingOf(const std::vector<std::string>& rows, PaintColour rest = kWhite) {
    // Pixels outside the given rows keep `rest`. A row must be no wider than kPaintWidth, or y *
    // kPaintWidth + x runs on into the next line of the picture. The picture becomes the
    // painting's base record, so it counts as no undo step.
    PaintPixels pixels;
    pixels.fill(rest);
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        for (int x = 0; x < static_cast<int>(rows[static_cast<std::size_t>(y)].size()); ++x) {
            pixels[static_cast<std::size_t>(y * kPaintWidth + x)] =
                static_cast<PaintColour>(rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] - '0');
        }
    }
    return Painting(recordOfPixels(pixels));
}

// One whole pointer gesture: press at the first point, drag through the others, release. A single
// point is a click. `points` must not be empty, since front() of an empty vector is undefined. The
// button is told at the press and holds for the whole stroke.
void stroke(Painting& painting, PaintTool tool, const std::vector<PaintPoint>& points, const PaintBrush& brush = {},
            bool secondButton = false) {
    painting.press(tool, points.front(), secondButton, brush);
    for (std::size_t i = 1; i < points.size(); ++i) painting.drag(points[i]);
    painting.release();
}

TEST(PaintPixels, RecordsRoundTripAndColoursAreTheEditorsCodes) {
    // Each demo portrait has to survive the way to pixels and back byte for byte: the tools work
    // on pixels, but the archive takes records.
    for (int record = 1; record <= kRecordCount; ++record) {
        const PortraitRecord demo = demoPortrait(record);
        ASSERT_EQ(recordOfPixels(pixelsOfRecord(demo)), demo) << "record " << record;
    }
    // Colour c at (x, y) is the code of the editor's key c + 1 at column x + 1, row y + 1.
    for (PaintColour colour = 0; colour < kPaintColourCount; ++colour) {
        PaintPixels pixels;
        pixels.fill(kBlack);
        // The point moves with the colour to reach different columns and rows: colour 0 lies at
        // (9, 3), colour 7 at (58, 66), both inside 64 x 80. Paint points count from 0 and pixelAt
        // from 1, hence the + 1 below.
        const PaintPoint at{static_cast<int>(9 + colour * 7), static_cast<int>(3 + colour * 9)};
        pixels[static_cast<std::size_t>(at.index())] = colour;
        const PortraitRecord record = recordOfPixels(pixels);
        EXPECT_EQ(pixelAt(record, at.x + 1, at.y + 1), kPixelCodes[colour].code) << int{colour};
        // The neighbour to the right still has the black of the background, so setting one pixel
        // does not spill into the next.
        EXPECT_EQ(pixelAt(record, at.x + 2, at.y + 1), kPixelCodes[kBlack].code);
    }
}

// One stroke on a small picture. `start` and `expected` are rows of colour digits at the top left,
// and the rest of the portrait is white. The size of `expected` decides how much is compared.
struct ToolCase {
    const char* name;
    std::vector<std::string> start;
    PaintTool tool;
    std::vector<PaintPoint> points;
    bool secondButton;
    std::vector<std::string> expected;
};

TEST(Painting, EachToolPaintsWhatItShould) {
    const std::vector<std::string> blank(5, "000000");
    // The brush below paints 1 with the first button and 2 with the second. The drag from (0, 0)
    // to (5, 2) steps down after every two columns, then runs straight down to (5, 4). The line
    // ends at (5, 1), and nothing stays of its passing through (4, 4). Fill spreads across edges
    // only: in the corner case (1, 1) touches (0, 0) just diagonally and stays 0.
    const std::vector<ToolCase> cases{
        {"pencil click", blank, PaintTool::pencil, {{2, 1}}, false, {"000000", "001000", "000000", "000000", "000000"}},
        {"pencil drag joins the points",
         blank,
         PaintTool::pencil,
         {{0, 0}, {5, 2}, {5, 4}},
         false,
         {"110000", "001100", "000011", "000001", "000001"}},
        {"right button paints the secondary colour",
         blank,
         PaintTool::pencil,
         {{0, 4}, {3, 4}},
         true,
         {"000000", "000000", "000000", "000000", "222200"}},
        {"pencil from past the edge",
         blank,
         PaintTool::pencil,
         {{-4, 1}, {2, 1}},
         false,
         {"000000", "111000", "000000", "000000", "000000"}},
        {"line: only where it ends",
         blank,
         PaintTool::line,
         {{0, 0}, {4, 4}, {5, 1}},
         false,
         {"111000", "000111", "000000", "000000", "000000"}},
        {"rectangle outline, dragged backwards",
         blank,
         PaintTool::rectangle,
         {{4, 3}, {1, 1}},
         false,
         {"000000", "011110", "010010", "011110", "000000"}},
        {"filled rectangle",
         blank,
         PaintTool::filledRectangle,
         {{1, 1}, {3, 2}},
         true,
         {"000000", "022200", "022200", "000000", "000000"}},
        {"fill stays inside the outline",
         {"000000", "011110", "010010", "011110", "000000"},
         PaintTool::fill,
         {{2, 2}},
         false,
         {"000000", "011110", "011110", "011110", "000000"}},
        {"fill goes round, not through corners",
         {"010000", "100000", "000000"},
         PaintTool::fill,
         {{0, 0}},
         true,
         {"210000", "100000", "000000"}},
        {"fill outside fills the rest", {"000", "010", "000"}, PaintTool::fill, {{0, 0}}, true, {"222", "212", "222"}},
        {"replace one colour everywhere",
         {"0310", "3033", "0003"},
         PaintTool::replace,
         {{1, 0}},
         false,
         {"0110", "1011", "0001"}},
        {"replace of the colour itself changes nothing", {"0110"}, PaintTool::replace, {{1, 0}}, false, {"0110"}},
        {"eyedropper paints nothing", {"0310"}, PaintTool::eyedropper, {{1, 0}}, false, {"0310"}},
    };
    PaintBrush brush;
    brush.primary = kBlack;
    brush.secondary = kRed;
    for (const ToolCase& c : cases) {
        Painting painting = paintingOf(c.start);
        stroke(painting, c.tool, c.points, brush, c.secondButton);
        const int width = static_cast<int>(c.expected.front().size());
        EXPECT_EQ(corner(painting, width, static_cast<int>(c.expected.size())), c.expected) << c.name;
        // A stroke that leaves the pixels as they were must add no undo step, so the expected
        // count follows from comparing start with expected.
        EXPECT_EQ(painting.undoSteps(), c.start == c.expected ? 0u : 1u) << c.name;
    }
}

TEST(Painting, DitherBrushLaysTheOrderedPatternOfBothColours) {
    PaintBrush brush;
    brush.primary = kBlue;
    brush.secondary = kYellow;
    struct Case {
        int level;
        bool secondButton;
        std::vector<std::string> expected;
    };
    // Bayer 4 x 4: 0 8 2 10 / 12 4 14 6 / 3 11 1 9 / 15 7 13 5; below the level: the first colour.
    const std::vector<Case> cases{
        {8, false, {"3636", "6363", "3636", "6363"}}, {8, true, {"6363", "3636", "6363", "3636"}},
        {4, false, {"3636", "6666", "3636", "6666"}}, {1, false, {"3666", "6666", "6666", "6666"}},
        {0, false, {"6666", "6666", "6666", "6666"}}, {16, false, {"3333", "3333", "3333", "3333"}},
    };
    for (const Case& c : cases) {
        Painting painting(filledRecord(kWhite));
        brush.ditherLevel = c.level;
        // Four rows painted in one stroke, back and forth; and again over it: one pattern.
        for (int pass = 0; pass < 2; ++pass) {
            // The second pass shows that the colour depends on the place alone: a pixel crossed
            // again in a later stroke comes out the same.
            stroke(painting, PaintTool::dither, {{0, 0}, {3, 0}, {3, 1}, {0, 1}, {0, 2}, {3, 2}, {3, 3}, {0, 3}}, brush,
                   c.secondButton);
        }
        EXPECT_EQ(corner(painting, 4, 4), c.expected) << "level " << c.level;
        // Anchored to the portrait: the pattern at (4, 4) is the one at (0, 0).
        stroke(painting, PaintTool::dither, {{4, 4}}, brush, c.secondButton);
        // The pattern repeats every 4 pixels, so a stroke begun at (4, 4) takes the first cell of
        // the matrix because of where it lies, not because it begins there.
        EXPECT_EQ(painting.colourAt({4, 4}), painting.colourAt({0, 0})) << "level " << c.level;
    }
}

TEST(Painting, MirrorsPaintAboutEitherAxisOrBoth) {
    struct Case {
        bool vertical, horizontal;
        std::vector<PaintPoint> painted;
    };
    // The portrait is 64 x 80, so column x mirrors to 63 - x and row y to 79 - y: (2, 3) goes to
    // (61, 3), to (2, 76) and, with both axes on, also to (61, 76).
    const std::vector<Case> cases{
        {false, false, {{2, 3}}},
        {true, false, {{2, 3}, {61, 3}}},
        {false, true, {{2, 3}, {2, 76}}},
        {true, true, {{2, 3}, {61, 3}, {2, 76}, {61, 76}}},
    };
    for (const Case& c : cases) {
        for (const PaintTool tool : {PaintTool::pencil, PaintTool::line, PaintTool::rectangle, PaintTool::dither}) {
            PaintBrush brush;
            brush.primary = kGreen;
            brush.mirrorVertical = c.vertical;
            brush.mirrorHorizontal = c.horizontal;
            // At the full level the dither brush lays just the primary colour, so one expected
            // count serves all four tools.
            brush.ditherLevel = kDitherLevels;
            Painting painting(filledRecord(kWhite));
            stroke(painting, tool, {{2, 3}}, brush);
            int count = 0;
            // Counted over the whole portrait, so a green pixel anywhere else fails the case too.
            for (const PaintColour colour : painting.pixels()) count += colour == kGreen;
            EXPECT_EQ(count, static_cast<int>(c.painted.size())) << static_cast<int>(tool);
            for (const PaintPoint p : c.painted) EXPECT_EQ(painting.colourAt(p), kGreen) << p.x << "," << p.y;
        }
    }
    // A fill is mirrored too: two separate boxes, one filled by its mirror image.
    Painting painting(filledRecord(kWhite));
    PaintBrush outline;
    stroke(painting, PaintTool::rectangle, {{1, 1}, {4, 4}}, outline);
    // This box is the mirror image of the first: columns 1 to 4 become 62 to 59. The fill at (2,
    // 2) therefore has its mirror start at (61, 2), inside the second box.
    stroke(painting, PaintTool::rectangle, {{59, 1}, {62, 4}}, outline);
    PaintBrush mirrored;
    mirrored.primary = kRed;
    mirrored.mirrorVertical = true;
    stroke(painting, PaintTool::fill, {{2, 2}}, mirrored);
    EXPECT_EQ(painting.colourAt({2, 3}), kRed);
    EXPECT_EQ(painting.colourAt({61, 2}), kRed);
    EXPECT_EQ(painting.colourAt({0, 0}), kWhite);
    // Both halves of the mirrored fill make one step, added to the two outlines.
    EXPECT_EQ(painting.undoSteps(), 3u);
}

TEST(Painting, SelectionMovesFloatingFlipsClearsAndPastesIntoAnotherPainting) {
    PaintBrush brush;
    brush.secondary = kCyan;
    Painting painting = paintingOf({"12000000", "34000000", "00000000", "00000777"});
    // A drag that starts outside a selection chooses a rectangle, both corners included: (0, 0) to
    // (1, 1) is 2 wide and 2 high. A drag that starts inside the selection moves the block
    // instead.
    stroke(painting, PaintTool::select, {{0, 0}, {1, 1}}, brush);
    ASSERT_TRUE(painting.selection());
    EXPECT_EQ(painting.selection()->rect, (PaintRect{0, 0, 2, 2}));
    EXPECT_EQ(painting.undoSteps(), 0u) << "choosing a rectangle changes no pixel";

    // Moved right by 5 and down by 2, over the 7s: the hole is the secondary colour.
    stroke(painting, PaintTool::select, {{1, 1}, {6, 3}}, brush);
    // The block covers the 7s at columns 5 and 6; the one at column 7 stays in sight.
    EXPECT_EQ(corner(painting, 8, 4), (std::vector<std::string>{"55000000", "55000000", "00000120", "00000347"}));
    // Moved again: what it covered shows again.
    stroke(painting, PaintTool::select, {{5, 2}, {5, 0}}, brush);
    // A block that floats already leaves no second hole: the 7s come back and no further 5s
    // appear.
    EXPECT_EQ(corner(painting, 8, 4), (std::vector<std::string>{"55000120", "55000340", "00000000", "00000777"}));
    EXPECT_TRUE(painting.flipSelection(true));
    EXPECT_EQ(corner(painting, 8, 2), (std::vector<std::string>{"55000210", "55000430"}));
    EXPECT_TRUE(painting.flipSelection(false));
    EXPECT_EQ(corner(painting, 8, 2), (std::vector<std::string>{"55000430", "55000210"}));
    // Two moves and two flips make four steps.
    EXPECT_EQ(painting.undoSteps(), 4u);

    // Copied whole even where it reaches past the right edge; pasted into
    // another painting at a place of its own.
    stroke(painting, PaintTool::select, {{5, 0}, {63, 2}}, brush);
    // The block was dragged by (58, 2), so its left column lies at 63 and its right one at 64,
    // outside the portrait. The copy still has all four values, row by row.
    const PaintBlock block = painting.copySelection();
    EXPECT_EQ(block, (PaintBlock{2, 2, {4, 3, 2, 1}}));
    Painting other(filledRecord(kBlack));
    EXPECT_TRUE(other.paste(block, {10, 20}));
    EXPECT_EQ(other.colourAt({10, 20}), 4);
    EXPECT_EQ(other.colourAt({11, 21}), 1);
    // The pasted block floats: moved, it leaves the painting as it was beneath.
    stroke(other, PaintTool::select, {{10, 20}, {0, 0}});
    EXPECT_EQ(other.colourAt({10, 20}), kBlack);
    EXPECT_EQ(other.colourAt({0, 0}), 4);
    // Moved past the corner, it stays on the portrait by one pixel.
    stroke(other, PaintTool::select, {{0, 0}, {-30, -30}});
    // The drag asks for (-30, -30), but the block stops at (-1, -1), where its lower right pixel,
    // a 1, still covers (0, 0).
    EXPECT_EQ(other.selection()->rect, (PaintRect{-1, -1, 2, 2}));
    EXPECT_EQ(other.colourAt({0, 0}), 1);
    // Cleared: the floating block is gone, its rectangle filled.
    EXPECT_TRUE(other.clearSelection(kRed));
    EXPECT_EQ(other.colourAt({0, 0}), kRed);
    // Of the 2 x 2 rectangle at (-1, -1) just (0, 0) is on the portrait, so the red reaches no
    // other pixel.
    EXPECT_EQ(other.colourAt({1, 1}), kBlack);
    // Painting drops the selection.
    stroke(other, PaintTool::pencil, {{5, 5}});
    EXPECT_FALSE(other.selection());
    // With no selection a flip reports false and a copy gives an empty block.
    EXPECT_FALSE(other.flipSelection(true));
    EXPECT_TRUE(other.copySelection().empty());
}

TEST(Painting, StepsUndoneOneByOneAndRedoneWithoutLimit) {
    const PortraitRecord base = demoPortrait(12);
    Painting painting(base);
    // after[n] holds the pixels after n steps, with after[0] the untouched base; undo and redo are
    // both measured against it.
    std::vector<PaintPixels> after{painting.pixels()};
    PaintBrush brush;
    brush.primary = kRed;
    stroke(painting, PaintTool::pencil, {{1, 1}, {30, 40}}, brush);
    after.push_back(painting.pixels());
    stroke(painting, PaintTool::filledRectangle, {{10, 10}, {20, 30}}, brush, true);
    after.push_back(painting.pixels());
    // Choosing the rectangle is no step, so these four strokes count as three.
    stroke(painting, PaintTool::select, {{10, 10}, {15, 15}}, brush);
    stroke(painting, PaintTool::select, {{12, 12}, {40, 60}}, brush);
    after.push_back(painting.pixels());
    const auto movedSelection = painting.selection();
    ASSERT_EQ(painting.strokes(), 3);
    EXPECT_TRUE(painting.changed());

    // Three undos lead through after[2] and after[1] to after[0]; a fourth has nothing left to
    // take back and returns false.
    for (int step = 2; step >= 0; --step) {
        ASSERT_TRUE(painting.undo());
        EXPECT_EQ(painting.pixels(), after[static_cast<std::size_t>(step)]) << "undone to " << step;
    }
    EXPECT_FALSE(painting.undo());
    EXPECT_FALSE(painting.changed());
    EXPECT_EQ(painting.record(), base);
    for (int step = 1; step <= 3; ++step) {
        ASSERT_TRUE(painting.redo());
        EXPECT_EQ(painting.pixels(), after[static_cast<std::size_t>(step)]) << "redone to " << step;
    }
    EXPECT_FALSE(painting.redo());
    EXPECT_EQ(painting.selection(), movedSelection) << "the redone move floats again";

    // A stroke that changes nothing is no step and keeps the redo; a new one drops it.
    painting.undo();
    // Pixel (1, 1) is red already from the first stroke, so the redo of the move stays. Red at
    // (63, 79) does change the portrait and drops that redo; two steps kept and one new make three
    // again.
    stroke(painting, PaintTool::pencil, {{1, 1}}, brush);
    EXPECT_EQ(painting.redoSteps(), 1u);
    stroke(painting, PaintTool::pencil, {{63, 79}}, brush);
    EXPECT_EQ(painting.redoSteps(), 0u);
    EXPECT_EQ(painting.strokes(), 3);

    // A cancelled stroke leaves nothing; undo in the middle of a stroke takes it back first.
    painting.press(PaintTool::line, {0, 79}, false, brush);
    painting.drag({63, 0});
    EXPECT_TRUE(painting.cancel());
    EXPECT_EQ(painting.strokes(), 3);
    painting.press(PaintTool::line, {0, 79}, false, brush);
    painting.drag({63, 0});
    // One call does two things: it drops the unfinished line and takes back the last finished
    // step, the pixel at (63, 79), which leads to after[2].
    EXPECT_TRUE(painting.undo());
    EXPECT_EQ(painting.pixels(), after[2]);

    // Begun again from a record, as a step of its own.
    ASSERT_TRUE(painting.replaceWith(base));
    EXPECT_EQ(painting.record(), base);
    EXPECT_FALSE(painting.selection());
    EXPECT_FALSE(painting.replaceWith(base)) << "nothing to change, no step";
    // The second replaceWith added no step, so a single undo gets back to the pixels before the
    // first.
    ASSERT_TRUE(painting.undo());
    EXPECT_EQ(painting.pixels(), after[2]);

    // Thousands of steps, all undone.
    Painting many(base);
    // The points run along the rows, and i = 4999 is (7, 78), so no pixel is visited twice. A
    // pixel that already has its colour gives no step, which is why the count is only expected to
    // exceed 4000.
    for (int i = 0; i < 5000; ++i) {
        brush.primary = static_cast<PaintColour>(i % kPaintColourCount);
        stroke(many, PaintTool::pencil, {{i % kPaintWidth, (i / kPaintWidth) % kPaintHeight}}, brush);
    }
    EXPECT_GT(many.strokes(), 4000);
    while (many.undo()) {
    }
    EXPECT_EQ(many.record(), base);
}

TEST(Painting, UndoRestoresTheSelectionWithItsPixels) {
    // A block lifted and not moved changes no pixel; an older step undone
    // under it must not come back when it then moves.
    PaintBrush brush;
    Painting painting(filledRecord(kWhite));
    stroke(painting, PaintTool::pencil, {{3, 3}}, brush);
    stroke(painting, PaintTool::select, {{0, 0}, {5, 5}}, brush);
    // Press and release at one point lift the block without moving it. It now carries the black
    // pixel of (3, 3).
    stroke(painting, PaintTool::select, {{2, 2}, {2, 2}}, brush);
    // Undo takes back the pencil step and has to drop the selection with it. If the block stayed,
    // it would still hold the black pixel and lay it down again at the next move.
    ASSERT_TRUE(painting.undo());
    EXPECT_FALSE(painting.selection());
    stroke(painting, PaintTool::select, {{0, 0}, {5, 5}}, brush);
    stroke(painting, PaintTool::select, {{2, 2}, {12, 2}}, brush);
    // The move by 10 columns leaves a hole in the default brush's secondary colour, so this check
    // also needs that default to be white.
    for (const PaintColour colour : painting.pixels()) ASSERT_EQ(colour, kWhite);
}

TEST(Paintings, KeepEachRecordsPaintingShareTheClipboardAndSurviveADraft) {
    Paintings paintings;
    PaintBrush brush;
    // The reference has to stay valid while other records are opened: `five` is compared by
    // address and read again after 6 and 7 were added.
    Painting& five = paintings.open(5, demoPortrait(5));
    // One more than the colour already there, wrapping from 7 to 0, so the stroke is sure to
    // change (0, 0) whatever the portrait holds.
    const PaintColour painted = static_cast<PaintColour>((five.colourAt({0, 0}) + 1) % kPaintColourCount);
    brush.primary = painted;
    stroke(five, PaintTool::filledRectangle, {{0, 0}, {3, 3}}, brush);
    stroke(five, PaintTool::select, {{0, 0}, {3, 3}}, brush);
    ASSERT_TRUE(paintings.copy());
    // The drag that selects is not counted; the filled rectangle is the one stroke.
    EXPECT_EQ(paintings.changeName(), "record 5, 1 stroke");

    Painting& six = paintings.open(6, demoPortrait(6));
    EXPECT_FALSE(six.changed());
    // The clipboard belongs to Paintings and not to one painting, so the 4 x 4 block copied from 5
    // lands in 6, the one opened last. Pixel (4, 4) is just outside it and keeps the portrait's
    // colour.
    ASSERT_TRUE(paintings.paste());
    EXPECT_EQ(six.colourAt({0, 0}), painted);
    EXPECT_EQ(six.colourAt({3, 3}), painted);
    EXPECT_EQ(six.colourAt({4, 4}), pixelsOfRecord(demoPortrait(6))[4 * kPaintWidth + 4]);

    // Back to 5, the archive's record changed meanwhile: the painting is kept, and said to differ.
    Painting& again = paintings.open(5, demoPortrait(40));
    EXPECT_EQ(&again, &five);
    EXPECT_TRUE(paintings.archiveDiffers());
    EXPECT_EQ(again.colourAt({0, 0}), painted);
    // A painting with no step follows the archive.
    paintings.open(7, demoPortrait(7));
    // Nothing was painted on 7, so nothing is lost when the second open takes portrait 41 in its
    // place, and the painting agrees with the archive.
    EXPECT_EQ(paintings.open(7, demoPortrait(41)).record(), demoPortrait(41));
    EXPECT_FALSE(paintings.archiveDiffers());

    const std::string draft = paintings.draft();
    Paintings resumed;
    resumed.resume(draft);
    // resume() comes before open(): opening 5 with the archive record it was begun from gives the
    // painted pixels back, and the change name shows that the stroke count was kept too.
    EXPECT_EQ(resumed.open(5, demoPortrait(5)).record(), five.record());
    EXPECT_EQ(resumed.changeName(), "record 5, 1 stroke");
    EXPECT_EQ(resumed.open(6, demoPortrait(6)).record(), six.record());
    EXPECT_FALSE(resumed.archiveDiffers());
    // Record 7 had nothing to keep.
    EXPECT_EQ(draft.find("\n7 "), std::string::npos);

    // Written: begun again from what it wrote, nothing left in the draft.
    resumed.written();
    // written() concerns the current painting, here 6 as the one opened last: its strokes go back
    // to 0.
    EXPECT_EQ(resumed.changeName(), "record 6, 0 strokes");
    EXPECT_FALSE(resumed.current()->changed());

    // A damaged draft gives what it can and never a wrong painting.
    std::string damaged = draft;
    // Ten characters on from the line break is past the "5 " and within what is kept for that
    // record, so painting 5 is spoiled while 6 is left whole.
    damaged[damaged.find("\n5 ") + 10] = 'x';
    Paintings partly;
    // Two more bad lines follow, one with a record number out of range and one with no number.
    // They do not stop the rest: 5 begins again from the archive's record and 6 is still resumed.
    partly.resume(damaged + "99999 1 00 00\nnonsense\n");
    EXPECT_EQ(partly.open(5, demoPortrait(5)).record(), demoPortrait(5));
    EXPECT_EQ(partly.open(6, demoPortrait(6)).record(), six.record());
    Paintings none;
    // Only the first line is replaced here. Without the one it expects, resume() takes nothing
    // from the draft, though the lines after it are whole.
    none.resume("not a draft\n" + draft.substr(draft.find('\n') + 1));
    EXPECT_EQ(none.open(6, demoPortrait(6)).record(), demoPortrait(6));
}

// The stroke script: tests/data/paint/strokes.txt, records from the demo archive.
std::map<int, PortraitRecord> playScript(const std::string& path) {
    std::ifstream in(path);
    // EXPECT does not stop the function: when the file is missing the loop below reads no line and
    // an empty map is returned.
    EXPECT_TRUE(in) << path;
    // One Paintings serves the whole script, so a block copied in one record can be pasted into
    // another. Brush and tool likewise keep their values across records until a line changes them.
    Paintings paintings;
    PaintBrush brush;
    PaintTool tool = PaintTool::pencil;
    std::map<int, PortraitRecord> records;
    const std::map<std::string, PaintTool> tools{
        {"pencil", PaintTool::pencil},          {"line", PaintTool::line},    {"rectangle", PaintTool::rectangle},
        {"filled", PaintTool::filledRectangle}, {"fill", PaintTool::fill},    {"replace", PaintTool::replace},
        {"dither", PaintTool::dither},          {"select", PaintTool::select}};
    // Keeps the current painting's record under its number. It runs before the next record is
    // opened and once more at the end, or the last one would be lost. A record visited twice keeps
    // its latest state.
    auto note = [&] {
        if (paintings.current() != nullptr) records[paintings.currentRecord()] = paintings.current()->record();
    };
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        // A blank line gives no word, and # begins a remark. The test order matters: word[0] is
        // looked at only after a word was read.
        if (!(words >> word) || word[0] == '#') continue;
        if (word == "record") {
            note();
            int record = 0;
            words >> record;
            paintings.open(record, demoPortrait(record));
        } else if (word == "primary" || word == "secondary") {
            int colour = 0;
            words >> colour;
            (word == "primary" ? brush.primary : brush.secondary) = static_cast<PaintColour>(colour);
        } else if (word == "tool") {
            words >> word;
            // at() throws for a name that is not in the map, so a misspelt tool ends the test
            // instead of painting with the previous one.
            tool = tools.at(word);
        } else if (word == "mirror") {
            std::string axis, state;
            words >> axis >> state;
            (axis == "vertical" ? brush.mirrorVertical : brush.mirrorHorizontal) = state == "on";
        } else if (word == "dither") {
            // This line sets the level alone; the brush itself is chosen with "tool dither".
            words >> brush.ditherLevel;
        } else if (word == "stroke") {
            std::string button, point;
            words >> button;
            std::vector<PaintPoint> points;
            while (words >> point) {
                // Split at the comma, "-4,1" becomes x = -4 and y = 1, so a stroke may begin
                // outside the portrait.
                const auto comma = point.find(',');
                points.push_back({std::stoi(point.substr(0, comma)), std::stoi(point.substr(comma + 1))});
            }
            // A button word other than "right" means the first button. A "record" line has to come
            // earlier in the script, since current() is null until a record is opened.
            stroke(*paintings.current(), tool, points, brush, button == "right");
        } else if (word == "flip") {
            words >> word;
            // The word "horizontal" gives true, which swaps left and right; another word swaps top
            // and bottom.
            paintings.current()->flipSelection(word == "horizontal");
        } else if (word == "copy") {
            paintings.copy();
        } else if (word == "paste") {
            paintings.paste();
        } else {
            ADD_FAILURE() << "unknown line: " << line;
        }
    }
    note();
    return records;
}

std::string hexOf(const PortraitRecord& record) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : record.bytes) {
        // The high half comes first, so byte 0x3a is written "3a"; small bytes keep their leading
        // 0.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// The records the script gives, as the browser test reads them: "record N HEX".
TEST(PaintScript, GivesTheRecordsTheBrowserTestExpects) {
    const std::string folder = std::string(VEXO_TEST_DATA) + "/paint/";
    std::ostringstream got;
    // The map runs in rising record number, in whatever order the script visits them, so the text
    // has a fixed order to compare.
    for (const auto& [record, bytes] : playScript(folder + "strokes.txt")) {
        got << "record " << record << ' ' << hexOf(bytes) << '\n';
        EXPECT_NE(bytes, demoPortrait(record)) << "the script changes record " << record;
    }
    // VEXO_WRITE_PAINT_EXPECTED=1 writes them anew, after a deliberate change of the model.
    if (std::getenv("VEXO_WRITE_PAINT_EXPECTED") != nullptr) std::ofstream(folder + "strokes.expected") << got.str();
    // If the file was just written, its temporary stream was closed at the end of that statement,
    // so the new text is read here. A file that cannot be opened leaves `want` empty, which does
    // not match any record line.
    std::ifstream expected(folder + "strokes.expected");
    std::ostringstream want;
    want << expected.rdbuf();
    EXPECT_EQ(got.str(), want.str()) << "the model no longer gives strokes.expected; the page is tested against it";
}

// A painting written as the page writes it: one change set of source paint,
// taken back whole by one undo; one that changes nothing writes nothing.
TEST(PaintScript, WrittenAsOneChangeSetOfSourcePaint) {
    testing::TempFolder dir;
    const auto archive = dir / "kaodata.dat";
    writeDemoArchive(archive);
    Paintings paintings;
    Painting& painting = paintings.open(9, readArchiveRecord(archive, 9));
    PaintBrush brush;
    brush.primary = kYellow;
    stroke(painting, PaintTool::pencil, {{0, 0}, {63, 79}}, brush);
    stroke(painting, PaintTool::fill, {{5, 70}}, brush);
    // The name is taken before written() sets the strokes back to 0, so the history keeps "record
    // 9, 2 strokes".
    const ChangeSet set(HistorySource::paint, {{9, painting.record(), 0, paintings.changeName()}});
    const LockWaiting page{.waiting = {}, .noWait = true};  // as the page writes
    const WrittenChangeSet written = writeArchiveChangeSet(page, archive, set);
    EXPECT_FALSE(written.unchanged);
    EXPECT_EQ(readArchiveRecord(archive, 9), painting.record());
    bool seen = false;
    readArchiveHistory(page, archive, [&](const ArchiveState&, const HistoryView& view) {
        // An ASSERT in a lambda leaves the lambda only, not the test. `seen` is set on its last
        // line and so proves that the callback ran and got through its ASSERTs.
        ASSERT_NE(view.file, nullptr);
        // Entry 1 is the painting's own: writing the demo archive put no entry before it.
        const StoredEntry stored = view.file->read(1);
        ASSERT_EQ(stored.check, EntryCheck::valid);
        const HistoryEntry& entry = stored.entry;
        EXPECT_EQ(entry.source, HistorySource::paint);
        EXPECT_EQ(sourceName(entry.source), "paint");
        EXPECT_EQ(entry.sourceName, "record 9, 2 strokes");
        seen = true;
    });
    EXPECT_TRUE(seen);
    paintings.written();
    // After written() the painting begins from what the archive now holds, so the same record
    // offered again is found unchanged.
    const ChangeSet again(HistorySource::paint, {{9, paintings.current()->record(), 0, paintings.changeName()}});
    EXPECT_TRUE(writeArchiveChangeSet(page, archive, again).unchanged);
}

}  // namespace
}  // namespace vexo
