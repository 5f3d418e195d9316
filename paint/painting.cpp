/*
 * Keeps a portrait being painted as an array of colours and turns pointer events into strokes,
 * selections and undo steps. press saves the pixels and the selection and opens a stroke, drag
 * extends or redraws it, and release closes it and hands the saved state to keep, which stores the
 * pixels that differ as one step; cancel puts the saved state back instead. A floating selection
 * is stamped into pixels_ while its under array holds the picture beneath, so moving or flipping
 * it means restoring under and stamping again. Flipping, clearing and pasting are refused during a
 * stroke.
 */
#include "paint/painting.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vexo {

namespace {

// A pointer far off the portrait draws as if it were this far off at most,
// so a line's length (and its work) stays bounded.
constexpr int kFarthest = 1024;

PaintPoint bounded(PaintPoint p) {
    return {std::clamp(p.x, -kFarthest, kFarthest), std::clamp(p.y, -kFarthest, kFarthest)};
}

// Moves a point to the nearest pixel of the portrait, unlike PaintPoint::inside, which only tests
// it.
PaintPoint inside(PaintPoint p) { return {std::clamp(p.x, 0, kPaintWidth - 1), std::clamp(p.y, 0, kPaintHeight - 1)}; }

PaintSelection plainSelection(PaintRect rect) {
    PaintSelection selection;
    selection.rect = rect;
    return selection;
}

bool paints(PaintTool tool) { return tool != PaintTool::select && tool != PaintTool::eyedropper; }

}  // namespace

// Members are initialised in the order they are declared, so basePixels_ must be declared before
// pixels_, which copies it.
Painting::Painting(const PortraitRecord& base) : base_(base), basePixels_(pixelsOfRecord(base)), pixels_(basePixels_) {}

// Assigning a fresh painting drops the steps, the open stroke and the selection along with the old
// pixels.
void Painting::startFrom(const PortraitRecord& base) { *this = Painting(base); }

// The pixels come from now while the base stays as given. The undo list starts empty, so undo
// cannot go back past this point; a negative stroke count is taken as 0.
Painting Painting::resumed(const PortraitRecord& base, const PortraitRecord& now, int strokes) {
    Painting painting(base);
    painting.pixels_ = pixelsOfRecord(now);
    painting.carriedStrokes_ = std::max(strokes, 0);
    return painting;
}

// Draws one pixel of the open stroke and its mirror images, so stroke_ must be set. With both
// mirrors on, (3, 5) on the 64 x 80 portrait also draws (60, 5), (3, 74) and (60, 74).
void Painting::plot(PaintPoint at) {
    const Stroke& stroke = *stroke_;
    const PaintPoint mirrors[4] = {at,
                                   {kPaintWidth - 1 - at.x, at.y},
                                   {at.x, kPaintHeight - 1 - at.y},
                                   {kPaintWidth - 1 - at.x, kPaintHeight - 1 - at.y}};
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of i marks the images with x mirrored, bit 1 those with y mirrored; image 3 needs
        // both settings.
        if ((i & 1) && !stroke.brush.mirrorVertical) continue;
        if ((i & 2) && !stroke.brush.mirrorHorizontal) continue;
        const PaintPoint p = mirrors[i];
        if (!p.inside()) continue;
        PaintColour colour = stroke.colour;
        // The threshold is taken at the mirrored place, so the pattern stays anchored to the
        // portrait. At level 8 the thresholds 0 to 7 get the stroke's colour and 8 to 15 the
        // other.
        if (stroke.tool == PaintTool::dither && ditherThreshold(p) >= stroke.brush.ditherLevel) colour = stroke.other;
        pixels_[static_cast<std::size_t>(p.index())] = colour;
    }
}

