// The paint panel's calls (web/paint.js): the paint model of paint/ for the
// record chosen, and its write into the archive as one change set of the
// history. Called directly from the page, never on the editor's paused stack.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>

#include "archive_access/tool_archive.hpp"
#include "commands/batch_report.hpp"
#include "paint/paintings.hpp"
#include "platforms/browser/studio.hpp"
#include "portrait/records/pixel_code.hpp"

// Named (not anonymous) so that the page's build can tell them apart: they
// never run on the editor's paused stack (not_paused.json).
namespace vexo::paint_calls {

Paintings gPaintings;
std::string gPaintAnswer;

const char* paintAnswer(std::string text) {
    gPaintAnswer = std::move(text);
    return gPaintAnswer.c_str();
}

const char* paintFailure(const std::string& message) { return paintAnswer("{\"error\": " + jsonString(message) + "}"); }

// The current painting's state, as vexo_studio_paint_state answers it.
std::int32_t gState[13];

const std::int32_t* paintState() {
    Painting* painting = gPaintings.current();
    std::fill(std::begin(gState), std::end(gState), 0);
    if (painting == nullptr) return gState;
    const auto& selection = painting->selection();
    const PaintRect rect = selection ? selection->rect : PaintRect{};
    const std::int32_t values[] = {gPaintings.currentRecord(),
                                   painting->strokes(),
                                   static_cast<std::int32_t>(painting->undoSteps()),
                                   static_cast<std::int32_t>(painting->redoSteps()),
                                   painting->changed(),
                                   gPaintings.archiveDiffers(),
                                   gPaintings.hasClipboard(),
                                   selection.has_value(),
                                   selection && selection->floating,
                                   rect.x,
                                   rect.y,
                                   rect.width,
                                   rect.height};
    std::copy(std::begin(values), std::end(values), gState);
    return gState;
}

int answerOf(bool value) { return value ? 1 : 0; }

}  // namespace vexo::paint_calls

using vexo::paint_calls::gPaintings;
using vexo::paint_calls::paintAnswer;
using vexo::paint_calls::paintFailure;

extern "C" {

// The eight colours as the screen shows them, 0xRRGGBB, in the order of their keys.
EMSCRIPTEN_KEEPALIVE const std::int32_t* vexo_studio_paint_colours() {
    static std::int32_t colours[vexo::kPaintColourCount];
    for (int i = 0; i < vexo::kPaintColourCount; ++i) {
        const vexo::Rgb rgb = vexo::kVgaPalette[static_cast<std::size_t>(
            vexo::kPixelCodes[static_cast<std::size_t>(i)].code.screenColour())];
        colours[i] = rgb.red << 16 | rgb.green << 8 | rgb.blue;
    }
    return colours;
}

// Record `record` of `archive` to paint: its painting, begun from the record
// (or kept, when it holds steps). null, or the error.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_paint_open(const char* archive, int record) {
    try {
        gPaintings.open(record, vexo::readArchiveRecord(archive, record));
        return nullptr;
    } catch (const std::exception& error) {
        return paintAnswer(error.what());
    }
}

// 13 numbers: the record (0: none yet), its strokes, the steps to undo and
// to redo, whether it changed, whether the archive's record is no longer the
// one it began from, whether the clipboard holds a block, whether there is a
// selection, whether it floats, and its x, y, width and height.
EMSCRIPTEN_KEEPALIVE const std::int32_t* vexo_studio_paint_state() { return vexo::paint_calls::paintState(); }

// The current painting's 64 x 80 colours (0-7), row by row; null before the first open.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vexo_studio_paint_pixels() {
    vexo::Painting* painting = gPaintings.current();
    return painting == nullptr ? nullptr : painting->pixels().data();
}

