#include "menu/main_menu.hpp"

#include <array>
#include <string>
#include <string_view>

#include "display/view_screen.hpp"
#include "editor/edit_screen.hpp"
#include "portrait/transfers/record_conversions.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

namespace {

using namespace colour;

// Outline colours from the innermost outline k = 0 outwards.
constexpr std::array<int, 14> kFrameColours{kRed,   kRed,       kBrown,     kBrown, kYellow, kYellow,  kGreen,
                                            kGreen, kLightBlue, kLightBlue, kBlue,  kBlue,   kMagenta, kMagenta};
constexpr int kOutlines = static_cast<int>(kFrameColours.size());

// The innermost outline spans rows 40 to 300; an animation frame i puts its
// left side at column i and its right side as far in from the right edge.
constexpr int kFrameTop = 40;
constexpr int kFrameBottom = 300;
constexpr int kScreenMiddle = kScreenWidth / 2;  // 320: the outline closed to a line
constexpr int kFrameOpen = 230;                  // the outline fully open
constexpr int kTitleStep = 3;
constexpr int kWipeStep = 3;
constexpr int kWipeBottomEdge = 350;  // the lower wipe climbs from the bottom to this row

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
constexpr int kMenuKeyRow = 17;
constexpr int kMenuKeyColumn = 48;

// The exit screen, piece by piece from the top left: each in its colour,
// after its blanks, some ending their row.
struct ExitText {
    int colour;
    int leadingBlanks;
    std::string_view text;
    bool lineEnd;
};

// 20 blanks make the title row 74 characters long; 24 put the label at column 45.
constexpr std::array<ExitText, 8> kExitTexts{{
    {kLightGreen, 0, exit_screen::kTitle, false},
    {kLightGreen, 20, exit_screen::kCredit, kLineEnd},
    {kLightCyan, 0, exit_screen::kContact, false},
    {kYellow, 24, exit_screen::kLabel, false},
    {kWhite, 0, exit_screen::kName, kLineEnd},
    {kWhite, 0, "", kLineEnd},  // rows 3 and 4 stay empty
    {kWhite, 0, "", kLineEnd},
    {kWhite, 0, "Press any key to Exit.....", kLineEnd},
}};

enum Command { kView = 1, kEdit = 2, kCopy = 3, kQuit = 4 };

// The outlines of one animation frame: box (i - k, 40 - k)-(640 - i + k, 300 + k).
void drawOutlines(ScreenServices& services, int i) {
    for (int k = 0; k < kOutlines; ++k) {
        services.drawBox(i - k, kFrameTop - k, kScreenWidth - i + k, kFrameBottom + k, kFrameColours[k]);
    }
}

// The number a one-character key reads as: its digit, or 0.
int numericValue(char key) { return key >= '0' && key <= '9' ? key - '0' : 0; }

}  // namespace

void MainMenu::run() {
    startUp();
    for (;;) {
        services_.title().enter(WindowTitle::Place::menu);
        titleAnimation();
        printMenu();
        const char key = readMenuKey();
        closingAnimation();
        wipe();
        switch (numericValue(key)) {
            case kView:
                services_.title().enter(WindowTitle::Place::view);
                view();
                break;
            case kEdit:
                services_.title().enter(WindowTitle::Place::edit);
                edit();
                break;
            case kCopy:
                services_.title().enter(WindowTitle::Place::copy);
                copy();
                break;
            case kQuit:
                exitScreen();
                return;
        }
    }
}

void MainMenu::startUp() { services_.enterGraphicsMode(); }

// The outlines open from the middle; the inside of the innermost is cleared.
void MainMenu::titleAnimation() {
    for (int i = kScreenMiddle; i >= kFrameOpen; i -= kTitleStep) {
        drawOutlines(services_, i);
        services_.fillBox(i + 1, kFrameTop + 1, kScreenWidth - 1 - i, kFrameBottom - 1, kBlack);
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
        if (value < kView || value > kQuit) continue;
        services_.moveCursor(kMenuKeyRow, kMenuKeyColumn);
        services_.printText(std::string(1, key), kLineEnd);
        return key;
    }
}

// The outlines close to the middle; the box just outside the outermost one
// erases what the frame before left there.
void MainMenu::closingAnimation() {
    for (int i = kFrameOpen; i <= kScreenMiddle; ++i) {
        drawOutlines(services_, i);
        services_.drawBox(i - kOutlines, kFrameTop - kOutlines, kScreenWidth + kOutlines - i, kFrameBottom + kOutlines,
                          kBlack);
        services_.holdFrame();
    }
}

// Black closes in from the top and the bottom edge.
void MainMenu::wipe() {
    for (int i = 1; i <= kScreenHeight / 2; i += kWipeStep) {
        services_.fillBox(1, kScreenHeight, kScreenWidth, kWipeBottomEdge - i, kBlack);
        services_.fillBox(1, 1, kScreenWidth, i, kBlack);
        services_.holdFrame();
    }
}

void MainMenu::view() {
    constexpr std::string_view kNumberPrompt = "Input Data Number[1~307] : ";
    services_.clearScreen();
    services_.moveCursor(1, 1);
    services_.printText(kNumberPrompt);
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
    constexpr int kPleaseWaitEraser = 21;  // columns 30 to 50: "Please Wait...." and beyond
    services_.clearScreen();
    services_.moveCursor(1, 1);
    services_.printText(kSourcePrompt);
    const std::int64_t source = extractRecord(services_);
    // Erases "Please Wait...."; the target prompt then stands on the row below it.
    services_.moveCursor(kPleaseWaitRow, kPleaseWaitColumn);
    services_.printText(std::string(kPleaseWaitEraser, ' '), kLineEnd);
    services_.printText(kTargetPrompt);
    writeBackRecord(services_, HistorySource::editorCopy, "record " + std::to_string(source));
    services_.printText("", kLineEnd);
    services_.printText(kDone, kLineEnd);
    services_.printText(kBackToMenu, kLineEnd);
    services_.waitKey();
    services_.clearScreen();
}

void MainMenu::exitScreen() {
    services_.clearScreen();
    for (const ExitText& text : kExitTexts) {
        services_.setTextColour(text.colour);
        services_.printText(std::string(text.leadingBlanks, ' ') + std::string(text.text), text.lineEnd);
    }
    services_.waitKey();
    services_.leaveGraphicsMode();
}

}  // namespace vexo
