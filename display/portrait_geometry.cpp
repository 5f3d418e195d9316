/*
 * Paints the zoom area's frame bar by bar, later bars overlapping earlier ones.
 */
#include "display/portrait_geometry.hpp"

#include "shell/screen/screen_services.hpp"

namespace vexo {

void drawZoomFrame(ScreenServices& services, int colour) {
    for (const ScreenBox& bar : PortraitGeometry::kZoomFrameBars) services.fillBox(bar, colour);
}

}  // namespace vexo
