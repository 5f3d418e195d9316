#include "shell/main_menu.hpp"

#include <gtest/gtest.h>

#include <map>

#include "shell/screen_services.hpp"
#include "tests/support/scripted_platform.hpp"
#include "tests/support/screen_probe.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

using testing::boxIs;
using testing::ScriptedPlatform;
using testing::TempFolder;
using testing::textAt;

constexpr int kTitleFrames = 31;
constexpr int kClosingFrames = 91;
constexpr int kWipeFrames = 80;
constexpr int kCycleFrames = kTitleFrames + kClosingFrames + kWipeFrames;

struct Menu {
    TempFolder folder;
    ScriptedPlatform platform;
    ScreenServices services{platform, folder.path()};
    std::map<int, Framebuffer> atKeyWait;   // by keys taken so far
    std::map<int, Framebuffer> atHeldFrame; // by held frame number

    explicit Menu(std::string_view keys, std::initializer_list<int> framesToKeep = {}) {
        platform.type(keys);
        platform.onKeyWait([this](const Framebuffer& frame, int taken) { atKeyWait[taken] = frame; });
        std::vector<int> keep(framesToKeep);
        platform.onHoldFrame([this, keep](const Framebuffer& frame, int held) {
            if (std::find(keep.begin(), keep.end(), held) != keep.end()) atHeldFrame[held] = frame;
        });
    }
    void run() { MainMenu(services).run(); }
};

void expectOutline(const Framebuffer& f, int x1, int y1, int x2, int y2, int colour) {
    EXPECT_TRUE(boxIs(f, x1, y1, x2, y1, colour) && boxIs(f, x1, y2, x2, y2, colour) &&
                boxIs(f, x1, y1, x1, y2, colour) && boxIs(f, x2, y1, x2, y2, colour))
        << "outline " << x1 << "," << y1 << "-" << x2 << "," << y2 << " in colour " << colour;
}

TEST(MainMenu, TitleFrameAndMenuTexts) {
    Menu m("4x");
    m.run();
    const Framebuffer& menu = m.atKeyWait.at(0);
    expectOutline(menu, 230, 40, 410, 300, 4);  // innermost
    expectOutline(menu, 217, 27, 423, 313, 5);  // outermost
    expectOutline(menu, 224, 34, 416, 306, 2);  // k = 6
    EXPECT_EQ(menu.at(231, 41), 0);
    EXPECT_TRUE(textAt(menu, 5, 38, "EDITER"));
    EXPECT_TRUE(textAt(menu, 6, 37, "========"));
    EXPECT_TRUE(textAt(menu, 9, 35, "View -- [ 1 ]"));
    EXPECT_TRUE(textAt(menu, 11, 35, "Edit -- [ 2 ]"));
    EXPECT_TRUE(textAt(menu, 13, 35, "Copy -- [ 3 ]"));
    EXPECT_TRUE(textAt(menu, 15, 35, "Quit -- [ 4 ]"));
    EXPECT_TRUE(textAt(menu, 17, 32, "Select Number [ _ ]"));
    EXPECT_TRUE(textAt(menu, 17, 48, "_"));
    EXPECT_EQ(m.platform.heldFrames(), kCycleFrames);
}

TEST(MainMenu, IgnoredKeysChangeNothingAndTheDigitReplacesTheUnderscore) {
    Menu m("05a\r\x1b" "4x", {kTitleFrames + 1});
    m.run();
    // Keys 0, 5, a, Enter and Escape: the screen at every following wait is the menu as it was.
    for (int taken = 1; taken <= 5; ++taken) EXPECT_EQ(m.atKeyWait.at(taken).pixels, m.atKeyWait.at(0).pixels);
    const Framebuffer& closingStart = m.atHeldFrame.at(kTitleFrames + 1);
    EXPECT_TRUE(textAt(closingStart, 17, 32, "Select Number [ 4 ]"));
}

TEST(MainMenu, ClosingAnimationAndWipeEndStates) {
    Menu m("4x", {kTitleFrames + kClosingFrames, kCycleFrames});
    m.run();
    const Framebuffer& closed = m.atHeldFrame.at(kTitleFrames + kClosingFrames);
    EXPECT_TRUE(boxIs(closed, 216, 26, 306, 314, 0));
    EXPECT_TRUE(boxIs(closed, 334, 26, 424, 314, 0));
    // The 14 outlines stand nested in x 307..333; the innermost is the single column x = 320.
    const int colours[14] = {4, 4, 6, 6, 14, 14, 2, 2, 9, 9, 1, 1, 5, 5};
    for (int k = 0; k < 14; ++k) expectOutline(closed, 320 - k, 40 - k, 320 + k, 300 + k, colours[k]);
    // Nothing of the menu text is left outside the outlines.
    for (int y = 64; y < 288; ++y) {
        for (int x = 216; x <= 424; ++x) {
            if (x >= 307 && x <= 333) continue;
            ASSERT_EQ(closed.at(x, y), 0) << x << "," << y;
        }
    }
    const Framebuffer& wiped = m.atHeldFrame.at(kCycleFrames);
    EXPECT_TRUE(boxIs(wiped, 0, 0, 639, 479, 0));
}

TEST(MainMenu, QuitShowsTheExitScreenAndEndsAfterAKey) {
    Menu m("4 ");
    m.run();
    const Framebuffer& exit = m.atKeyWait.at(1);
    using namespace exit_screen;
    const std::string title = std::string(kTitle) + std::string(20, ' ') + std::string(kCredit);
    ASSERT_EQ(title.size(), 74u);
    EXPECT_TRUE(textAt(exit, 1, 1, title, 10));
    EXPECT_TRUE(textAt(exit, 2, 1, std::string(kContact), 11));
    EXPECT_TRUE(textAt(exit, 2, 21, std::string(24, ' ') + std::string(kLabel), 14));
    EXPECT_TRUE(textAt(exit, 2, 56, std::string(kName), 15));
    EXPECT_TRUE(boxIs(exit, 0, 32, 639, 63, 0));
    EXPECT_TRUE(textAt(exit, 5, 1, "Press any key to Exit....."));
    EXPECT_TRUE(m.platform.closed());
    EXPECT_FALSE(m.platform.keysLeft());
}

}  // namespace
}  // namespace vexo
