// The paint panel's calls (web/paint.js): the paint model of paint/ for the
// record chosen, and its write into the archive as one change set of the
// history. Called directly from the page, never on the editor's paused stack.
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <string>

#include "archive_access/tool_archive.hpp"
#include "commands/batch_report.hpp"
#include "platforms/browser/studio.hpp"
#include "platforms/browser/studio_paint.hpp"
#include "portrait/records/pixel_code.hpp"

namespace vexo {
namespace {

// The current painting's state, as vexo_studio_paint_state answers it.
const std::int32_t* paintState(StudioPaint& paint) {
    Painting* painting = paint.paintings.current();
    paint.state.fill(0);
    if (painting == nullptr) return paint.state.data();
    const auto& selection = painting->selection();
    const PaintRect rect = selection ? selection->rect : PaintRect{};
    paint.state = {paint.paintings.currentRecord(),
                   painting->strokes(),
                   static_cast<std::int32_t>(painting->undoSteps()),
                   static_cast<std::int32_t>(painting->redoSteps()),
                   painting->changed(),
                   paint.paintings.archiveDiffers(),
                   paint.paintings.hasClipboard(),
                   selection.has_value(),
                   selection && selection->floating,
                   rect.x,
                   rect.y,
                   rect.width,
                   rect.height};
    return paint.state.data();
}

int answerOf(bool value) { return value ? 1 : 0; }

}  // namespace
}  // namespace vexo

using vexo::Studio;

extern "C" {

// The eight colours as the screen shows them, 0xRRGGBB, in the order of their keys.
EMSCRIPTEN_KEEPALIVE const std::int32_t* vexo_studio_paint_colours(Studio* studio) {
    auto& colours = studio->paint.colours;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const vexo::Rgb rgb = vexo::kVgaPalette[static_cast<std::size_t>(vexo::kPixelCodes[i].code.screenColour())];
        colours[i] = rgb.red << 16 | rgb.green << 8 | rgb.blue;
    }
    return colours.data();
}

// Record `record` of `archive` to paint: its painting, begun from the record
// (or kept, when it holds steps). null, or the error.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_paint_open(Studio* studio, const char* archive, int record) {
    try {
        studio->paint.paintings.open(record, vexo::readArchiveRecord(archive, record));
        return nullptr;
    } catch (const std::exception& error) {
        return studio->answer(error.what());
    }
}

// 13 numbers: the record (0: none yet), its strokes, the steps to undo and
// to redo, whether it changed, whether the archive's record is no longer the
// one it began from, whether the clipboard holds a block, whether there is a
// selection, whether it floats, and its x, y, width and height.
EMSCRIPTEN_KEEPALIVE const std::int32_t* vexo_studio_paint_state(Studio* studio) {
    return vexo::paintState(studio->paint);
}

// The current painting's 64 x 80 colours (0-7), row by row; null before the first open.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vexo_studio_paint_pixels(Studio* studio) {
    vexo::Painting* painting = studio->paint.paintings.current();
    return painting == nullptr ? nullptr : painting->pixels().data();
}

