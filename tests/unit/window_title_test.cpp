#include "shell/screen/window_title.hpp"

#include <gtest/gtest.h>

#include "menu/main_menu.hpp"
#include "portrait/records/pixel_code.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

// The name of the colour of a record's pixel, as the title gives it.
std::string colourName(const PortraitRecord& record, int column, int row) {
    const PixelCode code = pixelAt(record, column, row);
    for (const auto& entry : kPixelCodes) {
        if (entry.code == code) return std::string(entry.name);
    }
    return "?";
}

// The whole program on the scripted platform: the title at each key wait as
// the user goes from the menu through a View, a Copy and an Edit with a save.
TEST(WindowTitle, FollowsTheMenuTheViewAndTheEditor) {
    testing::ArchiveWorkspace w(3, testing::Workspace::Start::AsTheProgramStarts);
    w.platform.mark("menu").type("1").type("12\r").mark("view").type(" ");
    w.platform.type("3").type("5\r").mark("copy target").type("6\r").mark("copy done").type(" ");
    w.platform.type("2").mark("load prompt").type("y\r").mark("loaded").type("l").mark("moved");
    w.platform.type("3").mark("painted").type("\t").mark("save prompt").type("y").mark("record prompt");
    w.platform.type("40\r").mark("menu after save").type("4").mark("exit").type(" ");
    MainMenu(w.services).run();

    const std::string base = "Vexo Photo Editer V1.0 - " + w.folder.path().string();
    const PortraitRecord& twelve = w.records[11];
    EXPECT_EQ(w.platform.titleAt("menu"), base);
    EXPECT_EQ(w.platform.titleAt("view"), base + " - viewing record 12");
    // Copy reads a record too, but shows none; the title of the View goes with its screen.
    EXPECT_EQ(w.platform.titleAt("copy target"), base);
    EXPECT_EQ(w.platform.titleAt("copy done"), base);
    EXPECT_EQ(w.platform.titleAt("load prompt"), base + " - editing");
    // The portrait loaded is the one the View (not the Copy) left in bin.dat.
    EXPECT_EQ(w.platform.titleAt("loaded"), base + " - editing record 12 - X 1 Y 1 " + colourName(twelve, 1, 1));
    EXPECT_EQ(w.platform.titleAt("moved"), base + " - editing record 12 - X 2 Y 1 " + colourName(twelve, 2, 1));
    EXPECT_EQ(w.platform.titleAt("painted"), base + " - editing record 12 - X 2 Y 1 Red - modified");
    EXPECT_EQ(w.platform.titleAt("save prompt"), base + " - editing record 12 - X 2 Y 1 Red - modified");
    EXPECT_EQ(w.platform.titleAt("record prompt"), base + " - editing record 12 - X 2 Y 1 Red - modified");
    EXPECT_EQ(w.platform.titleAt("menu after save"), base);
    EXPECT_EQ(w.platform.titleAt("exit"), base);
    EXPECT_FALSE(w.platform.unsavedEdit());
}

// Only a painted pixel not yet in the archive makes the edit unsaved: moving
// does not, a save ends it, and so does declining to save.
TEST(WindowTitle, AnEditIsUnsavedFromTheFirstPaintToTheSave) {
    struct Case {
        std::string keys;  // after the Edit command's "2" and the load answer
        bool unsavedAtEnd;
    };
    const Case cases[] = {
        {"jjik", false},                      // moves only
        {"5", true},                          // painted
        {"5\t", true},                        // at the save prompt
        {"5\ty", true},                       // asked for the record number: not in the archive yet
        {"5\ty7\r", false}, {"5\tn", false},  // declined: back at the menu
    };
    for (const Case& c : cases) {
        testing::ArchiveWorkspace w(1, testing::Workspace::Start::AsTheProgramStarts);
        w.platform.type("2n\r").type(c.keys);
        EXPECT_THROW(MainMenu(w.services).run(), testing::ScriptExhausted) << c.keys;
        EXPECT_EQ(w.platform.unsavedEdit(), c.unsavedAtEnd) << c.keys;
        EXPECT_EQ(w.platform.title().ends_with(" - modified"), c.unsavedAtEnd) << c.keys << ": " << w.platform.title();
    }
}

// The text alone, without a program around it.
TEST(WindowTitle, TextOfEachPlace) {
    WindowTitle title;
    EXPECT_EQ(title.text(), "Vexo Photo Editer V1.0");
    title.setFolder("/home/a");
    title.enter(WindowTitle::Place::view);
    EXPECT_EQ(title.text(), "Vexo Photo Editer V1.0 - /home/a");  // the number is not typed yet
    title.recordRead(307);
    title.bitRowsWritten();
    EXPECT_EQ(title.text(), "Vexo Photo Editer V1.0 - /home/a - viewing record 307");
    title.enter(WindowTitle::Place::edit);
    title.editorCursor(64, 80, std::nullopt);  // bits that form no colour
    EXPECT_EQ(title.text(), "Vexo Photo Editer V1.0 - /home/a - editing - X 64 Y 80");
    title.painted();
    title.recordWritten(9);
    EXPECT_EQ(title.text(), "Vexo Photo Editer V1.0 - /home/a - editing record 9 - X 64 Y 80");
    EXPECT_FALSE(title.unsavedEdit());
}

}  // namespace
}  // namespace vexo
