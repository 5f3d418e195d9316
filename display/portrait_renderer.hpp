#pragma once

#include <string_view>

namespace vexo {

class ScreenServices;

inline constexpr int kViewBitRowFileNumber = 2;
inline constexpr int kEditorBitRowFileNumber = 5;

// Draw the portrait of bin.dat at 1:1 in the preview and at 4x in the zoom
// area. They differ only in the file number they read bin.dat under. Pixels
// whose three bits are clear are not drawn: the caller hands over a screen
// that already shows black there.
void drawForView(ScreenServices& services);
void drawForEditor(ScreenServices& services);

// Draws the eight pixels of one bin.dat line (line 1-based, 1 to 640). A bit
// is set only where its character is "1"; missing characters count as clear
// and characters after the 24th are ignored.
void drawBitRow(ScreenServices& services, std::string_view digits, int line);

}  // namespace vexo
