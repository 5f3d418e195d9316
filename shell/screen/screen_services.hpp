#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/files/file_services.hpp"
#include "shell/screen/framebuffer.hpp"
#include "shell/screen/platform.hpp"
#include "shell/screen/window_title.hpp"
#include "shell/screen_facts/palette.hpp"
#include "shell/screen_facts/text_grid.hpp"

namespace vexo {

class FatalError;

// All text, and every box drawn without a colour of its own.
inline constexpr int kDefaultColour = colour::kWhite;

// For printText / printNumber: end the line after the text.
inline constexpr bool kLineEnd = true;

// The screen, keyboard and file services every command works through. It draws
// into an in-memory framebuffer and hands it to the platform whenever it waits
// for a key, holds an animation frame or leaves graphics mode.
class ScreenServices : public FileServices {
public:
    ScreenServices(Platform& platform, std::filesystem::path workingDirectory);

    void enterGraphicsMode();
    void leaveGraphicsMode();
    bool inGraphicsMode() const { return graphicsMode_; }

    void clearScreen();
    void moveCursor(int row, int column);
    void setTextColour(int colour);
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    int textColour() const { return textColour_; }

    // Glyphs in the text colour on colour 0, from the cursor; past column 80
    // the text goes on at column 1 of the next row, and a new row below row 30
    // scrolls the screen up one text row.
    void printText(std::string_view text, bool lineEnd = false);
    // A blank (or "-"), the digits, one blank.
    void printNumber(double value, bool lineEnd = false);

    // Corners in either order, both included; pixels off the screen are skipped.
    void setPixel(int x, int y, int colour);
    void drawBox(int x1, int y1, int x2, int y2, int colour = kDefaultColour);
    void fillBox(int x1, int y1, int x2, int y2, int colour = kDefaultColour);
    void drawBox(const ScreenBox& box, int colour = kDefaultColour) {
        drawBox(box.topLeft.x, box.topLeft.y, box.bottomRight.x, box.bottomRight.y, colour);
    }
    void fillBox(const ScreenBox& box, int colour = kDefaultColour) {
        fillBox(box.topLeft.x, box.topLeft.y, box.bottomRight.x, box.bottomRight.y, colour);
    }

    // One key, no echo, keys typed earlier first. A key without a character
    // gives '\0' and its scan code at the next call.
    char waitKey();

    // Typed entry with echo, ended by Enter; the cursor goes to the next row.
    // An entry that is not one decimal number (or that `accept` refuses) prints
    // "Redo from start" on its own row, then the prompt, and is read again.
    double readNumber(std::string_view prompt);
    double readNumber(std::string_view prompt, const std::function<bool(double)>& accept);
    // Leading blanks and trailing spaces dropped; a comma outside quotes redoes.
    std::string readText(std::string_view prompt);

    // Shows the frame and paces one animation frame.
    void holdFrame();

    // The failure report: on a new row the message and the place, then
    // "Hit any key to return to system", one key, and back to the text display.
    void reportFatal(const FatalError& error);

    const Framebuffer& framebuffer() const { return frame_; }

    // What the window's title tells; handed to the platform with each frame.
    WindowTitle& title() { return title_; }

private:
    std::string readLine(std::string_view prompt);
    void redoFromStart();
    bool putGlyph(unsigned char character);  // true when it wrapped to the next row
    bool putGlyphs(std::string_view run);
    void newLine();
    void scrollUp();
    void backspace(std::size_t typedBefore);
    bool cursorRowIsBlank() const;
    void showFrame();  // the frame and, when it changed, the title

    // A lock another program holds: the frame as it stands is shown, then
    // the platform waits with the window alive.
    class FrameShownWhileWaiting : public LockWaiter {
    public:
        explicit FrameShownWhileWaiting(ScreenServices& services) : services_(services) {}
        void waitForLock(LockAttempt& attempt) override {
            services_.showFrame();
            services_.platform_.waitForLock(attempt);
        }

    private:
        ScreenServices& services_;
    };

    Platform& platform_;
    FrameShownWhileWaiting lockWaiter_{*this};
    Framebuffer frame_;
    DrawnArea drawn_;  // drawn into since the frame was last shown
    bool graphicsMode_ = false;
    int row_ = 1;
    int column_ = 1;
    int textColour_ = kDefaultColour;
    std::optional<unsigned char> pendingScanCode_;
    WindowTitle title_;
    std::string shownTitle_;
    bool shownUnsaved_ = false;
    bool titleShown_ = false;
};

// A number as the services print it: "-" or a blank, the digits, a blank.
std::string formatNumber(double value);

}  // namespace vexo
