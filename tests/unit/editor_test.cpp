/*
 * Plays scripted keys into the portrait editor, directly or through the main menu, then checks the
 * screen as it stood at named marks and the files left in a temporary folder. A test first writes
 * any files it needs, then queues keys and marks in the order they should happen, and last runs
 * the screen, which uses them up. Marked frames can be read after that. The keys must answer each
 * prompt and lead out of the screen, because a run also fails when keys are left over. A few cases
 * skip the screen and check the conversion from edited rows to record bytes.
 */
#include <gtest/gtest.h>

#include "display/portrait_geometry.hpp"
#include "editor/edit_screen.hpp"
#include "editor/save_edit.hpp"
#include "menu/main_menu.hpp"
#include "portrait/records/pixel_code.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/screen/key_codes.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/screen_probe.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::bitRowFile;
using testing::bitRowFileOf;
using testing::boxIs;
using testing::outlineIs;
using testing::recordBytesOf;
using testing::textAt;

// Keys without a character are a zero and a scan code. The editor meets them as two halves, and
// neither half is a command to it.
constexpr Key kArrowUp{0, keys::scan::kUp};
constexpr Key kF1{0, keys::scan::kF1};

// One Edit command on the scripted platform over a full archive of the seed's records.
struct Edit : testing::ArchiveWorkspace {
    // The seed picks the random records of the archive. It is not a record number, even where a
    // test uses the same figure for both.
    explicit Edit(unsigned seed = 1) : ArchiveWorkspace(seed) {}
    Edit& keys(std::string_view typed) {
        platform.type(typed);
        return *this;
    }
    Edit& press(Key key) {
        platform.press(key);
        return *this;
    }
    // Takes its place in the queue between the keys, so the frame shows the screen after the keys
    // before it and before those that follow.
    Edit& mark(const std::string& name) {
        platform.mark(name);
        return *this;
    }
    // Returns when the editor does. Keys left over mean that it ended earlier than the script
    // expected.
    void run() {
        EditScreen(services).show();
        EXPECT_FALSE(platform.keysLeft());
    }
    const Framebuffer& frameAt(const std::string& mark) const { return platform.frameAt(mark); }
};

// The colour inside a zoom cell (black inside the cursor).
int zoomColour(const Framebuffer& frame, int column, int row) {
    // Samples one pixel in from the corner, which lies in the black centre when the cursor is
    // there. A result of 0 therefore means either a black cell or the cursor.
    const auto corner = PortraitGeometry::zoomCellTopLeft(column, row);
    return frame.at(corner.x + 1, corner.y + 1);
}

// The cursor: a white 4 x 4 outline around a black 2 x 2 centre.
bool cursorAt(const Framebuffer& frame, int column, int row) {
    const auto a = PortraitGeometry::zoomCellTopLeft(column, row);
    const auto b = PortraitGeometry::zoomCellBottomRight(column, row);
    return outlineIs(frame, a.x, a.y, b.x, b.y, 15) && boxIs(frame, a.x + 1, a.y + 1, b.x - 1, b.y - 1, 0);
}

std::string coordinates(int column, int row) { return "X =" + formatNumber(column) + "Y =" + formatNumber(row); }

TEST(EditScreen, LayoutWhenTheEditorStarts) {
    Edit e;
    // The mark comes before any key, so the frame has the load prompt still unanswered. Then Enter
    // declines the load, Tab ends the edit and n declines the save.
    e.mark("load prompt").keys("\r\tn").run();
    const Framebuffer& f = e.frameAt("load prompt");
    // Points on the outer and inner edges of a grey frame 7 pixels wide: 127 to 133 on the left,
    // 390 to 396 on the right. The checks after it look one pixel outside and one inside.
    for (auto [x, y] : {std::pair{127, 33}, {396, 366}, {128, 33}, {396, 33}, {127, 366}, {133, 39}, {390, 360}}) {
        EXPECT_EQ(f.at(x, y), 8) << x << "," << y;
    }
    EXPECT_EQ(f.at(126, 33), 0);
    EXPECT_EQ(f.at(134, 40), 15);  // the zoom area, filled white before the prompt
    EXPECT_EQ(f.at(40, 49), 0);    // no preview outline
    const char* labels[] = {"1. White   ->", "2. Black   ->", "3. Red     ->", "4. Blue    ->",
                            "5. Green   ->", "6. Cyan    ->", "7. Yellow  ->", "8. Magenta ->"};
    const int swatchColours[] = {15, 0, 4, 1, 10, 11, 14, 5};
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(textAt(f, 5 + i, 57, labels[i])) << labels[i];
        // One swatch every 16 pixels: the third, red, has i = 2 and covers 98 to 108.
        const int top = 66 + 16 * i;
        // The black swatch has a white outline and so is no plain box of one colour; it is checked
        // after the loop, at top 82.
        if (swatchColours[i] == 0) continue;
        EXPECT_TRUE(boxIs(f, 568, top, 578, top + 10, swatchColours[i])) << labels[i];
        EXPECT_EQ(f.at(567, top), 0);
        EXPECT_EQ(f.at(579, top + 10), 0);
    }
    for (auto [x, y] : {std::pair{568, 82}, {578, 92}, {573, 82}, {568, 87}}) EXPECT_EQ(f.at(x, y), 15);
    EXPECT_TRUE(boxIs(f, 569, 83, 577, 91, 0));
    const char* help[] = {"Tab = End Edit", "  J = Left", "  L = Right", "  I = Up", "  K = Down"};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(textAt(f, 17 + i, 58, help[i])) << help[i];
    EXPECT_TRUE(textAt(f, 2, 22, "Do you want Load? [Y/N]"));
}

