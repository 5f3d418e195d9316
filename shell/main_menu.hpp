#pragma once

namespace vexo {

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
