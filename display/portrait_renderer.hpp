#pragma once

namespace vexo {

class ScreenServices;

// Draw the portrait of bin.dat at 1:1 in the preview and at 4x in the zoom
// area. They differ only in the file number they read bin.dat under.
void drawForView(ScreenServices& services);
void drawForEditor(ScreenServices& services);

}  // namespace vexo
