/*
 * Runs the main menu as a loop over one shared ScreenServices, through which the drawing, the
 * printing and the key reading here go. Each round draws the opening frame, prints the menu over
 * it, waits for a valid digit, then closes the frame and blackens the screen before the chosen
 * command starts. View, edit and copy return to the top of the loop, while quit shows the closing
 * text and ends it. Graphics mode is entered once before the loop and left only on the quit path.
 */
#include "shell/main_menu.hpp"

#include <array>
#include <string>
#include <string_view>

#include "display/view_screen.hpp"
#include "editor/edit_screen.hpp"
#include "portrait/record_conversions.hpp"
#include "shell/screen_services.hpp"

namespace vexo {

namespace {

// Outline colours from the innermost outline k = 0 outwards.
constexpr std::array<int, 14> kFrameColours{4, 4, 6, 6, 14, 14, 2, 2, 9, 9, 1, 1, 5, 5};
constexpr int kOutlines = static_cast<int>(kFrameColours.size());

struct PlacedText {
    int row;
    int column;
    std::string_view text;
};

constexpr std::array<PlacedText, 7> kMenuTexts{{
    {5, 38, "EDITER"},
    {6, 37, "========"},
    {9, 35, "View -- [ 1 ]"},
    {11, 35, "Edit -- [ 2 ]"},
    {13, 35, "Copy -- [ 3 ]"},
    {15, 35, "Quit -- [ 4 ]"},
    {17, 32, "Select Number [ _ ]"},
}};
// The cell of the underscore in the last menu text: it starts at column 32 and the underscore is
// its 17th character, so 32 + 16 = 48. Moving that text means changing these two as well.
constexpr int kMenuKeyRow = 17;
constexpr int kMenuKeyColumn = 48;

// The values are the digits shown in the menu, since run() switches on the number of the key
// itself.
enum Command { kView = 1, kEdit = 2, kCopy = 3, kQuit = 4 };


// The outlines of one animation frame: box (i - k, 40 - k)-(640 - i + k, 300 + k).
void drawOutlines(ScreenServices& services, int i) {
    // At i = 230 the innermost box is (230, 40)-(410, 300) and the outermost, k = 13, is (217,
    // 27)-(423, 313).
    for (int k = 0; k < kOutlines; ++k) {
        services.drawBox(i - k, 40 - k, 640 - i + k, 300 + k, kFrameColours[k]);
    }
}

// The number a one-character key reads as: its digit, or 0.
int numericValue(char key) { return key >= '0' && key <= '9' ? key - '0' : 0; }

}  // namespace

void MainMenu::run() {
    startUp();
    for (;;) {
        titleAnimation();
        printMenu();
        const char key = readMenuKey();
        closingAnimation();
        wipe();
        // No default is needed: readMenuKey() returns nothing but '1' to '4'.
        switch (numericValue(key)) {
            case kView:
                view();
                break;
            case kEdit:
                edit();
                break;
            case kCopy:
                copy();
                break;
            case kQuit:
                exitScreen();
                return;
        }
    }
}

void MainMenu::startUp() { services_.enterGraphicsMode(); }

void MainMenu::titleAnimation() {
    // 320 down to 230 in steps of 3 is 31 frames and lands exactly on 230, where
    // closingAnimation() starts. Each frame moves the sides out by 3 columns, so the fill has to
    // remove the inner lines left by the frame before.
    for (int i = 320; i >= 230; i -= 3) {
        drawOutlines(services_, i);
        services_.fillBox(i + 1, 41, 639 - i, 299, 0);
        services_.holdFrame();
    }
}

void MainMenu::printMenu() {
    for (const auto& [row, column, text] : kMenuTexts) {
        services_.moveCursor(row, column);
        services_.printText(text, kLineEnd);
    }
}

char MainMenu::readMenuKey() {
    for (;;) {
        const char key = services_.waitKey();
        const int value = numericValue(key);
        // Keys that aren't digits read as 0 and are refused here too, without any echo.
        if (value < kView || value > kQuit) continue;
        services_.moveCursor(kMenuKeyRow, kMenuKeyColumn);
        services_.printText(std::string(1, key), kLineEnd);
        return key;
    }
}

void MainMenu::closingAnimation() {
    for (int i = 230; i <= 320; ++i) {
        drawOutlines(services_, i);
        // This is the outline k = 14, one beyond the last coloured one. One black box is enough
        // because i grows by 1: the old outermost side at (i - 1) - 13 is exactly i - 14. A larger
        // step would leave coloured lines behind.
        services_.drawBox(i - 14, 26, 654 - i, 314, 0);
        services_.holdFrame();
    }
}

void MainMenu::wipe() {
    // The last i is 238, when the lower fill reaches up to row 112 and the upper one down to row
    // 238, so the two overlap and no band is left between them.
    for (int i = 1; i <= 240; i += 3) {
        services_.fillBox(1, 480, 640, 350 - i, 0);
        services_.fillBox(1, 1, 640, i, 0);
        services_.holdFrame();
    }
}

void MainMenu::view() {
    constexpr std::string_view kNumberPrompt = "Input Data Number[1~307] : ";
    services_.clearScreen();
    services_.moveCursor(1, 1);
    services_.printText(kNumberPrompt);
    // The record has to be extracted before it is expanded, and both must be done before the view
    // screen shows it.
    extractRecord(services_);
    expandToBitRows(services_);
    ViewScreen(services_).show();
}

void MainMenu::edit() { EditScreen(services_).show(); }

void MainMenu::copy() {
    constexpr std::string_view kSourcePrompt = "Input Source Number[1~307] : ";
    constexpr std::string_view kTargetPrompt = "Input Target Number[1~307] : ";
    constexpr std::string_view kDone = "OK";
    constexpr std::string_view kBackToMenu = "Press any key to MainMenu.....";
    constexpr int kPleaseWaitEraser = 21;
    services_.clearScreen();
    services_.moveCursor(1, 1);
    services_.printText(kSourcePrompt);
    extractRecord(services_);
    // Erases "Please Wait...."; the target prompt then stands on the row below it.
    services_.moveCursor(kPleaseWaitRow, kPleaseWaitColumn);
    services_.printText(std::string(kPleaseWaitEraser, ' '), kLineEnd);
    services_.printText(kTargetPrompt);
    // No record is passed here: what extractRecord() fetched above reaches this call without going
    // through copy().
    writeBackRecord(services_);
    services_.printText("", kLineEnd);
    services_.printText(kDone, kLineEnd);
    services_.printText(kBackToMenu, kLineEnd);
    // Holds the messages on screen until a key is pressed, as the next line clears them.
    services_.waitKey();
    services_.clearScreen();
}

void MainMenu::exitScreen() {
    using namespace exit_screen;
    services_.clearScreen();
    services_.setTextColour(10);
    services_.printText(std::string(kTitle) + std::string(20, ' ') + std::string(kCredit), kLineEnd);
    services_.setTextColour(11);
    // Printed without a line end, so the label and the name follow on the same row, each in its
    // own colour.
    services_.printText(kContact);
    services_.setTextColour(14);
    services_.printText(std::string(24, ' ') + std::string(kLabel));
    services_.setTextColour(15);
    services_.printText(kName, kLineEnd);
    services_.printText("", kLineEnd);
    services_.printText("", kLineEnd);
    services_.printText("Press any key to Exit.....", kLineEnd);
    services_.waitKey();
    services_.leaveGraphicsMode();
}

}  // namespace vexo
