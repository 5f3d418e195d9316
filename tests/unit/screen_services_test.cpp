/*
 * Checks drawing, text output, key input and the fatal error report of the screen services against
 * a scripted platform. Drawing and printing change the framebuffer behind s.screen(), while
 * lastShown() is the frame the platform was last given. Queued keys come back through waitKey,
 * readNumber and readText, and a read with none left throws. Pixels count from 0 on a 640 x 480
 * screen, text rows and columns from 1 on 30 x 80, so a text cell is 8 x 16 pixels. The cursor
 * carries over between calls, so expected positions depend on everything printed before.
 */
#include "shell/screen/screen_services.hpp"

#include <gtest/gtest.h>

#include "shell/files/fatal_error.hpp"
#include "shell/files/sys_calls.hpp"
#include "shell/screen/key_codes.hpp"
#include "tests/support/fault_hooks.hpp"
#include "tests/support/screen_probe.hpp"
#include "tests/support/scripted_platform.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::boxIs;
using testing::textAt;

using Screen = testing::Workspace;

// Counts over the whole frame, so a test can prove that nothing was painted outside the expected
// box, which boxIs on that box alone can't show.
int countColour(const Framebuffer& frame, int colour) {
    return static_cast<int>(std::count(frame.pixels.begin(), frame.pixels.end(), colour));
}

TEST(ScreenServicesBoxes, CornersInEitherOrderBothIncludedAndClipped) {
    struct Case {
        int x1, y1, x2, y2;
    };
    // The same box given from three different pairs of opposite corners.
    for (const Case& c : {Case{10, 20, 13, 22}, Case{13, 22, 10, 20}, Case{13, 20, 10, 22}}) {
        Screen s;
        s.services.fillBox(c.x1, c.y1, c.x2, c.y2, 9);
        EXPECT_TRUE(boxIs(s.screen(), 10, 20, 13, 22, 9));
        // Both corners are included: x 10 to 13 is 4 columns and y 20 to 22 is 3 rows, 12 pixels
        // in all.
        EXPECT_EQ(countColour(s.screen(), 9), 4 * 3);
        // Without this the filled box would still colour the inside, and the check that (11, 21)
        // is 0 would fail.
        s.services.clearScreen();
        s.services.drawBox(c.x1, c.y1, c.x2, c.y2);  // default colour 15
        // Top and bottom rows of 4 pixels plus one pixel on each side of the middle row make 10,
        // leaving 2 of the 12 unpainted.
        EXPECT_EQ(countColour(s.screen(), 15), 2 * 4 + 2 * 1);
        EXPECT_EQ(s.screen().at(11, 21), 0);
        EXPECT_EQ(s.screen().at(10, 20), 15);
        EXPECT_EQ(s.screen().at(13, 22), 15);
    }
    Screen s;
    s.services.fillBox(1, 480, 640, 470, 3);  // reaches past the right and bottom edges
    EXPECT_TRUE(boxIs(s.screen(), 1, 470, 639, 479, 3));
    EXPECT_EQ(s.screen().at(0, 479), 0);
    // All four sides of the outline lie outside the screen. They must be dropped, not pulled in to
    // the screen's edge.
    s.services.drawBox(-5, -5, 700, 500, 2);  // wholly off screen: nothing
    EXPECT_EQ(countColour(s.screen(), 2), 0);
    // Only the second call may paint: x = -1 is ignored, neither clamped to column 0 nor wrapped
    // into another row.
    s.services.setPixel(-1, 0, 4);
    s.services.setPixel(639, 479, 4);
    EXPECT_EQ(countColour(s.screen(), 4), 1);
}