// A stroke: press (mirrors: 1 vertical axis, 2 horizontal), drags, release
// or cancel. Each answers 1 when the panel should draw again (release: when
// the stroke was kept as a step).
EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_press(Studio* studio, int tool, int x, int y, int secondButton, int primary,
                                                 int secondary, int mirrors, int ditherLevel) {
    vexo::Painting* painting = studio->paint.paintings.current();
    if (painting == nullptr || tool < 0 || tool >= vexo::kPaintToolCount) return 0;
    vexo::PaintBrush brush;
    brush.primary = static_cast<vexo::PaintColour>(primary & 7);
    brush.secondary = static_cast<vexo::PaintColour>(secondary & 7);
    brush.mirrorVertical = (mirrors & 1) != 0;
    brush.mirrorHorizontal = (mirrors & 2) != 0;
    brush.ditherLevel = ditherLevel;
    return vexo::answerOf(painting->press(static_cast<vexo::PaintTool>(tool), {x, y}, secondButton != 0, brush));
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_drag(Studio* studio, int x, int y) {
    vexo::Painting* painting = studio->paint.paintings.current();
    return vexo::answerOf(painting != nullptr && painting->drag({x, y}));
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_release(Studio* studio) {
    vexo::Painting* painting = studio->paint.paintings.current();
    return vexo::answerOf(painting != nullptr && painting->release());
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_cancel(Studio* studio) {
    vexo::Painting* painting = studio->paint.paintings.current();
    return vexo::answerOf(painting != nullptr && painting->cancel());
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_undo(Studio* studio) {
    vexo::Painting* painting = studio->paint.paintings.current();
    return vexo::answerOf(painting != nullptr && painting->undo());
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_redo(Studio* studio) {
    vexo::Painting* painting = studio->paint.paintings.current();
    return vexo::answerOf(painting != nullptr && painting->redo());
}

// The selection: 0 flip left to right, 1 flip top to bottom, 2 copy, 3 paste,
// 4 fill with `colour`, 5 drop it. 1 when it did something.
EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_selection(Studio* studio, int operation, int colour) {
    vexo::Painting* painting = studio->paint.paintings.current();
    if (painting == nullptr) return 0;
    switch (operation) {
        case 0:
        case 1:
            return vexo::answerOf(painting->flipSelection(operation == 0));
        case 2:
            return vexo::answerOf(studio->paint.paintings.copy());
        case 3:
            return vexo::answerOf(studio->paint.paintings.paste());
        case 4:
            return vexo::answerOf(painting->clearSelection(static_cast<vexo::PaintColour>(colour & 7)));
        case 5:
            painting->dropSelection();
            return 1;
        default:
            return 0;
    }
}

// The current painting begun again from the archive's record, as one step:
// null, or the error.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_paint_restart(Studio* studio, const char* archive) {
    vexo::Painting* painting = studio->paint.paintings.current();
    if (painting == nullptr) return nullptr;
    try {
        painting->replaceWith(vexo::readArchiveRecord(archive, studio->paint.paintings.currentRecord()));
        return nullptr;
    } catch (const std::exception& error) {
        return studio->answer(error.what());
    }
}

// The current painting written into its record of `archive` as one change
// set of the history ("paint", named "record N, K strokes"), refused while
// the editor is inside a command: {"entry", "pixels", "name"}, {"unchanged"}
// (the record holds the painting already: nothing written), {"refused"} or {"error"}.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_paint_write(Studio* studio, const char* archive) {
    vexo::Painting* painting = studio->paint.paintings.current();
    if (painting == nullptr) return studio->failure("nothing is painted");
    if (!studio->atMenu()) return studio->answer("{\"refused\": " + vexo::jsonString(studio->refusal()) + "}");
    try {
        const int record = studio->paint.paintings.currentRecord();
        const std::string name = studio->paint.paintings.changeName();
        const vexo::PortraitRecord after = painting->record();
        const vexo::PortraitRecord before = vexo::readArchiveRecord(archive, record);
        // The page is the one writer of its files: nothing to wait for.
        const vexo::WrittenChangeSet written =
            vexo::writeArchiveChangeSet(vexo::LockWaiting{.waiting = {}, .noWait = true}, archive,
                                        vexo::ChangeSet(vexo::HistorySource::paint, {{record, after, 0, name}}));
        if (written.unchanged) return studio->answer("{\"unchanged\": true}");
        studio->paint.paintings.written();
        return studio->answer("{\"entry\": " + std::to_string(written.firstEntry) +
                              ", \"pixels\": " + std::to_string(vexo::pixelsChanged(before, after)) +
                              ", \"name\": " + vexo::jsonString(name) + "}");
    } catch (const std::exception& error) {
        return studio->failure(error.what());
    }
}

// The unfinished paintings as text, for the browser's storage, and back.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_paint_draft(Studio* studio) {
    return studio->answer(studio->paint.paintings.draft());
}

EMSCRIPTEN_KEEPALIVE void vexo_studio_paint_resume(Studio* studio, const char* draft) {
    studio->paint.paintings.resume(draft);
}

}  // extern "C"