TEST(PortraitEditor, AnEditThatLoadsNothingStartsWhiteWithTheCursorTopLeft) {
    Edit e;
    e.keys("n\r").mark("editing").keys("\t").mark("save prompt").keys("n").run();
    const Framebuffer& f = e.frameAt("editing");
    EXPECT_TRUE(cursorAt(f, 1, 1));
    // The zoom area is 64 cells of 4 pixels wide, from 134 to 389. The box starts at 138 to leave
    // out the first column of cells, where the cursor stands.
    EXPECT_TRUE(boxIs(f, 138, 40, 389, 359, 15));
    EXPECT_TRUE(boxIs(f, 41, 50, 104, 129, 0));  // the preview stays untouched
    EXPECT_TRUE(textAt(f, 23, 59, coordinates(1, 1)));
    // The 29 blanks cover the 23 characters of the load prompt and the answer typed behind it.
    EXPECT_TRUE(textAt(f, 2, 22, std::string(29, ' ')));
    EXPECT_TRUE(textAt(e.frameAt("save prompt"), 25, 20, "Do you want save? [Y/n]"));
}

TEST(PortraitEditor, MovesWrapAtAllFourEdges) {
    struct Case {
        const char* keys;
        int column, row;
    };
    // The pairs "jl" and "ik" cross an edge and come back. In "kkj" the cursor goes down to row 3
    // and then left from column 1 to column 64, with the row unchanged.
    const Case cases[] = {
        {"j", 64, 1}, {"i", 1, 80}, {"jl", 1, 1}, {"ik", 1, 1}, {"lll", 4, 1}, {"kkj", 64, 3},
    };
    for (const auto& c : cases) {
        Edit e;
        e.keys("\r").keys(c.keys).mark("moved").keys("\tn").run();
        const Framebuffer& f = e.frameAt("moved");
        EXPECT_TRUE(cursorAt(f, c.column, c.row)) << c.keys;
        EXPECT_TRUE(textAt(f, 23, 59, coordinates(c.column, c.row))) << c.keys;
        // Cell (1, 1) reads white exactly when the cursor is elsewhere; for "jl" and "ik" it is
        // back there and the cell reads black.
        EXPECT_EQ(zoomColour(f, 1, 1) == 15, !(c.column == 1 && c.row == 1)) << c.keys;  // old cell restored
    }
}

TEST(PortraitEditor, ErrorKeysShowErrorUntilTheNextKey) {
    Edit e;
    e.keys("\r").mark("editing").keys("I").mark("after I").press(kArrowUp).mark("after Up");
    e.keys("9").mark("after 9").keys(" ").mark("after space").press(kF1).mark("after F1");
    e.keys("l").mark("after l").keys("\tn").run();
    // "I", both halves of the arrow, "9", the space and both halves of F1 each show the message.
    EXPECT_FALSE(textAt(e.frameAt("editing"), 15, 61, "Error...."));
    for (const char* mark : {"after I", "after Up", "after 9", "after space", "after F1"}) {
        EXPECT_TRUE(textAt(e.frameAt(mark), 15, 61, "Error....")) << mark;
    }
    // None of the wrong keys moved the cursor.
    EXPECT_TRUE(cursorAt(e.frameAt("after F1"), 1, 1));
    // "l" erased the message and moved.
    const Framebuffer& afterMove = e.frameAt("after l");
    EXPECT_TRUE(textAt(afterMove, 15, 61, std::string(15, ' ')));
    EXPECT_TRUE(cursorAt(afterMove, 2, 1));
    EXPECT_TRUE(textAt(afterMove, 23, 59, coordinates(2, 1)));
}

