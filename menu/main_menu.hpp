#pragma once

#include <string_view>

namespace vexo {

// The texts of the exit screen.
namespace exit_screen {
inline constexpr std::string_view kTitle = "Vexo Photo Editer V1.0";
inline constexpr std::string_view kCredit = "Portrait editor for strategy art";
inline constexpr std::string_view kContact = "Written by Vexo team";
inline constexpr std::string_view kLabel = "Maintainer:";
inline constexpr std::string_view kName = "Vexo Works";
static_assert(kCredit.size() == 32 && kContact.size() == 20 && kLabel.size() == 11 && kName.size() == 10);
}  // namespace exit_screen

class ScreenServices;

// The program's whole life: title animation, menu, one key, closing animation,
// wipe, the command, and round again until Quit.
class MainMenu {
public:
    explicit MainMenu(ScreenServices& services) : services_(services) {}
    // Returns after Quit, with the display back in text mode.
    void run();

private:
    void startUp();
    void titleAnimation();
    void printMenu();
    char readMenuKey();
    void closingAnimation();
    void wipe();
    void view();
    void edit();
    void copy();
    void exitScreen();

    ScreenServices& services_;
};

}  // namespace vexo