// A stroke: press (mirrors: 1 vertical axis, 2 horizontal), drags, release
// or cancel. Each answers 1 when the panel should draw again (release: when
// the stroke was kept as a step).
EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_press(int tool, int x, int y, int secondButton, int primary, int secondary,
                                                 int mirrors, int ditherLevel) {
    vexo::Painting* painting = gPaintings.current();
    if (painting == nullptr || tool < 0 || tool >= vexo::kPaintToolCount) return 0;
    vexo::PaintBrush brush;
    brush.primary = static_cast<vexo::PaintColour>(primary & 7);
    brush.secondary = static_cast<vexo::PaintColour>(secondary & 7);
    brush.mirrorVertical = (mirrors & 1) != 0;
    brush.mirrorHorizontal = (mirrors & 2) != 0;
    brush.ditherLevel = ditherLevel;
    return vexo::paint_calls::answerOf(
        painting->press(static_cast<vexo::PaintTool>(tool), {x, y}, secondButton != 0, brush));
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_drag(int x, int y) {
    vexo::Painting* painting = gPaintings.current();
    return vexo::paint_calls::answerOf(painting != nullptr && painting->drag({x, y}));
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_release() {
    vexo::Painting* painting = gPaintings.current();
    return vexo::paint_calls::answerOf(painting != nullptr && painting->release());
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_cancel() {
    vexo::Painting* painting = gPaintings.current();
    return vexo::paint_calls::answerOf(painting != nullptr && painting->cancel());
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_undo() {
    vexo::Painting* painting = gPaintings.current();
    return vexo::paint_calls::answerOf(painting != nullptr && painting->undo());
}

EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_redo() {
    vexo::Painting* painting = gPaintings.current();
    return vexo::paint_calls::answerOf(painting != nullptr && painting->redo());
}

// The selection: 0 flip left to right, 1 flip top to bottom, 2 copy, 3 paste,
// 4 fill with `colour`, 5 drop it. 1 when it did something.
EMSCRIPTEN_KEEPALIVE int vexo_studio_paint_selection(int operation, int colour) {
    vexo::Painting* painting = gPaintings.current();
    if (painting == nullptr) return 0;
    switch (operation) {
        case 0:
        case 1:
            return vexo::paint_calls::answerOf(painting->flipSelection(operation == 0));
        case 2:
            return vexo::paint_calls::answerOf(gPaintings.copy());
        case 3:
            return vexo::paint_calls::answerOf(gPaintings.paste());
        case 4:
            return vexo::paint_calls::answerOf(painting->clearSelection(static_cast<vexo::PaintColour>(colour & 7)));
        case 5:
            painting->dropSelection();
            return 1;
        default:
            return 0;
    }
}

// The current painting begun again from the archive's record, as one step:
// null, or the error.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_paint_restart(const char* archive) {
    vexo::Painting* painting = gPaintings.current();
    if (painting == nullptr) return nullptr;
    try {
        painting->replaceWith(vexo::readArchiveRecord(archive, gPaintings.currentRecord()));
        return nullptr;
    } catch (const std::exception& error) {
        return paintAnswer(error.what());
    }
}

// The current painting written into its record of `archive` as one change
// set of the history ("paint", named "record N, K strokes"), refused while
// the editor is inside a command: {"entry", "pixels", "name"}, {"unchanged"}
// (the record holds the painting already: nothing written), {"refused"} or {"error"}.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_paint_write(const char* archive) {
    vexo::Painting* painting = gPaintings.current();
    if (painting == nullptr) return paintFailure("nothing is painted");
    if (!vexo::studioMayWrite()) return paintAnswer("{\"refused\": " + vexo::jsonString(vexo::studioRefusal()) + "}");
    try {
        const int record = gPaintings.currentRecord();
        const std::string name = gPaintings.changeName();
        const vexo::PortraitRecord after = painting->record();
        const vexo::PortraitRecord before = vexo::readArchiveRecord(archive, record);
        const vexo::WrittenChangeSet written = vexo::writeArchiveChangeSet(
            archive, vexo::ChangeSet(vexo::HistorySource::paint, {{record, after, 0, name}}));
        if (written.unchanged) return paintAnswer("{\"unchanged\": true}");
        gPaintings.written();
        return paintAnswer("{\"entry\": " + std::to_string(written.firstEntry) +
                           ", \"pixels\": " + std::to_string(vexo::pixelsChanged(before, after)) +
                           ", \"name\": " + vexo::jsonString(name) + "}");
    } catch (const std::exception& error) {
        return paintFailure(error.what());
    }
}

// The unfinished paintings as text, for the browser's storage, and back.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_paint_draft() { return paintAnswer(gPaintings.draft()); }

EMSCRIPTEN_KEEPALIVE void vexo_studio_paint_resume(const char* draft) { gPaintings.resume(draft); }

}  // extern "C"
