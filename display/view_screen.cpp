#include "display/view_screen.hpp"

#include "display/portrait_geometry.hpp"
#include "display/portrait_renderer.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

namespace {
// One pixel outside the preview on every side.
constexpr ScreenBox kPreviewOutline{
    {PortraitGeometry::kPreview.topLeft.x - 1, PortraitGeometry::kPreview.topLeft.y - 1},
    {PortraitGeometry::kPreview.bottomRight.x + 1, PortraitGeometry::kPreview.bottomRight.y + 1}};
}  // namespace

void ViewScreen::show() {
    services_.enterGraphicsMode();
    services_.drawBox(kPreviewOutline);
    drawZoomFrame(services_, kDefaultColour);
    drawForView(services_);
    // The cursor is home: the expansion before this screen ended by clearing it.
    services_.printText(kViewPrompt, kLineEnd);
    services_.waitKey();
    services_.clearScreen();
}

}  // namespace vexo
