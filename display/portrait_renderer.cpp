#include "display/portrait_renderer.hpp"

#include <array>

#include "display/portrait_geometry.hpp"
#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/pixel_code.hpp"
#include "portrait/records/portrait_record.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

namespace {

constexpr unsigned kPlane1 = 1, kPlane2 = 2, kPlane3 = 4;

// The draws of a pixel, in order: one for every entry whose planes are all
// set; the last one left on the screen is the code's colour.
struct PlaneDraw {
    unsigned planes;  // every one of these planes must be set
    int colour;
};

constexpr PlaneDraw drawFor(unsigned planes) {
    const PixelCode code{(planes & kPlane1) != 0, (planes & kPlane2) != 0, (planes & kPlane3) != 0};
    return {planes, code.screenColour()};
}

constexpr PlaneDraw kPlaneDraws[] = {
    drawFor(kPlane1),
    drawFor(kPlane2),
    drawFor(kPlane3),
    drawFor(kPlane1 | kPlane2),
    drawFor(kPlane1 | kPlane3),
    drawFor(kPlane3 | kPlane2),
    drawFor(kPlane3 | kPlane2 | kPlane1),
};

bool bitIsSet(std::string_view digits, std::size_t index) { return index < digits.size() && digits[index] == '1'; }

// The bits are or-ed in, not tested one by one: the digits of a portrait
// follow no pattern a branch could predict.
unsigned planesOf(std::string_view digits, int pixel) {
    unsigned planes = 0;
    for (int plane = 0; plane < kPlanes; ++plane) {
        planes |= static_cast<unsigned>(bitIsSet(digits, static_cast<std::size_t>(plane * kPixelsPerByte + pixel)))
                  << plane;
    }
    return planes;
}

// Nothing is shown between the draws of one pixel and they all cover the same
// pixel and cell, so only the last one that holds is drawn; none when the
// three bits are clear.
constexpr const PlaneDraw* lastDrawFor(unsigned planes) {
    const PlaneDraw* last = nullptr;
    for (const PlaneDraw& draw : kPlaneDraws) {
        if ((planes & draw.planes) == draw.planes) last = &draw;
    }
    return last;
}

// lastDrawFor of each of the eight combinations of planes, worked out once.
constexpr std::array<const PlaneDraw*, 8> kLastDraws = [] {
    std::array<const PlaneDraw*, 8> draws{};
    for (unsigned planes = 0; planes < draws.size(); ++planes) draws[planes] = lastDrawFor(planes);
    return draws;
}();

void drawPixel(ScreenServices& services, int column, int row, unsigned planes) {
    const PlaneDraw* draw = kLastDraws[planes];
    if (draw == nullptr) return;
    const ScreenPoint preview = PortraitGeometry::previewPixel(column, row);
    services.setPixel(preview.x, preview.y, draw->colour);
    services.fillBox(PortraitGeometry::zoomCell(column, row), draw->colour);
}

void drawPortrait(ScreenServices& services, int fileNumber) {
    services.openForReading(kBitRowName, fileNumber);
    for (int line = 1; line <= kGroupCount; ++line) drawBitRow(services, readBitRow(services, fileNumber), line);
    services.closeFile(fileNumber);
}

}  // namespace

void drawBitRow(ScreenServices& services, std::string_view digits, int line) {
    const int row = (line - 1) / kGroupsPerRow + 1;
    const int firstColumn = (line - 1) % kGroupsPerRow * kPixelsPerByte + 1;
    for (int pixel = 0; pixel < kPixelsPerByte; ++pixel) {
        drawPixel(services, firstColumn + pixel, row, planesOf(digits, pixel));
    }
}

void drawForView(ScreenServices& services) { drawPortrait(services, kViewBitRowFileNumber); }

void drawForEditor(ScreenServices& services) { drawPortrait(services, kEditorBitRowFileNumber); }

}  // namespace vexo
