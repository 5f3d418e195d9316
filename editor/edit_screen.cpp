#include "editor/edit_screen.hpp"

#include <array>
#include <string>
#include <string_view>

#include "display/portrait_geometry.hpp"
#include "editor/portrait_editor.hpp"
#include "portrait/pixel_code.hpp"
#include "shell/screen_services.hpp"

namespace vexo {

namespace {

constexpr int kFrameColour = 8;
constexpr int kLegendFirstRow = 5;
constexpr int kLegendColumn = 57;
constexpr int kLegendNameWidth = 8;
constexpr int kSwatchLeft = 568;
constexpr int kSwatchRight = 578;
constexpr int kSwatchInset = 2;  // from the top of the text row
constexpr int kSwatchSize = 11;
constexpr int kBlack = 0;
constexpr int kHelpFirstRow = 17;
constexpr int kHelpColumn = 58;

constexpr std::array<std::string_view, 5> kKeyHelp{
    "Tab = End Edit", "  J = Left", "  L = Right", "  I = Up", "  K = Down",
};

// "1. White   ->": the key, the name padded to eight characters, the arrow.
std::string legendLabel(const NamedPixelCode& entry) {
    std::string label = std::string(1, entry.key) + ". " + std::string(entry.name);
    label.resize(3 + kLegendNameWidth, ' ');
    return label + "->";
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
    for (const auto text : kKeyHelp) {
        services_.moveCursor(row++, kHelpColumn);
        services_.printText(text, kLineEnd);
    }
}

// Black has no visible fill, so its swatch is a white outline.
void EditScreen::drawSwatches() {
    int top = (kLegendFirstRow - 1) * kCellHeight + kSwatchInset;
    for (const auto& entry : kPixelCodes) {
        const int bottom = top + kSwatchSize - 1;
        if (entry.screenColour == kBlack) {
            services_.drawBox(kSwatchLeft, top, kSwatchRight, bottom, kDefaultColour);
        } else {
            services_.fillBox(kSwatchLeft, top, kSwatchRight, bottom, entry.screenColour);
        }
        top += kCellHeight;
    }
}

}  // namespace vexo
