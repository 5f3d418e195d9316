#include "display/portrait_renderer.hpp"

#include "display/portrait_geometry.hpp"
#include "portrait/bit_row_file.hpp"
#include "portrait/portrait_record.hpp"
#include "shell/screen_services.hpp"

namespace vexo {

namespace {

constexpr int kPixelsPerGroup = 8;
constexpr unsigned kPlane1 = 1, kPlane2 = 2, kPlane3 = 4;

// Each pixel is drawn once for every test that holds, in this order; the last
// one left on the screen is the code's colour (the OR of 1, 4 and 10).
struct PlaneDraw {
    unsigned planes;  // every one of these planes must be set
    int colour;
};
constexpr PlaneDraw kPlaneDraws[] = {
    {kPlane1, 1},
    {kPlane2, 4},
    {kPlane3, 10},
    {kPlane1 | kPlane2, 5},
    {kPlane1 | kPlane3, 11},
    {kPlane3 | kPlane2, 14},
    {kPlane3 | kPlane2 | kPlane1, 15},
};

bool bitIsSet(std::string_view digits, std::size_t index) { return index < digits.size() && digits[index] == '1'; }

unsigned planesOf(std::string_view digits, int pixel) {
    unsigned planes = 0;
    for (int plane = 0; plane < kPlanes; ++plane) {
        if (bitIsSet(digits, static_cast<std::size_t>(plane * kPixelsPerGroup + pixel))) planes |= 1u << plane;
    }
    return planes;
}

void drawPixel(ScreenServices& services, int column, int row, unsigned planes) {
    const ScreenPoint preview = PortraitGeometry::previewPixel(column, row);
    const ScreenPoint cellTopLeft = PortraitGeometry::zoomCellTopLeft(column, row);
    const ScreenPoint cellBottomRight = PortraitGeometry::zoomCellBottomRight(column, row);
    for (const PlaneDraw& draw : kPlaneDraws) {
        if ((planes & draw.planes) != draw.planes) continue;
        services.setPixel(preview.x, preview.y, draw.colour);
        services.fillBox(cellTopLeft.x, cellTopLeft.y, cellBottomRight.x, cellBottomRight.y, draw.colour);
    }
}

void drawPortrait(ScreenServices& services, int fileNumber) {
    services.openForReading(kBitRowName, fileNumber);
    for (int line = 1; line <= kGroupCount; ++line) drawBitRow(services, readBitRow(services, fileNumber), line);
    services.closeFile(fileNumber);
}

}  // namespace

void drawBitRow(ScreenServices& services, std::string_view digits, int line) {
    const int row = (line - 1) / kPixelsPerGroup + 1;
    const int firstColumn = (line - 1) % kPixelsPerGroup * kPixelsPerGroup + 1;
    for (int pixel = 0; pixel < kPixelsPerGroup; ++pixel) {
        drawPixel(services, firstColumn + pixel, row, planesOf(digits, pixel));
    }
}

void drawForView(ScreenServices& services) { drawPortrait(services, kViewBitRowFileNumber); }

void drawForEditor(ScreenServices& services) { drawPortrait(services, kEditorBitRowFileNumber); }

}  // namespace vexo