TEST(ScreenServicesText, PlacementColourLineEndsAndWrap) {
    Screen s;
    s.services.moveCursor(5, 38);
    s.services.printText("EDITER", kLineEnd);
    EXPECT_TRUE(textAt(s.screen(), 5, 38, "EDITER"));
    EXPECT_EQ(s.services.cursorRow(), 6);
    EXPECT_EQ(s.services.cursorColumn(), 1);

    s.services.setTextColour(10);
    s.services.moveCursor(3, 78);
    // Columns 78 to 80 take "abc"; "d" goes to column 1 of row 4, which leaves the cursor in
    // column 2.
    s.services.printText("abcd");  // runs past column 80
    EXPECT_TRUE(textAt(s.screen(), 3, 78, "abc", 10));
    EXPECT_TRUE(textAt(s.screen(), 4, 1, "d", 10));
    EXPECT_EQ(s.services.cursorRow(), 4);
    EXPECT_EQ(s.services.cursorColumn(), 2);
    // Glyphs are painted on colour 0: a cell over a filled box becomes black around the glyph.
    s.services.fillBox(0, 0, 7, 15, 12);
    s.services.moveCursor(1, 1);
    // A blank has no lit pixels, so the whole 8 x 16 cell must turn to colour 0.
    s.services.printText(" ");
    EXPECT_TRUE(boxIs(s.screen(), 0, 0, 7, 15, 0));
}

TEST(ScreenServicesText, NumbersHaveASignBlankAndATrailingBlank) {
    EXPECT_EQ(formatNumber(1), " 1 ");
    EXPECT_EQ(formatNumber(64), " 64 ");
    EXPECT_EQ(formatNumber(-3), "-3 ");
    EXPECT_EQ(formatNumber(0), " 0 ");
    EXPECT_EQ(formatNumber(9.5), " 9.5 ");
    Screen s;
    s.services.moveCursor(23, 59);
    s.services.printText("X =");
    s.services.printNumber(1);
    EXPECT_TRUE(textAt(s.screen(), 23, 59, "X = 1 "));
    // Three characters of "X =" and three of " 1 " move the cursor from 59 to 65. The gap before
    // the 1 is the number's own sign blank.
    EXPECT_EQ(s.services.cursorColumn(), 65);
}

TEST(ScreenServicesText, ALineEndOnTheLastRowScrollsUpOneTextRow) {
    Screen s;
    s.services.moveCursor(2, 1);
    s.services.printText("second");
    s.services.moveCursor(30, 1);
    // The line end would put the cursor on row 31, so the picture moves up 16 pixels instead: row
    // 2 becomes row 1, row 30 becomes row 29, and the emptied last row is cleared.
    s.services.printText("bottom", kLineEnd);
    EXPECT_TRUE(textAt(s.screen(), 1, 1, "second"));
    EXPECT_TRUE(textAt(s.screen(), 29, 1, "bottom"));
    EXPECT_TRUE(boxIs(s.screen(), 0, 464, 639, 479, 0));
    EXPECT_EQ(s.services.cursorRow(), 30);
}

// A working file is whole in place once closed; it is flushed to disk once the
// frame it made is on screen: before the wait for the next key where the
// platform presents then, or else at the key. A failed flush is reported there.
TEST(ScreenServicesKeys, TheNextKeyFlushesTheWorkingFilesWrittenBefore) {
    for (const bool presentsBeforeWait : {false, true}) {
        Screen s;
        s.platform.setPresentsBeforeWait(presentsBeforeWait);
        s.platform.type("ab");
        s.folder.write("sip.dat", "OLD");
        s.services.openForWriting("sip.dat", 1);
        s.services.writeText(1, "NEW");
        s.services.closeFile(1);
        EXPECT_EQ(s.folder.read("sip.dat"), "NEW");
        {
            // The inner block limits the fault to one waitKey, so the next call below can succeed.
            testing::FailNthOf fault(sys::Call::fsync, 1, ENOSPC);
            EXPECT_EQ(testing::fatalMessageOf([&] { s.services.waitKey(); }), "Disk full");
        }
        // When the flush comes before the wait, its failure leaves 'a' in the queue for the next
        // call. Otherwise 'a' was already taken when the flush failed, and the next call gets 'b'.
        EXPECT_EQ(s.platform.keysTaken(), presentsBeforeWait ? 0 : 1);
        EXPECT_EQ(s.services.waitKey(), presentsBeforeWait ? 'a' : 'b');
        EXPECT_EQ(s.folder.read("sip.dat"), "NEW");
    }
}

