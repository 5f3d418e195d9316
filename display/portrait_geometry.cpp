#include "display/portrait_geometry.hpp"

#include "shell/screen_services.hpp"

namespace vexo {

void drawZoomFrame(ScreenServices& services, int colour) {
    for (const ScreenBox& bar : PortraitGeometry::kZoomFrameBars) {
        services.fillBox(bar.topLeft.x, bar.topLeft.y, bar.bottomRight.x, bar.bottomRight.y, colour);
    }
}

}  // namespace vexo