// The cursor hides the colour of its cell, so paint can be seen only after a move. The second
// visit checks that the cursor picks the painted colour up on arrival and puts it back on leaving.
TEST(PortraitEditor, PaintShowsOnceTheCursorMovesOn) {
    Edit e;
    e.keys("\r3").mark("painted").keys("l").mark("moved on").keys("j").mark("back").keys("l").mark("moved on again");
    e.keys("\tn").run();
    EXPECT_TRUE(cursorAt(e.frameAt("painted"), 1, 1));  // still under the cursor
    EXPECT_EQ(zoomColour(e.frameAt("moved on"), 1, 1), 4);
    EXPECT_TRUE(cursorAt(e.frameAt("back"), 1, 1));
    EXPECT_EQ(zoomColour(e.frameAt("moved on again"), 1, 1), 4);
}

TEST(SaveEdit, PaintingKeysGiveTheirBitsInSipDat) {
    struct Case {
        const char* keys;
        std::string begins;  // the rest of sip.dat is all F
    };
    // Each group of 8 pixels is 6 hex digits, two for each of 3 planes, with the leftmost pixel in
    // the highest bit. Pixel 63 is the seventh of the eighth group: 7 * 6 = 42 digits come before
    // it, and clearing its bit turns FF into FD. A row is 8 groups, so row 2 starts at digit 48.
    const Case cases[] = {
        {"", ""},
        {"3", "7FFF7F"},                           // pixel (1, 1) red: plane 2 only
        {"jj5", std::string(42, 'F') + "FDFDFF"},  // pixel (63, 1) green: plane 3 only
        {"k2", std::string(48, 'F') + "7F7F7F"},   // pixel (1, 2) black
    };
    for (const auto& c : cases) {
        Edit e;
        // Enter declines the load; after the painting, Tab ends the edit, y saves and 5 is the
        // record number.
        e.keys("\r").keys(c.keys).keys("\ty5\r").run();
        const std::string sip = e.folder.read("sip.dat");
        ASSERT_EQ(sip.size(), 3840u);
        std::string expected(3840, 'F');
        // Replaces only as many digits as the case gives, so the total stays 3840 and the first
        // case expects all F.
        expected.replace(0, c.begins.size(), c.begins);
        EXPECT_EQ(sip, expected) << c.keys;
    }
}

TEST(SaveEdit, ColumnsOneAndSixtyFourKeepTheirPlanesApart) {
    // A row is its three planes one after another, 64 characters each: column c of plane p, both
    // counted from 1, is at 64 * (p - 1) + c - 1.
    EditRows rows(kPortraitRows, std::string(kRowCharacters, '1'));
    // Column 1 red (0,1,0), column 64 blue (1,0,0) on row 7.
    rows[6][0] = '0', rows[6][64] = '1', rows[6][128] = '0';
    // Index 63, the last of plane 1, touches index 64, the first of plane 2. An error of one in
    // the offsets would mix these two columns.
    rows[6][63] = '1', rows[6][127] = '0', rows[6][191] = '0';
    const PortraitRecord record = rowsToRecord(rows);
    EXPECT_EQ(pixelAt(record, 1, 7), (PixelCode{false, true, false}));
    EXPECT_EQ(pixelAt(record, 64, 7), (PixelCode{true, false, false}));
    EXPECT_EQ(pixelAt(record, 2, 7), (PixelCode{true, true, true}));
    EXPECT_EQ(pixelAt(record, 63, 7), (PixelCode{true, true, true}));
    // A row all black gives 24 zero bytes; characters other than "1" are clear bits.
    rows[0] = std::string(kRowCharacters, '0');
    rows[1] = std::string(kRowCharacters, '2');
    const PortraitRecord dark = rowsToRecord(rows);
    for (int byte = 0; byte < 2 * kBytesPerRow; ++byte) EXPECT_EQ(dark.bytes[byte], 0) << byte;
    // The first character is the highest bit, so 00001010 gives 0x0A. Row 3 starts at byte 2 * 24
    // = 48.
    rows[2].replace(0, 8, "00001010");
    EXPECT_EQ(rowsToRecord(rows).bytes[2 * kBytesPerRow], 0x0A);
}

