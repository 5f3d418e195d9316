/*
 * Runs the main menu from scripted keys and checks the pixels it leaves. The keys are queued on
 * the platform before run() is called, with marks between them; a marked screen is fetched
 * afterwards by name, while animation screens are kept by held frame number as they pass. Frame
 * numbers run on through title, closing and wipe, so the frame counts below must match the
 * animations exactly.
 */
#include "menu/main_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "shell/screen/key_codes.hpp"
#include "tests/support/screen_probe.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::boxIs;
using testing::outlineIs;
using testing::textAt;

constexpr int kTitleFrames = 31;
constexpr int kClosingFrames = 91;
constexpr int kWipeFrames = 80;
// 31 + 91 + 80 = 202 frames. Closing therefore begins at held frame 32 and ends at 122, and the
// wipe ends at 202.
constexpr int kCycleFrames = kTitleFrames + kClosingFrames + kWipeFrames;

// The main menu as the program starts it, keeping the screen at the held
// animation frames asked for.
struct Menu : testing::Workspace {
    // Filled during run(); at() throws for a frame that was not asked for or never reached.
    std::map<int, Framebuffer> atHeldFrame;  // by held frame number

    explicit Menu(std::initializer_list<int> framesToKeep = {}) : Workspace(Start::AsTheProgramStarts) {
        std::vector<int> keep(framesToKeep);
        // The list is captured by value because the callback outlives the constructor. It also
        // holds `this`, so a Menu must stay where it was built.
        platform.onHoldFrame([this, keep](const Framebuffer& frame, int held) {
            if (std::find(keep.begin(), keep.end(), held) != keep.end()) atHeldFrame[held] = frame;
        });
    }
    void run() { MainMenu(services).run(); }
};

// Names the outline in the failure message, since many are checked in a row.
void expectOutline(const Framebuffer& f, int x1, int y1, int x2, int y2, int colour) {
    EXPECT_TRUE(outlineIs(f, x1, y1, x2, y2, colour))
        << "outline " << x1 << "," << y1 << "-" << x2 << "," << y2 << " in colour " << colour;
}

TEST(MainMenu, TitleFrameAndMenuTexts) {
    Menu m;
    // The 4 chooses Quit and the x answers the exit screen, so run() returns.
    m.platform.mark("menu").type("4x");
    m.run();
    const Framebuffer& menu = m.platform.frameAt("menu");
    // Outline k lies k pixels outside the innermost: k = 6 gives 230 - 6 = 224 and 410 + 6 = 416,
    // k = 13 the outermost.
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
    Menu m({kTitleFrames + 1});
    // The braces make one-character strings from key codes; each mark is named by its code, which
    // keeps the names distinct.
    const std::string ignored[] = {"0", "5", "a", {char(keys::kEnter)}, {char(keys::kEscape)}};
    m.platform.mark("menu");
    for (const std::string& key : ignored) m.platform.type(key).mark("after key " + std::to_string(key[0]));
    m.platform.type("4x");
    m.run();
    // The screen after each ignored key is the menu as it was.
    for (const std::string& key : ignored) {
        EXPECT_EQ(m.platform.frameAt("after key " + std::to_string(key[0])).pixels, m.platform.frameAt("menu").pixels)
            << "key " << int(key[0]);
    }
    // The first closing frame still shows the text, with the chosen digit in place.
    const Framebuffer& closingStart = m.atHeldFrame.at(kTitleFrames + 1);
    EXPECT_TRUE(textAt(closingStart, 17, 32, "Select Number [ 4 ]"));
}

TEST(MainMenu, ClosingAnimationAndWipeEndStates) {
    Menu m({kTitleFrames + kClosingFrames, kCycleFrames});
    m.platform.type("4x");
    m.run();
    const Framebuffer& closed = m.atHeldFrame.at(kTitleFrames + kClosingFrames);
    EXPECT_TRUE(boxIs(closed, 216, 26, 306, 314, 0));
    EXPECT_TRUE(boxIs(closed, 334, 26, 424, 314, 0));
    // The 14 outlines stand nested in x 307..333; the innermost is the single column x = 320.
    const int colours[14] = {4, 4, 6, 6, 14, 14, 2, 2, 9, 9, 1, 1, 5, 5};
    // Compared with the title frame, both sides have moved 90 columns inwards, 230 and 410 meeting
    // at 320, while the rows are unchanged.
    for (int k = 0; k < 14; ++k) expectOutline(closed, 320 - k, 40 - k, 320 + k, 300 + k, colours[k]);
    // Nothing of the menu text is left outside the outlines.
    for (int y = 64; y < 288; ++y) {
        for (int x = 216; x <= 424; ++x) {
            // These columns belong to the outlines checked above.
            if (x >= 307 && x <= 333) continue;
            ASSERT_EQ(closed.at(x, y), 0) << x << "," << y;
        }
    }
    const Framebuffer& wiped = m.atHeldFrame.at(kCycleFrames);
    EXPECT_TRUE(boxIs(wiped, 0, 0, 639, 479, 0));
}

TEST(MainMenu, QuitShowsTheExitScreenAndEndsAfterAKey) {
    Menu m;
    m.platform.type("4").mark("exit screen").type(" ");
    m.run();
    const Framebuffer& exit = m.platform.frameAt("exit screen");
    using namespace exit_screen;
    const std::string title = std::string(kTitle) + std::string(20, ' ') + std::string(kCredit);
    // Checked first, so that changed texts are reported as a wrong length and not as wrong pixels.
    ASSERT_EQ(title.size(), 74u);
    EXPECT_TRUE(textAt(exit, 1, 1, title, 10));
    EXPECT_TRUE(textAt(exit, 2, 1, std::string(kContact), 11));
    EXPECT_TRUE(textAt(exit, 2, 21, std::string(24, ' ') + std::string(kLabel), 14));
    EXPECT_TRUE(textAt(exit, 2, 56, std::string(kName), 15));
    EXPECT_TRUE(boxIs(exit, 0, 32, 639, 63, 0));
    EXPECT_TRUE(textAt(exit, 5, 1, "Press any key to Exit....."));
    EXPECT_TRUE(m.platform.closed());
    // The space was consumed, so the program did wait for a key before it closed.
    EXPECT_FALSE(m.platform.keysLeft());
}

}  // namespace
}  // namespace vexo