// Bresenham's line, both ends drawn.
void Painting::plotLine(PaintPoint from, PaintPoint to) {
    from = bounded(from);
    to = bounded(to);
    const int dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
    const int stepX = from.x < to.x ? 1 : -1, stepY = from.y < to.y ? 1 : -1;
    // dy is negative, so error balances the two axes. From (0, 0) to (3, 1) it starts at 3 - 1 =
    // 2, and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    int error = dx + dy;
    PaintPoint p = from;
    while (true) {
        plot(p);
        if (p == to) break;
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            p.x += stepX;
        }
        if (twice <= dx) {
            error += dx;
            p.y += stepY;
        }
    }
}

void Painting::plotRectangle(PaintRect rect, bool filled) {
    // Only the part on the portrait is drawn; its mirror images are drawn by plot.
    const int right = rect.x + rect.width - 1, bottom = rect.y + rect.height - 1;
    const PaintRect shown = rect.clipped();
    for (int y = shown.y; y < shown.y + shown.height; ++y) {
        for (int x = shown.x; x < shown.x + shown.width; ++x) {
            // The outline is tested against the unclipped edges, so a side that lies off the
            // portrait is not drawn along the portrait's border instead.
            if (filled || x == rect.x || x == right || y == rect.y || y == bottom) plot({x, y});
        }
    }
}

