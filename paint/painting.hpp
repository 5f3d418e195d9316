#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "paint/paint_pixels.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

enum class PaintTool : std::uint8_t {
    pencil,
    line,
    rectangle,  // the outline
    filledRectangle,
    fill,        // the 4-connected area of one colour
    eyedropper,  // reads a colour (colourAt); paints nothing
    replace,     // one colour replaced everywhere
    dither,      // a pencil of the ordered two-colour pattern
    select,      // a rectangle chosen; pressed inside the selection, it moves it
};
inline constexpr int kPaintToolCount = 9;

// What a stroke paints with. The main colour is the primary one, or the
// secondary one for the secondary (right) button; the dither brush then
// swaps the two. Mirroring paints every pixel again at its mirror image about
// the portrait's vertical axis (x to 63 - x) and its horizontal one (y to 79 - y).
struct PaintBrush {
    PaintColour primary = 1;    // black
    PaintColour secondary = 0;  // white
    bool mirrorVertical = false;
    bool mirrorHorizontal = false;
    int ditherLevel = kDitherLevels / 2;  // of kDitherLevels: the share of the first colour
};

// The selection: a rectangle, and once moved or pasted a floating block
// over the pixels it was lifted from (`under`), until it is dropped: moving
// it again shows what it covered.
struct PaintSelection {
    PaintRect rect;
    bool floating = false;
    PaintBlock block;     // floating: its pixels, whole even where it reaches past the edges
    PaintPixels under{};  // floating: the picture beneath it

    bool operator==(const PaintSelection&) const = default;
};

// One portrait being painted, from the record it began with: every press to
// release (or selection operation) that changes pixels is one step, undone
// and redone one by one without limit. Plain data, no I/O: the page turns
// pointer events and keys into these calls, and the native tests make the
// same calls.
class Painting {
public:
    explicit Painting(const PortraitRecord& base = {});

    const PaintPixels& pixels() const { return pixels_; }
    PaintColour colourAt(PaintPoint at) const { return pixels_[static_cast<std::size_t>(at.index())]; }
    PortraitRecord record() const { return recordOfPixels(pixels_); }
    const PortraitRecord& base() const { return base_; }
    // The painting differs from the record it began with.
    bool changed() const { return pixels_ != basePixels_; }

    // A stroke: `at` may lie outside the portrait (a drag past its edge draws
    // up to it). Press and drag say whether the picture (its pixels or the
    // selection) may have changed; release ends the stroke and says whether
    // it was kept as a step (it changed pixels); cancel takes the stroke back
    // with no step (a pinch begun by a second finger).
    bool press(PaintTool tool, PaintPoint at, bool secondButton, const PaintBrush& brush);
    bool drag(PaintPoint to);
    bool release();
    bool cancel();
    bool stroking() const { return stroke_.has_value(); }

    const std::optional<PaintSelection>& selection() const { return selection_; }
    // Each a step when it changes pixels. Flip: left to right (horizontally)
    // or top to bottom; a floating block flips in place over what it covers.
    bool flipSelection(bool horizontally);
    // The selection filled with a colour (a floating block is dropped first).
    bool clearSelection(PaintColour colour);
    // The selection's pixels (a floating block whole); empty without one.
    PaintBlock copySelection() const;
    // A copied block, floating with its top left at `at` (any painting's
    // block: the clipboard lies outside the painting).
    bool paste(const PaintBlock& block, PaintPoint at);
    // Forgets the selection; a floating block stays where it lies. No step.
    void dropSelection();
    // Every pixel set to `record`'s (the painting begun again from the
    // archive's record), as one step.
    bool replaceWith(const PortraitRecord& record);

    bool undo();
    bool redo();
    std::size_t undoSteps() const { return undo_.size(); }
    std::size_t redoSteps() const { return redo_.size(); }
    // The steps this painting holds (counted also from before a resume).
    int strokes() const { return carriedStrokes_ + static_cast<int>(undo_.size()); }

    // Begun again from `base` (after a write, or when the record changed
    // under a painting with no steps): no steps, no selection.
    void startFrom(const PortraitRecord& base);
    // A painting kept over a reload: its base, its pixels now, and how many
    // steps it had (undone no further than `now`).
    static Painting resumed(const PortraitRecord& base, const PortraitRecord& now, int strokes);

private:
    struct Change {
        std::uint16_t index;
        PaintColour before;
        PaintColour after;
    };
    struct Step {
        std::vector<Change> changes;
        bool selectionChanged = false;
        std::optional<PaintSelection> selectionBefore;
        std::optional<PaintSelection> selectionAfter;
    };
    struct Stroke {
        PaintTool tool = PaintTool::pencil;
        PaintColour colour = 0;  // the main colour: primary, or secondary for the second button
        PaintColour other = 0;
        PaintBrush brush;
        PaintPoint start, last;
        PaintPixels before{};
        std::optional<PaintSelection> selectionBefore;
        bool moving = false;  // a select press inside the selection
        PaintRect movedFrom;
    };

    void plot(PaintPoint at);
    void plotLine(PaintPoint from, PaintPoint to);
    void plotRectangle(PaintRect rect, bool filled);
    void floodFill(PaintPoint seed, PaintColour colour);
    void drawShape(PaintPoint to);
    void showFloating();
    // The step from `before` to the pixels now and the selection now, kept
    // when it changes anything; whether it did.
    bool keep(const PaintPixels& before, const std::optional<PaintSelection>& selectionBefore);
    bool keepPixels(const PaintPixels& before, const std::optional<PaintSelection>& selectionBefore);

    PortraitRecord base_;
    PaintPixels basePixels_{};
    PaintPixels pixels_{};
    std::optional<PaintSelection> selection_;
    std::optional<Stroke> stroke_;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
    int carriedStrokes_ = 0;
};

}  // namespace vexo