TEST(SaveEdit, NoLoadNoPaintIntoRecordTwelveWritesWhite) {
    Edit e(12);
    const std::string& archive = e.archive;
    // The mark stands before the last Enter, so the frame shows the number typed but not yet
    // accepted.
    e.keys("\r\ty12").mark("number typed").keys("\r").run();
    const std::string after = e.folder.read("kaodata.dat");
    ASSERT_EQ(after.size(), archive.size());
    EXPECT_EQ(recordBytesOf(after, 12), std::string(kRecordBytes, '\xFF'));
    // Record 12 starts after 11 whole records. Comparing what lies before and after it shows that
    // the save touched no other record.
    EXPECT_EQ(after.substr(0, 11 * kRecordBytes), archive.substr(0, 11 * kRecordBytes));
    EXPECT_EQ(after.substr(12 * kRecordBytes), archive.substr(12 * kRecordBytes));
    const Framebuffer& f = e.frameAt("number typed");
    EXPECT_TRUE(textAt(f, 26, 1, "Please Wait...."));
    EXPECT_TRUE(textAt(f, 27, 1, "OK"));
    EXPECT_TRUE(textAt(f, 28, 1, "Input Number....[1~307] : 12"));
}

TEST(SaveEdit, EnterAndCapitalYSave) {
    for (const char* key : {"\r", "Y"}) {
        Edit e;
        e.keys("\r\t").keys(key).keys("1\r").run();
        EXPECT_EQ(recordBytesOf(e.folder.read("kaodata.dat"), 1), std::string(kRecordBytes, '\xFF')) << key;
    }
}

TEST(SaveEdit, OtherKeysAtTheSavePromptTouchNoFile) {
    for (const char* key : {"n", "N", "\x1b", "\t", " "}) {
        Edit e;
        // Short texts replace the archive and sip.dat, so any write by the editor would show. The
        // 1 in the script paints first, which makes an edit that could be saved.
        e.folder.write("kaodata.dat", "archive");
        e.folder.write("sip.dat", "old");
        e.keys("\r1\t").keys(key).run();
        EXPECT_EQ(e.folder.read("kaodata.dat"), "archive") << key;
        EXPECT_EQ(e.folder.read("sip.dat"), "old") << key;
        EXPECT_TRUE(boxIs(e.services.framebuffer(), 0, 0, 639, 479, 0)) << key;  // cleared on return
    }
}

TEST(SaveEdit, AWrongRecordNumberIsAskedAgain) {
    Edit e(3);
    const std::string& archive = e.archive;
    // Refused in turn are 0, 308 (one past the last record, 307), 2.5 and an empty answer. Each
    // uses up its Enter, and the 3 is then taken.
    e.keys("\r\ty0\r308\r2.5\r\r3\r").run();
    const std::string after = e.folder.read("kaodata.dat");
    ASSERT_EQ(after.size(), archive.size());
    EXPECT_EQ(recordBytesOf(after, 3), std::string(kRecordBytes, '\xFF'));
    EXPECT_EQ(after.substr(3 * kRecordBytes), archive.substr(3 * kRecordBytes));
}

// Loading: bin.dat written by a View of a random record, from the main menu.
struct Loaded : testing::ArchiveWorkspace {
    // Begins in the state of a program start, because these tests go through the main menu and not
    // straight to the editor.
    Loaded() : ArchiveWorkspace(5, Start::AsTheProgramStarts) {}
    void run(std::string_view keys) {
        platform.type(keys);
        MainMenu(services).run();
        EXPECT_FALSE(platform.keysLeft());
    }
};

TEST(PortraitEditor, ViewThenLoadAndSaveIntoTheSameRecordChangesNothing) {
    Loaded l;
    // 1 and 7 view record 7, which writes bin.dat; 2 opens the editor, y loads, Tab ends, y and 7
    // save. The archive must come out byte for byte the same, so no step between record, bin.dat
    // and editor may lose a bit.
    l.run("17\r 2y\r\ty7\r4 ");
    EXPECT_EQ(l.folder.read("kaodata.dat"), l.archive);
}