void Painting::floodFill(PaintPoint seed, PaintColour colour) {
    if (!seed.inside()) return;
    const PaintColour target = colourAt(seed);
    // Without this return the loop would not end: a filled pixel would still match target and be
    // pushed again.
    if (target == colour) return;
    std::vector<PaintPoint> pending{seed};
    pixels_[static_cast<std::size_t>(seed.index())] = colour;
    while (!pending.empty()) {
        const PaintPoint p = pending.back();
        pending.pop_back();
        const PaintPoint next[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
        for (const PaintPoint& q : next) {
            if (!q.inside() || colourAt(q) != target) continue;
            // Coloured when pushed, not when popped, so a pixel enters the list once at most. Only
            // the four side neighbours count; a diagonal gap is not crossed.
            pixels_[static_cast<std::size_t>(q.index())] = colour;
            pending.push_back(q);
        }
    }
}

void Painting::drawShape(PaintPoint to) {
    const Stroke& stroke = *stroke_;
    if (stroke.tool == PaintTool::line) {
        plotLine(stroke.start, to);
    } else {
        plotRectangle(PaintRect::spanning(bounded(stroke.start), bounded(to)),
                      stroke.tool == PaintTool::filledRectangle);
    }
}

void Painting::showFloating() {
    // Starts from the picture beneath, so the block's previous place is uncovered before it is
    // stamped at the new one.
    pixels_ = selection_->under;
    stampBlock(pixels_, selection_->block, selection_->rect.x, selection_->rect.y);
}

bool Painting::press(PaintTool tool, PaintPoint at, bool secondButton, const PaintBrush& brush) {
    // A press during an open stroke finishes that stroke first, so its changes become their own
    // undo step.
    if (stroke_) release();
    if (tool == PaintTool::eyedropper) return false;
    Stroke stroke;
    stroke.tool = tool;
    stroke.brush = brush;
    stroke.brush.primary %= kPaintColourCount;
    stroke.brush.secondary %= kPaintColourCount;
    stroke.colour = secondButton ? stroke.brush.secondary : stroke.brush.primary;
    stroke.other = secondButton ? stroke.brush.primary : stroke.brush.secondary;
    stroke.start = stroke.last = bounded(at);
    // Saved before anything below changes them; cancel, the redrawing of shapes and keep all
    // depend on this copy.
    stroke.before = pixels_;
    stroke.selectionBefore = selection_;
    stroke_ = std::move(stroke);
    Stroke& s = *stroke_;
    // A floating block is already in pixels_, so dropping the selection leaves its pixels in the
    // picture.
    if (paints(tool)) selection_.reset();
    switch (tool) {
        case PaintTool::pencil:
        case PaintTool::dither:
            plot(s.start);
            break;
        case PaintTool::line:
        case PaintTool::rectangle:
        case PaintTool::filledRectangle:
            drawShape(s.start);
            break;
        case PaintTool::fill:
            floodFill(s.start, s.colour);
            // Each mirrored fill reads the picture as the earlier fills left it. If one of them
            // already reached this seed, it has the fill colour and floodFill returns at once.
            if (s.brush.mirrorVertical) floodFill({kPaintWidth - 1 - s.start.x, s.start.y}, s.colour);
            if (s.brush.mirrorHorizontal) floodFill({s.start.x, kPaintHeight - 1 - s.start.y}, s.colour);
            if (s.brush.mirrorVertical && s.brush.mirrorHorizontal) {
                floodFill({kPaintWidth - 1 - s.start.x, kPaintHeight - 1 - s.start.y}, s.colour);
            }
            break;
        case PaintTool::replace:
            if (s.start.inside()) {
                const PaintColour target = colourAt(s.start);
                std::replace(pixels_.begin(), pixels_.end(), target, s.colour);
            }
            break;
        case PaintTool::select:
            if (selection_ && selection_->rect.contains(s.start)) {
                // Lifted: the hole it leaves is the secondary colour.
                s.moving = true;
                s.movedFrom = selection_->rect;
                // Only the first move lifts the pixels. A block that already floats keeps its
                // under picture, so moving it again cuts no second hole.
                if (!selection_->floating) {
                    selection_->block = blockOf(pixels_, selection_->rect);
                    selection_->under = pixels_;
                    const PaintRect hole = selection_->rect.clipped();
                    for (int y = hole.y; y < hole.y + hole.height; ++y) {
                        std::fill_n(selection_->under.begin() + y * kPaintWidth + hole.x, hole.width,
                                    s.brush.secondary);
                    }
                    selection_->floating = true;
                }
                showFloating();
            } else {
                selection_ = plainSelection(PaintRect::spanning(inside(s.start), inside(s.start)));
            }
            break;
        case PaintTool::eyedropper:
            break;
    }
    return true;
}

bool Painting::drag(PaintPoint to) {
    if (!stroke_) return false;
    Stroke& s = *stroke_;
    to = bounded(to);
    if (to == s.last) return false;
    switch (s.tool) {
        case PaintTool::pencil:
        case PaintTool::dither:
            plotLine(s.last, to);
            break;
        case PaintTool::line:
        case PaintTool::rectangle:
        case PaintTool::filledRectangle:
            // Wipes the shape drawn for the previous pointer place, so only the latest one
            // remains.
            pixels_ = s.before;
            drawShape(to);
            break;
        case PaintTool::select:
            if (s.moving) {
                // Kept overlapping the portrait by a pixel at least, so it can be taken back.
                PaintRect& rect = selection_->rect;
                // Measured from the place at the press, not from the last drag, so clamping does
                // not add up to a drift. A block 10 wide can go from x -9 to 63.
                rect.x = std::clamp(s.movedFrom.x + to.x - s.start.x, 1 - rect.width, kPaintWidth - 1);
                rect.y = std::clamp(s.movedFrom.y + to.y - s.start.y, 1 - rect.height, kPaintHeight - 1);
                showFloating();
            } else {
                selection_->rect = PaintRect::spanning(inside(s.start), inside(to));
            }
            break;
        // Fill and replace did their work at the press, so a drag only records the place.
        default:
            s.last = to;
            return false;
    }
    s.last = to;
    return true;
}

bool Painting::release() {
    if (!stroke_) return false;
    Stroke stroke = std::move(*stroke_);
    // Closed before keep runs; a stroke that changed no pixel adds no undo step, even if it
    // changed the selection.
    stroke_.reset();
    return keep(stroke.before, stroke.selectionBefore);
}

bool Painting::cancel() {
    if (!stroke_) return false;
    pixels_ = stroke_->before;
    selection_ = std::move(stroke_->selectionBefore);
    stroke_.reset();
    return true;
}

// Compares the picture with the one before the edit and stores only the pixels that differ. The
// 16-bit index is enough for 64 x 80 = 5120 pixels. A new step clears redo_, whose steps were made
// from a picture that no longer follows.
bool Painting::keep(const PaintPixels& before, const std::optional<PaintSelection>& selectionBefore) {
    Step step;
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        if (before[i] != pixels_[i]) step.changes.push_back({static_cast<std::uint16_t>(i), before[i], pixels_[i]});
    }
    if (step.changes.empty()) return false;
    step.selectionBefore = selectionBefore;
    step.selectionAfter = selection_;
    undo_.push_back(std::move(step));
    redo_.clear();
    return true;
}

