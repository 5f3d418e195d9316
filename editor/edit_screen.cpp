/*
 * Sets up the edit screen and hands control to the portrait editor. show() draws the fixed parts
 * first: frame, legend text, key help, then the colour swatches beside the legend. The legend and
 * the swatches both walk kPixelCodes in its order, so an entry's text and swatch land on the same
 * text row. The screen is cleared only once the editor's run, with its save step, is over.
 */
#include "editor/edit_screen.hpp"

#include <cctype>
#include <string>
#include <string_view>

#include "display/portrait_geometry.hpp"
#include "editor/portrait_editor.hpp"
#include "portrait/records/pixel_code.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

namespace {

constexpr int kFrameColour = colour::kDarkGrey;
constexpr int kLegendFirstRow = 5;
constexpr int kLegendColumn = 57;
constexpr int kLegendNameWidth = 8;
constexpr int kSwatchLeft = 568;
constexpr int kSwatchRight = 578;
constexpr int kSwatchInset = 2;  // from the top of the text row
constexpr int kSwatchSize = 11;
constexpr int kHelpFirstRow = 17;
constexpr int kHelpColumn = 58;

constexpr int kHelpKeyWidth = static_cast<int>(std::string_view("Tab").size());  // keys right-aligned under it

// "1. White   ->": the key, the name padded to eight characters, the arrow.
std::string legendLabel(const NamedPixelCode& entry) {
    std::string label = std::string(1, entry.key) + ". " + std::string(entry.name);
    // The key and its separator take three characters. Padding, or cutting a longer name, puts the
    // arrow at the twelfth character of each label.
    label.resize(3 + kLegendNameWidth, ' ');
    return label + "->";
}

// "  J = Left": the key in capitals right-aligned under "Tab", then its direction.
std::string keyHelpLabel(const MoveKey& entry) {
    // toupper is undefined for negative char values, hence the cast to unsigned char.
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(entry.key)));
    return std::string(kHelpKeyWidth - 1, ' ') + key + " = " + std::string(entry.direction);
}

}  // namespace

void EditScreen::show() {
    services_.enterGraphicsMode();
    drawZoomFrame(services_, kFrameColour);
    drawLegend();
    drawKeyHelp();
    drawSwatches();
    PortraitEditor(services_).run();
    services_.clearScreen();
}

void EditScreen::drawLegend() {
    int row = kLegendFirstRow;
    for (const auto& entry : kPixelCodes) {
        services_.moveCursor(row++, kLegendColumn);
        services_.printText(legendLabel(entry), kLineEnd);
    }
}

void EditScreen::drawKeyHelp() {
    int row = kHelpFirstRow;
    services_.moveCursor(row++, kHelpColumn);
    services_.printText(kEndEditHelp, kLineEnd);
    for (const MoveKey& entry : kMoveKeys) {
        services_.moveCursor(row++, kHelpColumn);
        services_.printText(keyHelpLabel(entry), kLineEnd);
    }
}

// Black has no visible fill, so its swatch is a white outline.
void EditScreen::drawSwatches() {
    // Text rows count from 1, so legend row 5 starts 4 cells down; the inset is added to that.
    int top = (kLegendFirstRow - 1) * kCellHeight + kSwatchInset;
    for (const auto& entry : kPixelCodes) {
        // Both corners belong to the box, hence the - 1: 568 to 578 is 11 pixels, as high as it is
        // wide.
        const ScreenBox swatch{{kSwatchLeft, top}, {kSwatchRight, top + kSwatchSize - 1}};
        const int swatchColour = entry.code.screenColour();
        if (swatchColour == colour::kBlack) {
            services_.drawBox(swatch, kDefaultColour);
        } else {
            services_.fillBox(swatch, swatchColour);
        }
        top += kCellHeight;
    }
}

}  // namespace vexo