TEST(PortraitEditor, LoadAnswers) {
    struct Case {
        const char* answer;
        bool loads;
    };
    // Spaces around the answer are ignored, and so is its case, but a longer word such as "yes"
    // does not load.
    const Case cases[] = {{"Y", true}, {"y", true}, {"  y  ", true}, {"yes", false}, {"", false}, {"n", false}};
    for (const auto& c : cases) {
        Loaded l;
        l.platform.type("17\r 2").type(c.answer).type("\r\ty9\r4 ");
        l.run("");
        // Saving into record 9 tells the two outcomes apart: it becomes a copy of record 7 after a
        // load, and all white without one.
        const std::string expected = c.loads ? recordBytesOf(l.archive, 7) : std::string(kRecordBytes, '\xFF');
        EXPECT_EQ(recordBytesOf(l.folder.read("kaodata.dat"), 9), expected) << "'" << c.answer << "'";
    }
}

TEST(PortraitEditor, LoadShowsThePortraitAndKeepsItsColoursUnderTheCursor) {
    Edit e;
    PortraitRecord record;
    setPixel(record, 1, 1, {false, true, true});  // yellow under the cursor at the start
    setPixel(record, 2, 1, {true, false, true});  // cyan
    e.folder.write("bin.dat", bitRowFileOf(record));
    e.keys("y\r").mark("loaded").keys("l").mark("moved").keys("l").mark("moved twice").keys("\tn").run();
    const Framebuffer& loaded = e.frameAt("loaded");
    EXPECT_TRUE(cursorAt(loaded, 1, 1));
    EXPECT_EQ(zoomColour(loaded, 2, 1), 11);
    EXPECT_EQ(zoomColour(loaded, 3, 1), 0);
    // The preview has one pixel per portrait pixel from (41, 50), so x = 42 is column 2. The
    // cursor does not cover it, and column 1 shows its yellow there at once.
    EXPECT_EQ(loaded.at(42, 50), 11);  // preview drawn
    EXPECT_EQ(loaded.at(41, 50), 14);
    EXPECT_EQ(zoomColour(e.frameAt("moved"), 1, 1), 14);  // the colour the cursor read on arrival
    EXPECT_EQ(zoomColour(e.frameAt("moved twice"), 2, 1), 11);
}

// bin.dat of 640 equal lines.
std::string binOf(const std::string& line) { return bitRowFile(std::vector<std::string>(kGroupCount, line)); }

std::string repeated(const std::string& pattern, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += pattern;
    return text;
}

TEST(PortraitEditor, ShortLongAndMalformedLinesLoadWithoutFailing) {
    struct Case {
        std::string line;  // every one of the 640 lines
        std::string sip;
    };
    // A line holds 24 characters, 8 for each plane. The single "1" sets the top bit of the first
    // plane and the rest counts as clear, which gives 80 00 00.
    const Case cases[] = {
        {"1", repeated("800000", kGroupCount)},                                // padded with clear bits
        {std::string(24, '1') + "000000", std::string(3840, 'F')},             // past the 24th: unused
        {"22222222" + std::string(16, '1'), repeated("00FFFF", kGroupCount)},  // not "1": clear
    };
    for (const auto& c : cases) {
        Edit e;
        e.folder.write("bin.dat", binOf(c.line));
        // The l moves the cursor off pixel (1, 1), so the saved bits include a cell that the
        // cursor has entered and left.
        e.keys("y\rl\ty1\r").run();
        EXPECT_EQ(e.folder.read("sip.dat"), c.sip) << c.line;
    }
}

TEST(PortraitEditor, ACursorOnCharactersOfNoCodeStartsWhite) {
    Edit e;
    // Pixel (1, 1) reads "2", "0", "0", which is no colour's code. The cursor then holds white,
    // and leaves the cell white when it moves on.
    e.folder.write("bin.dat", binOf("22222222" + std::string(16, '0')));
    e.keys("y\rl").mark("moved").keys("\tn").run();
    EXPECT_EQ(zoomColour(e.frameAt("moved"), 1, 1), 15);
}

TEST(PortraitEditor, LoadFailures) {
    struct Case {
        const char* bin;  // nullptr: no bin.dat at all
        const char* message;
    };
    for (const auto& c : {Case{nullptr, "File not found"}, Case{"\"0\"\r\n", "Input past end of file"}}) {
        Edit e;
        // Without this write the folder has no bin.dat. The other case has a single line where the
        // load reads 640, so the input runs out.
        if (c.bin) e.folder.write("bin.dat", c.bin);
        e.keys("y\r");
        try {
            // Calls the screen directly, since show is expected to throw. Reaching the line after
            // it means that the load failure went unnoticed.
            EditScreen(e.services).show();
            ADD_FAILURE() << "expected a fatal error";
        } catch (const FatalError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace vexo