bool Painting::flipSelection(bool horizontally) {
    if (stroke_ || !selection_) return false;
    const PaintPixels before = pixels_;
    const std::optional<PaintSelection> selectionBefore = selection_;
    if (selection_->floating) {
        // Flips the block itself, including what hangs over the edge, so those pixels are still
        // there when it is moved back.
        selection_->block = flippedBlock(selection_->block, horizontally);
        showFloating();
    } else {
        const PaintRect rect = selection_->rect.clipped();
        stampBlock(pixels_, flippedBlock(blockOf(pixels_, rect), horizontally), rect.x, rect.y);
    }
    return keep(before, selectionBefore);
}

bool Painting::clearSelection(PaintColour colour) {
    if (stroke_ || !selection_) return false;
    const PaintPixels before = pixels_;
    const std::optional<PaintSelection> selectionBefore = selection_;
    if (selection_->floating) {
        // Takes the floating block away and turns the selection into a plain one, cut to the
        // portrait. The fill below then covers the place where the block lay.
        pixels_ = selection_->under;
        selection_ = plainSelection(selection_->rect.clipped());
    }
    const PaintRect rect = selection_->rect.clipped();
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        std::fill_n(pixels_.begin() + y * kPaintWidth + rect.x, rect.width, colour % kPaintColourCount);
    }
    return keep(before, selectionBefore);
}

PaintBlock Painting::copySelection() const {
    if (!selection_) return {};
    // The block holds the parts that lie off the portrait too, which reading pixels_ would lose.
    if (selection_->floating) return selection_->block;
    return blockOf(pixels_, selection_->rect);
}

bool Painting::paste(const PaintBlock& block, PaintPoint at) {
    if (stroke_ || block.empty()) return false;
    const PaintPixels before = pixels_;
    const std::optional<PaintSelection> selectionBefore = selection_;
    // The corner is clamped so that at least one pixel of the block shows.
    const PaintPoint corner = inside(at);
    // The new under picture is the current one, so an earlier floating block stays in it as plain
    // pixels.
    selection_ = PaintSelection{{corner.x, corner.y, block.width, block.height}, true, block, pixels_};
    showFloating();
    return keep(before, selectionBefore);
}

void Painting::dropSelection() {
    if (!stroke_) selection_.reset();
}

bool Painting::replaceWith(const PortraitRecord& record) {
    // An open stroke is discarded, not kept, so the step runs from the picture before that stroke
    // to the record.
    cancel();
    const PaintPixels before = pixels_;
    const std::optional<PaintSelection> selectionBefore = selection_;
    pixels_ = pixelsOfRecord(record);
    selection_.reset();
    return keep(before, selectionBefore);
}

bool Painting::undo() {
    // An open stroke is thrown away first, because the step's pixels were recorded against the
    // picture without it; the step before it is then undone as well.
    cancel();
    if (undo_.empty()) return false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    for (const Change& change : step.changes) pixels_[change.index] = change.before;
    // Copied, not moved, since the step goes on to redo_ and must still hold both selections for a
    // later redo and undo.
    selection_ = step.selectionBefore;
    redo_.push_back(std::move(step));
    return true;
}

bool Painting::redo() {
    cancel();
    if (redo_.empty()) return false;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    // The mirror of undo: the after colours and selection are put back, and the step returns to
    // undo_ without passing through keep, which would clear the remaining redo steps.
    for (const Change& change : step.changes) pixels_[change.index] = change.after;
    selection_ = step.selectionAfter;
    undo_.push_back(std::move(step));
    return true;
}

}  // namespace vexo
