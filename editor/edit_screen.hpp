#pragma once

namespace vexo {

class ScreenServices;

// The Edit command: the grey zoom frame, the colour legend with its swatches
// and the key help, then the portrait editor; the screen is cleared at the end.
class EditScreen {
public:
    explicit EditScreen(ScreenServices& services) : services_(services) {}
    void show();

private:
    void drawLegend();
    void drawKeyHelp();
    void drawSwatches();

    ScreenServices& services_;
};

}  // namespace vexo
