// View and Copy run from the main menu on the scripted platform.
#include <gtest/gtest.h>

#include "display/portrait_geometry.hpp"
#include "menu/main_menu.hpp"
#include "portrait/records/archive_history.hpp"
#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/hex_record_file.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/history_fixture.hpp"
#include "tests/support/screen_probe.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::archiveBytes;
using testing::bitRowFileOf;
using testing::boxIs;
using testing::HistoryRead;
using testing::outlineIs;
using testing::readHistory;
using testing::textAt;

// The main menu as the program starts it, over a generated archive.
struct MenuRun : testing::ArchiveWorkspace {
    MenuRun() : ArchiveWorkspace(1, Start::AsTheProgramStarts) {}
    void run() {
        MainMenu(services).run();
        EXPECT_FALSE(platform.keysLeft());
    }
};

// After the command's screen (kept under `mark`): a key back to the menu
// (kept as "menu again"), then Quit and the key that ends the program.
void returnAndQuit(testing::ScriptedPlatform& platform, const std::string& mark) {
    platform.mark(mark).type("x").mark("menu again").type("4 ");
}

void blackOut(Framebuffer& frame, int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) frame.at(x, y) = 0;
    }
}

TEST(ViewFlow, ShowsTheRecordInFramesAndReturnsToTheMenu) {
    MenuRun run;
    run.platform.type("1").type("42\r");
    returnAndQuit(run.platform, "view");
    run.run();
    const PortraitRecord& record = run.records[41];
    const Framebuffer& view = run.platform.frameAt("view");

    EXPECT_EQ(testing::portraitMismatch(view, record), "");
    for (const ScreenBox& bar : PortraitGeometry::kZoomFrameBars) {
        EXPECT_TRUE(boxIs(view, bar.topLeft.x, bar.topLeft.y, bar.bottomRight.x, bar.bottomRight.y, 15));
    }
    EXPECT_TRUE(outlineIs(view, 40, 49, 105, 130, 15));
    EXPECT_TRUE(textAt(view, 1, 1, " Press any key to MainMenu...."));

    // Nothing else is on the screen.
    Framebuffer rest = view;
    blackOut(rest, 0, 0, 239, 15);
    blackOut(rest, 40, 49, 105, 130);
    blackOut(rest, 127, 33, 396, 366);
    EXPECT_TRUE(boxIs(rest, 0, 0, kScreenWidth - 1, kScreenHeight - 1, 0));

    EXPECT_EQ(run.folder.read(std::string(kHexRecordName)), hexText(record));
    EXPECT_EQ(run.folder.read(std::string(kBitRowName)), bitRowFileOf(record));
    EXPECT_EQ(run.folder.read(std::string(kArchiveName)), run.archive);

    // The key went back to a cleared screen and the title animation: the menu again.
    const Framebuffer& menu = run.platform.frameAt("menu again");
    EXPECT_TRUE(textAt(menu, 9, 35, "View -- [ 1 ]"));
    EXPECT_TRUE(boxIs(menu, 0, 0, 215, 479, 0));
}

// The window presents only what changed, looking only where the services say
// they drew: every screen of the program, its animations, prompts that are
// refused and scroll, the editor and its save, hand over every pixel they change.
TEST(DrawnArea, EveryScreenHandsOverWhereItDrew) {
    MenuRun run;
    std::string refused;
    for (int i = 0; i < 32; ++i) refused += "x\r";  // "Redo from start" until the screen scrolls
    run.platform.type("1" + refused + "42\r").mark("view").type("x");
    run.platform.type("3" + std::string("5\r9\r")).mark("copied").type("x");
    run.platform.type("2y\r3l5lkkijz\tl\t\r9\r").mark("saved");
    run.platform.type("4 ");
    run.run();
    EXPECT_TRUE(run.platform.reached("view") && run.platform.reached("copied") && run.platform.reached("saved"));
    EXPECT_EQ(run.platform.drawnMismatch(), "");
}

TEST(CopyFlow, TheTargetBecomesTheSourceAndNothingElseChanges) {
    struct Case {
        int source, target;
    };
    for (const Case c : {Case{5, 9}, Case{5, 5}, Case{307, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.target);
        const std::string source = std::to_string(c.source), target = std::to_string(c.target);
        MenuRun run;
        run.platform.type("3" + source + "\r" + target + "\r");
        returnAndQuit(run.platform, "copied");
        run.run();
        auto expected = run.records;
        expected[c.target - 1] = run.records[c.source - 1];
        EXPECT_EQ(run.folder.read(std::string(kArchiveName)), archiveBytes(expected));

        const Framebuffer& done = run.platform.frameAt("copied");
        EXPECT_TRUE(textAt(done, 1, 1, "Input Source Number[1~307] : " + source));
        EXPECT_TRUE(textAt(done, 13, 30, "Please Wait...."));
        EXPECT_TRUE(textAt(done, 14, 1, "Input Target Number[1~307] : " + target));
        EXPECT_TRUE(textAt(done, 15, 1, "OK"));
        EXPECT_TRUE(textAt(done, 16, 1, "Press any key to MainMenu....."));
        EXPECT_TRUE(textAt(run.platform.frameAt("menu again"), 13, 35, "Copy -- [ 3 ]"));
        // The entry names the source record; a Copy that changes nothing writes none.
        FileServices files(run.folder.path());
        const HistoryRead history = readHistory(files, kArchiveName);
        if (c.source == c.target) {
            EXPECT_TRUE(history.entries.empty());
        } else {
            ASSERT_EQ(history.valid().size(), 1u);
            EXPECT_EQ(history.entries[0].entry.sourceName, "record " + source);
        }
    }
}

TEST(CopyFlow, RefusedNumbersAreAskedAgain) {
    MenuRun run;
    run.platform.type(
        "3"
        "abc\r"
        "5\r"
        "9.5\r"
        "308\r"
        "9\r"
        "x"
        "4"
        " ");
    run.run();
    auto expected = run.records;
    expected[8] = run.records[4];
    EXPECT_EQ(run.folder.read(std::string(kArchiveName)), archiveBytes(expected));
}

}  // namespace
}  // namespace vexo