TEST(ScreenServicesKeys, CharactersAndExtendedKeys) {
    Screen s;
    s.platform.type("a\r").press(Key{0, keys::scan::kUp}).type("\t");
    EXPECT_EQ(s.services.waitKey(), 'a');
    EXPECT_EQ(s.services.waitKey(), '\r');
    // An extended key arrives as two results, '\0' and then its scan code, so a caller that sees
    // '\0' has to call waitKey again.
    EXPECT_EQ(s.services.waitKey(), '\0');
    EXPECT_EQ(s.services.waitKey(), static_cast<char>(keys::scan::kUp));
    EXPECT_EQ(s.services.waitKey(), '\t');
    EXPECT_THROW(s.services.waitKey(), testing::ScriptExhausted);
}

TEST(ScreenServicesKeys, WaitingShowsTheFrameFirst) {
    Screen s;
    s.services.fillBox(0, 0, 3, 3, 6);
    s.platform.type("x");
    s.services.waitKey();
    // fillBox alone changes only the framebuffer; the frame reaches the platform through waitKey.
    EXPECT_EQ(s.platform.lastShown().at(2, 2), 6);
}

TEST(ScreenServicesReadNumber, GoodAndBadEntries) {
    struct Case {
        const char* typed;
        double value;
        int redos;
    };
    // An empty entry counts as 0, blanks around a number are ignored but not inside it, and a
    // backspace on an empty entry does nothing. "--1\r\r" is refused once, then the bare Enter
    // gives 0.
    const Case cases[] = {
        {"12\r", 12, 0},   {"  7  \r", 7, 0},  {"\r", 0, 0},        {"-3\r", -3, 0},    {"+2.5\r", 2.5, 0},
        {"1e2\r", 100, 0}, {".5\r", 0.5, 0},   {"abc\r5\r", 5, 1},  {"1 2\r3\r", 3, 1}, {"12x\r4\r", 4, 1},
        {"--1\r\r", 0, 1}, {"1,2\r9\r", 9, 1}, {"19\b\b8\r", 8, 0}, {"\b\b4\r", 4, 0},
    };
    for (const auto& c : cases) {
        Screen s;
        s.platform.type(c.typed);
        s.services.printText("N : ");
        EXPECT_DOUBLE_EQ(s.services.readNumber(""), c.value) << c.typed;
        EXPECT_FALSE(s.platform.keysLeft()) << c.typed;
        // Each refusal leaves "Redo from start" on its own row under the entry.
        EXPECT_EQ(textAt(s.screen(), 2, 1, "Redo from start"), c.redos > 0) << c.typed;
        // A clean entry on row 1 ends on row 2, and each refusal adds a message row and a new
        // entry row. For "abc" then "5": entry on 1, message on 2, entry on 3, cursor on 4.
        EXPECT_EQ(s.services.cursorRow(), 2 + 2 * c.redos) << c.typed;
        EXPECT_EQ(s.services.cursorColumn(), 1);
    }
}

TEST(ScreenServicesReadNumber, EchoesAndBackspaceErases) {
    Screen s;
    s.platform.type("12\b3\r");
    s.services.printText("Input Data Number[1~307] : ");
    EXPECT_DOUBLE_EQ(s.services.readNumber(""), 13);
    // The prompt is 27 characters long, so the entry starts in column 28. The 3 replaces the
    // erased 2 in column 29.
    EXPECT_TRUE(textAt(s.screen(), 1, 28, "13 "));
}

TEST(ScreenServicesReadNumber, AnEntryEndingInColumnEightyEndsOnTheNextRow) {
    Screen s;
    s.services.moveCursor(5, 78);
    // The third digit fills column 80 and already wraps the cursor to row 6, so Enter must not
    // step down again.
    s.platform.type("123\r");
    EXPECT_DOUBLE_EQ(s.services.readNumber(""), 123);
    EXPECT_EQ(s.services.cursorRow(), 6);
    EXPECT_EQ(s.services.cursorColumn(), 1);
    s.services.moveCursor(5, 78);
    s.platform.type("12\r");
    s.services.readNumber("");
    EXPECT_EQ(s.services.cursorRow(), 6);  // 7 would skip a row
    EXPECT_EQ(s.services.cursorColumn(), 1);
}

TEST(ScreenServicesReadNumber, RefusedByTheCallerIsAskedAgainWithThePrompt) {
    Screen s;
    s.platform.type("0\r400\r9.5\r12\r");
    // The range tests run before int(v), so the conversion only ever sees values that fit an int.
    const double value = s.services.readNumber("? ", [](double v) { return v >= 1 && v <= 307 && v == int(v); });
    EXPECT_DOUBLE_EQ(value, 12);
    EXPECT_TRUE(textAt(s.screen(), 2, 1, "Redo from start"));
    EXPECT_TRUE(textAt(s.screen(), 3, 1, "? 400"));
    // Each refused entry uses two rows, its own and the message: 0 on row 1, 400 on row 3, 9.5 on
    // row 5, and so 12 on row 7.
    EXPECT_TRUE(textAt(s.screen(), 7, 1, "? 12"));
}

TEST(ScreenServicesReadText, BlanksQuotesAndCommas) {
    struct Case {
        const char* typed;
        const char* text;
        int redos;
    };
    // Outer blanks are dropped and inner ones kept. A bare comma refuses the entry, while quotes
    // let it through and are themselves removed.
    const Case cases[] = {
        {"  y  \r", "y", 0},  {"Y\r", "Y", 0},         {"yes\r", "yes", 0},   {"\r", "", 0},
        {"a,b\rn\r", "n", 1}, {"\"a,b\"\r", "a,b", 0}, {" x y \r", "x y", 0},
    };
    for (const auto& c : cases) {
        Screen s;
        s.platform.type(c.typed);
        EXPECT_EQ(s.services.readText("Do you want Load? [Y/N]"), c.text) << c.typed;
        EXPECT_TRUE(textAt(s.screen(), 1, 1, "Do you want Load? [Y/N]"));
        EXPECT_EQ(textAt(s.screen(), 2, 1, "Redo from start"), c.redos > 0);
    }
}

TEST(ScreenServicesFailures, TheReportWaitsForAKeyAndLeavesGraphicsMode) {
    Screen s;
    s.services.moveCursor(13, 30);
    s.services.printText("Please Wait....");
    // The report waits for a key before it leaves graphics mode, so without this one the script
    // would run out.
    s.platform.type("k");
    s.services.reportFatal(FatalError("File not found", "opening sip.dat"));
    // The cursor stood behind the text on row 13, so the report begins on the row below.
    EXPECT_TRUE(textAt(s.screen(), 14, 1, "File not found"));
    EXPECT_TRUE(textAt(s.screen(), 15, 1, "in opening sip.dat"));
    EXPECT_TRUE(textAt(s.screen(), 16, 1, "Hit any key to return to system"));
    EXPECT_TRUE(s.platform.closed());
    EXPECT_FALSE(s.services.inGraphicsMode());
}

TEST(ScreenServicesFailures, TheReportNeverPrintsOverTextOnTheCursorRow) {
    Screen s;
    s.services.printText("Input Target Number[1~307] : 9", kLineEnd);  // cursor: row 2, column 1, blank row
    s.services.printText("Target");
    // Column 1 alone doesn't mean the row is free: "Target" is already there, so the report has to
    // move down to row 3.
    s.services.moveCursor(2, 1);  // column 1 of a row with text
    s.platform.type("k");
    s.services.reportFatal(FatalError("Disk full", "writing kaodata.dat"));
    EXPECT_TRUE(textAt(s.screen(), 2, 1, "Target"));
    EXPECT_TRUE(textAt(s.screen(), 3, 1, "Disk full"));
}

TEST(ScreenServicesGraphicsMode, EnteringAgainChangesNothing) {
    Screen s;
    s.services.fillBox(0, 0, 9, 9, 5);
    s.services.moveCursor(4, 4);
    // Graphics mode is already on here, so a second call must neither clear the picture nor send
    // the cursor home.
    s.services.enterGraphicsMode();
    EXPECT_EQ(s.screen().at(5, 5), 5);
    EXPECT_EQ(s.services.cursorRow(), 4);
}

}  // namespace
}  // namespace vexo
