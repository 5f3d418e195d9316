/*
 * Exercises the vexo-tool commands from end to end: each test fills a temporary folder with
 * archives and pictures, passes an argument list to runToolWith, then checks the exit status, the
 * text on both streams and the bytes left on disk. Status 0 stands for success, 1 for a failure at
 * run time and 2 for wrong usage. Failure and usage tests take a snapshot of the folder before the
 * runs and compare it afterwards, so a refused command that still wrote something is caught.
 * Expected pixels are computed from the record itself through pixelAt and rgbOf, independently of
 * the picture the tool wrote.
 */
#include "commands/vexo_tool.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "demo/demo_archive.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/pixel_code.hpp"
#include "shell/screen_facts/glyphs.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"
#include "tests/support/usage_error.hpp"

namespace vexo {
namespace {

using testing::archiveOfRecords;
using testing::isUsageError;
using testing::PngLayout;
using testing::randomRecord;
using testing::recordBytes;
using testing::recordBytesOf;
using testing::recordOf;
using testing::recordPicture;
using testing::runToolWith;
using testing::snapshot;
using testing::TempFolder;
using testing::writePngFixture;

// Size of a full archive: 307 records of 1920 bytes make 589440. The cast comes before the
// multiplication, so the product is worked out in std::size_t.
constexpr std::size_t kArchiveBytes = static_cast<std::size_t>(kRecordCount) * kRecordBytes;

// Gives a name inside the folder as the plain string an argument list needs. The file need not
// exist, which the tests for missing inputs and new outputs rely on.
std::string path(const TempFolder& folder, const std::string& name) { return (folder / name).string(); }

// Exactly one newline, and it must be the last character: "a\n" passes, while "", "a" and "a\nb"
// fail. A second line of explanation in an error message therefore fails the check.
bool isOneLine(const std::string& text) {
    return !text.empty() && std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n';
}

// Header fields at fixed places of a PNG: IHDR colour type, then the PLTE
// chunk that must follow IHDR in a palette picture.
struct PngHeader {
    // The raw colour type code from the file, comparable with libpng's PNG_COLOR_TYPE_ constants.
    int colourType;
    // In file order. It stays empty when the chunk after IHDR is not PLTE.
    std::vector<Rgb> palette;
};

// Reads the bytes directly instead of decoding, because a decoded RGB image no longer tells
// whether the file was indexed. A file too short for the fixed places makes at() or substr() throw
// std::out_of_range, which fails the test.
PngHeader headerOf(const std::string& png) {
    // The offsets add up from the format: 8 bytes of signature, then 8 of IHDR length and type,
    // put IHDR's data at 16, and its colour type is the tenth byte, at 25. The data is 13 bytes
    // and its CRC 4, so the next chunk starts at 33 and, after its own length and type, its data
    // at 41.
    constexpr std::size_t kColourTypeAt = 25, kPaletteLengthAt = 33, kPaletteAt = 41;
    PngHeader header{static_cast<unsigned char>(png.at(kColourTypeAt)), {}};
    if (png.substr(kPaletteLengthAt + 4, 4) != "PLTE") return header;
    // Takes the lowest byte of the big-endian length, at offset 36. That is enough for up to 85
    // colours (255 bytes); the eight portrait colours take 24.
    const std::size_t length = static_cast<unsigned char>(png.at(kPaletteLengthAt + 3));
    // Three bytes per entry, so a length of 24 gives eight colours, read from offsets 41 to 64.
    for (std::size_t at = kPaletteAt; at < kPaletteAt + length; at += 3) {
        header.palette.push_back({static_cast<std::uint8_t>(png[at]), static_cast<std::uint8_t>(png[at + 1]),
                                  static_cast<std::uint8_t>(png[at + 2])});
    }
    return header;
}

// Export and import are each other's inverse for all records. The target starts as zeros of the
// right size, so a record that import skipped or put in the wrong place shows up in the final
// comparison.
TEST(VexoToolExportImport, RoundTripOfEveryRecordRebuildsTheArchiveByteForByte) {
    TempFolder folder;
    const std::string original = archiveOfRecords(kRecordCount);
    folder.write("original.dat", original);
    folder.write("rebuilt.dat", std::string(original.size(), '\0'));
    for (int n = 1; n <= kRecordCount; ++n) {
        // The same picture name serves every round, so export also has to replace a picture that
        // already exists. If it kept the old one, record 2 would be rebuilt from record 1's
        // picture.
        const std::string picture = path(folder, "p.png");
        ASSERT_EQ(runToolWith({"export", path(folder, "original.dat"), std::to_string(n), picture}).status, 0) << n;
        const auto imported = runToolWith({"import", path(folder, "rebuilt.dat"), std::to_string(n), picture});
        ASSERT_EQ(imported.status, 0) << n << imported.err;
    }
    // Compared inside EXPECT_TRUE, so a mismatch reports false instead of printing two strings of
    // over half a megabyte.
    EXPECT_TRUE(folder.read("rebuilt.dat") == original);
    EXPECT_EQ(folder.read("original.dat"), original);
}

// Checks the stored form (colour type and palette order) and the decoded pixels separately, since
// an RGB file with the right pixels would pass the second check alone.
TEST(VexoToolExportImport, ExportIsAnIndexedPictureInTheEightColoursAtEveryScale) {
    TempFolder folder;
    const std::string archive = archiveOfRecords(3);
    folder.write("kaodata.dat", archive);
    const PortraitRecord record = recordOf(archive, 2);
    const auto palette = portraitPalette();
    for (int scale : {1, 3, 8}) {
        std::vector<std::string> arguments{"export", path(folder, "kaodata.dat"), "2", path(folder, "out.png")};
        // Scale 1 is run without the option, which makes that round a test of the default.
        if (scale != 1) arguments.insert(arguments.end(), {"--scale", std::to_string(scale)});
        const auto run = runToolWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const PngHeader header = headerOf(folder.read("out.png"));
        EXPECT_EQ(header.colourType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(header.palette, std::vector<Rgb>(palette.begin(), palette.end()));
        const RgbImage image = readPng(folder / "out.png", {kPortraitColumns * scale, kPortraitRows * scale});
        for (int y = 0; y < image.size.height; ++y) {
            for (int x = 0; x < image.size.width; ++x) {
                // Image coordinates start at 0 and record coordinates at 1. Integer division maps
                // each block of scale x scale pixels to one record pixel: at scale 3, x = 3, 4 and
                // 5 all give 3 / 3 + 1 = column 2.
                ASSERT_EQ(image.at(x, y), rgbOf(pixelAt(record, x / scale + 1, y / scale + 1)))
                    << scale << " " << x << "," << y;
            }
        }
    }
}

// Taken as it is (no conversion), a picture's stored colours count: alpha and
// transparency do not.
TEST(VexoToolImport, EveryPngLayoutImportsAlphaIgnored) {
    // Two expected records are needed, because a grey file cannot carry the eight colours. The
    // second keeps the shape of the first but uses two codes, picked by plane1.
    const PortraitRecord colours = randomRecord(7);
    PortraitRecord blackAndWhite;
    for (int row = 1; row <= kPortraitRows; ++row) {
        for (int column = 1; column <= kPortraitColumns; ++column) {
            setPixel(blackAndWhite, column, row,
                     pixelAt(colours, column, row).plane1 ? kPixelCodes[0].code : PixelCode{});
        }
    }
    // The rows give name, colour type and bit depth, then the interlace and transparency flags,
    // which are left out where they are not wanted.
    const PngLayout layouts[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
        {"grey+alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey+alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16},
        {"RGB interlaced", PNG_COLOR_TYPE_RGB, 8, true},
        {"RGBA 8-bit", PNG_COLOR_TYPE_RGBA, 8},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16},
        {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8},
        {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4},
        {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, false, true},
    };
    for (const PngLayout& layout : layouts) {
        TempFolder folder;
        // One zeroed record is archive enough for importing record 1, and a fresh folder for each
        // layout keeps one layout's result from standing in for the next one's.
        folder.write("kaodata.dat", std::string(kRecordBytes, '\0'));
        // The colour bit is set in the RGB, RGBA and palette types (2, 6 and 3) and clear in grey
        // and grey with alpha (0 and 4), so it picks the record the layout can represent.
        const PortraitRecord& expected = (layout.colourType & PNG_COLOR_MASK_COLOR) ? colours : blackAndWhite;
        writePngFixture(folder / "in.png", recordPicture(expected), layout);
        const auto run = runToolWith({"import", path(folder, "kaodata.dat"), "1", path(folder, "in.png")});
        ASSERT_EQ(run.status, 0) << layout.name << ": " << run.err;
        EXPECT_TRUE(recordOf(folder.read("kaodata.dat"), 1) == expected) << layout.name;
    }
}

// A copy of the record's picture with every pixel from (7, 2) on moved off
// its colour, but by less than half the distance between any two of the eight.
RgbImage offPalette(const PortraitRecord& record) {
    RgbImage image = recordPicture(record);
    // Starts at index 2 * 64 + 7 = 135, which is x = 7, y = 2 counted from 0. The pixels before it
    // keep their exact colours, so an error that names (7, 2) proves the scan goes row by row and
    // stops at the first bad pixel.
    for (std::size_t index = 2 * kPortraitColumns + 7; index < image.pixels.size(); ++index) {
        // Ranges from 1 to 40, so no pixel from here on stays unchanged. At index 135, 135 * 13 %
        // 40 is 35 and the shift is 36.
        const int shift = 1 + static_cast<int>(index * 13 % 40);
        Rgb& colour = image.pixels[index];
        const auto move = [shift](std::uint8_t value, int sign) {
            return static_cast<std::uint8_t>(std::clamp(value + sign * shift, 0, 255));
        };
        // Each channel moves towards the middle of the range: with a shift of 36, 255 becomes 219
        // and 0 becomes 36. Moving outwards would let the clamp cancel the shift at 0 and 255 and
        // leave the pixel on its colour.
        colour = {move(colour.red, colour.red > 127 ? -1 : 1), move(colour.green, colour.green > 127 ? -1 : 1),
                  move(colour.blue, colour.blue > 127 ? -1 : 1)};
    }
    return image;
}

// The same picture is imported twice, first without and then with --nearest. The refused run comes
// first and must leave the archive as it was, so the later change can be credited to the second
// run.
TEST(VexoToolImport, OffPalettePixelsAreNamedOrMappedWithNearest) {
    TempFolder folder;
    const std::string archive = archiveOfRecords(2);
    folder.write("kaodata.dat", archive);
    const PortraitRecord wanted = randomRecord(99);
    const RgbImage picture = offPalette(wanted);
    writePngFixture(folder / "off.png", picture, {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8});

    const auto refused = runToolWith({"import", path(folder, "kaodata.dat"), "2", path(folder, "off.png")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(isOneLine(refused.err)) << refused.err;
    const Rgb first = picture.at(7, 2);
    // Room for '#', six hexadecimal digits and the terminating zero.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", first.red, first.green, first.blue);
    EXPECT_NE(refused.err.find("off.png: pixel (7, 2) has colour " + std::string(colour)), std::string::npos)
        << refused.err;
    EXPECT_EQ(folder.read("kaodata.dat"), archive);

    const auto mapped = runToolWith({"import", path(folder, "kaodata.dat"), "2", path(folder, "off.png"), "--nearest"});
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    const std::string after = folder.read("kaodata.dat");
    // Equality with the record from before the shifts shows that each moved pixel went back to the
    // colour it came from.
    EXPECT_TRUE(recordOf(after, 2) == wanted);
    // Record 1 is the neighbour of the one imported, and its bytes must not change.
    EXPECT_EQ(after.substr(0, kRecordBytes), archive.substr(0, kRecordBytes));
}

// A folder of inputs, good and bad, for the failure cases.
struct Inputs {
    TempFolder folder;
    Inputs() {
        folder.write("kaodata.dat", archiveOfRecords(kRecordCount));
        // One record short, 306 * 1920 = 587520 bytes, so records 1 to 306 are whole and 307 is
        // absent.
        folder.write("short.dat", archiveOfRecords(kRecordCount - 1));
        // One and a half records, 1920 + 960 = 2880 bytes. Record 2 begins inside the file but
        // ends beyond it, which a check of the start offset alone would miss.
        folder.write("tiny.dat", archiveOfRecords(2).substr(0, kRecordBytes + kRecordBytes / 2));
        folder.write("empty.png", "");
        folder.write("text.png", "this is not a picture\n");
        std::filesystem::create_directory(folder / "folder.dat");
        const PortraitRecord record = randomRecord(5);
        writePngFixture(folder / "good.png", recordPicture(record), {"RGB", PNG_COLOR_TYPE_RGB, 8});
        writePngFixture(folder / "off.png", offPalette(record), {"RGB", PNG_COLOR_TYPE_RGB, 8});
        // One column too many here and one row too many in low.png, so width and height are each
        // tested at the nearest wrong value.
        writePngFixture(folder / "wide.png", RgbImage{{65, 80}, std::vector<Rgb>(65 * 80)},
                        {"RGB", PNG_COLOR_TYPE_RGB, 8});
        writePngFixture(folder / "low.png", RgbImage{{64, 81}, std::vector<Rgb>(64 * 81)},
                        {"RGB", PNG_COLOR_TYPE_RGB, 8});
        const std::string good = folder.read("good.png");
        folder.write("half.png", good.substr(0, good.size() / 2));
        folder.write("noend.png", good.substr(0, good.size() - 12));  // the IEND chunk cut off
        std::string damaged = good;
        // XOR with a value other than zero always changes the byte, whatever it was. The file
        // keeps its length and signature, so the damage can be found only by decoding it.
        damaged[good.size() / 2] = static_cast<char>(damaged[good.size() / 2] ^ 0x5A);
        folder.write("damaged.png", damaged);
    }
    std::string operator[](const std::string& name) const { return path(folder, name); }
};

// One table of failures for import, export, sheet and demo. Each row runs on the same folder,
// which works because a failing command may not change it.
TEST(VexoToolFailures, EveryFailureIsOneLineExitOneAndLeavesEveryFileAsItWas) {
    Inputs in;
    // The link's target is relative, so it resolves inside the temporary folder. Writing a picture
    // through this name would overwrite the archive.
    std::filesystem::create_symlink("kaodata.dat", in.folder / "archive.png");
    struct Case {
        std::vector<std::string> arguments;
        std::string cause;
    };
    // Each cause is a part of the message, starting with the file at fault; where a row has two
    // files, this shows that the right one is blamed. Lengths are quoted as numbers: record 307
    // needs all 589440 bytes and short.dat has 587520.
    const Case cases[] = {
        {{"import", in["kaodata.dat"], "3", in["off.png"]}, "off.png: pixel (7, 2) has colour #"},
        {{"import", in["kaodata.dat"], "3", in["wide.png"]}, "wide.png: the picture is 65 x 80 pixels, not 64 x 80"},
        {{"import", in["kaodata.dat"], "3", in["low.png"]}, "low.png: the picture is 64 x 81 pixels, not 64 x 80"},
        {{"import", in["kaodata.dat"], "3", in["text.png"]}, "text.png: not a PNG, JPEG, BMP, GIF or WebP file"},
        {{"import", in["kaodata.dat"], "3", in["empty.png"]}, "empty.png: not a PNG, JPEG, BMP, GIF or WebP file"},
        {{"import", in["kaodata.dat"], "3", in["missing.png"]}, "missing.png: File not found"},
        {{"import", in["kaodata.dat"], "3", in["folder.dat"]}, "folder.dat: not a regular file"},
        {{"import", in["kaodata.dat"], "3", in["half.png"]}, "half.png: unreadable PNG"},
        {{"import", in["kaodata.dat"], "3", in["noend.png"]}, "noend.png: unreadable PNG"},
        {{"import", in["kaodata.dat"], "3", in["damaged.png"]}, "damaged.png: unreadable PNG"},
        {{"import", in["short.dat"], "307", in["good.png"]},
         "short.dat: is 587520 bytes long, too short to hold record 307"},
        {{"import", in["tiny.dat"], "2", in["good.png"]}, "tiny.dat: is 2880 bytes long"},
        {{"import", in["missing.dat"], "1", in["good.png"]}, "missing.dat: File not found"},
        {{"import", in["folder.dat"], "1", in["good.png"]}, "folder.dat: not a regular file"},
        {{"export", in["missing.dat"], "1", in["out.png"]}, "missing.dat: File not found"},
        {{"export", in["tiny.dat"], "2", in["out.png"]}, "tiny.dat: is 2880 bytes long"},
        {{"export", in["kaodata.dat"], "1", in["no-such-folder"] + "/out.png"}, "out.png: cannot create"},
        // A picture name that leads to the archive (here a link) is refused.
        {{"export", in["kaodata.dat"], "1", in["archive.png"]}, "archive.png: is the archive itself"},
        {{"sheet", in["kaodata.dat"], in["archive.png"]}, "archive.png: is the archive itself"},
        {{"sheet", in["short.dat"], in["out.png"]}, "short.dat: is 587520 bytes long, too short to hold record 307"},
        {{"sheet", in["missing.dat"], in["out.png"]}, "missing.dat: File not found"},
        {{"demo", in["kaodata.dat"]}, "kaodata.dat: already exists"},
    };
    // Taken once, after the link is made. Damage done by one row would therefore show in the rows
    // after it too, so look at the first row reported.
    const auto before = snapshot(in.folder);
    for (const Case& c : cases) {
        const auto run = runToolWith(c.arguments);
        std::string shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        EXPECT_EQ(run.status, 1) << shown;
        EXPECT_TRUE(isOneLine(run.err)) << shown << ": " << run.err;
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(run.err.rfind("vexo-tool: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << shown << ": " << run.err;
        EXPECT_TRUE(snapshot(in.folder) == before) << shown;
    }
}

// A record number that is not a whole number from 1 to 307 is wrong usage:
// status 2, one line, nothing written.
TEST(VexoToolUsage, AWrongRecordNumberIsAUsageError) {
    Inputs in;
    // 0 and 308 lie just outside the range. "9.5" and "+5" would get through a lenient conversion
    // such as std::stoi, "99999999999" does not fit in 32 bits, and "-1" has to be taken as a
    // record number and not as an option.
    const std::vector<std::vector<std::string>> cases = {
        {"import", in["kaodata.dat"], "0", in["good.png"]},
        {"import", in["kaodata.dat"], "308", in["good.png"]},
        {"import", in["kaodata.dat"], "9.5", in["good.png"]},
        {"import", in["kaodata.dat"], "-1", in["good.png"]},
        {"import", in["kaodata.dat"], "abc", in["good.png"]},
        {"import", in["kaodata.dat"], "", in["good.png"]},
        {"import", in["kaodata.dat"], "+5", in["good.png"]},
        {"import", in["kaodata.dat"], "99999999999", in["good.png"]},
        {"export", in["kaodata.dat"], "308", in["out.png"]},
    };
    const auto before = snapshot(in.folder);
    for (const auto& arguments : cases) {
        const auto run = runToolWith(arguments);
        EXPECT_EQ(run.status, 2) << arguments[2];
        EXPECT_TRUE(isUsageError(run.err, "vexo-tool " + arguments[0]));
        EXPECT_NE(run.err.find("no record \"" + arguments[2] + "\""), std::string::npos) << run.err;
        EXPECT_TRUE(snapshot(in.folder) == before) << arguments[2];
    }
}

// An archive whose status cannot be learnt is reported with the cause, not as
// missing or as something other than a file.
TEST(VexoToolFailures, AnArchiveThatCannotBeLookedUpSaysWhy) {
    TempFolder folder;
    folder.write("kaodata.dat", archiveOfRecords(kRecordCount));
    writePngFixture(folder / "good.png", recordPicture(randomRecord(1)), {"RGB", PNG_COLOR_TYPE_RGB, 8});
    const std::string odd = path(folder, "odd");  // beside the files, so the snapshot does not look into it
    std::filesystem::create_directories(odd + "/locked");
    // The link points to its own name, so following it never ends and the system gives up with an
    // error.
    std::filesystem::create_symlink("loop.dat", odd + "/loop.dat");
    std::filesystem::permissions(odd + "/locked", std::filesystem::perms::none);
    // Longer than the 255 bytes that common Linux file systems allow for one name.
    const std::string longName(300, 'k');
    struct Case {
        std::string archive;
        std::string cause;
        bool unlessRoot;  // root searches any folder
    };
    // A missing parent folder is the one row that counts as "File not found". The others carry the
    // system's text in brackets, because there the archive may well exist.
    const Case cases[] = {
        {odd + "/loop.dat", "loop.dat: cannot be read (Too many levels of symbolic links)", false},
        {path(folder, "kaodata.dat") + "/inner.dat", "inner.dat: cannot be read (Not a directory)", false},
        {path(folder, longName), ": cannot be read (File name too long)", false},
        {odd + "/locked/kaodata.dat", "kaodata.dat: cannot be read (Permission denied)", true},
        {path(folder, "missing") + "/kaodata.dat", "kaodata.dat: File not found", false},
    };
    const auto before = snapshot(folder);
    for (const Case& c : cases) {
        // Permission bits do not stop root, so for root the locked folder would give a different
        // error.
        if (c.unlessRoot && ::geteuid() == 0) continue;
        const std::vector<std::vector<std::string>> commands = {
            {"import", c.archive, "1", path(folder, "good.png")},
            {"export", c.archive, "1", path(folder, "out.png")},
            {"sheet", c.archive, path(folder, "out.png")},
        };
        for (const auto& arguments : commands) {
            const auto run = runToolWith(arguments);
            EXPECT_EQ(run.status, 1) << arguments[0] << " " << c.archive;
            EXPECT_TRUE(isOneLine(run.err)) << run.err;
            EXPECT_NE(run.err.find(c.cause), std::string::npos) << arguments[0] << ": " << run.err;
        }
    }
    // A new archive where the name cannot be looked up is not "already there".
    const auto demo = runToolWith({"demo", odd + "/loop.dat/kaodata.dat"});
    // The loop now stands where the folder should be, so the failure concerns creating a file
    // there and not the archive's own name.
    EXPECT_EQ(demo.status, 1);
    EXPECT_NE(demo.err.find("kaodata.dat: cannot create a file in its folder (Too many levels of symbolic links)"),
              std::string::npos)
        << demo.err;
    EXPECT_TRUE(snapshot(folder) == before);
    // Gives the owner access back, since an ordinary user cannot list the folder without it and
    // deleting a tree has to list it. The checks above are EXPECT, which carry on after a failure,
    // so a failed check does not skip this line.
    std::filesystem::permissions(odd + "/locked", std::filesystem::perms::owner_all);
}

// Every wrong command line, the parser's findings and ours alike, is one line
// "vexo-tool: ..." naming what is wrong, then where the command's help is,
// with status 2.
TEST(VexoToolUsage, WrongUsageIsStatusTwoAndHelpIsStatusZero) {
    Inputs in;
    struct Case {
        std::vector<std::string> arguments;
        std::string named;    // in the line
        // Also shows how far parsing got: the program's own name if no command was recognised,
        // otherwise the command, or the nested one as in "vexo-tool patch apply".
        std::string command;  // whose --help the hint names
    };
    // Some rows fix which complaint wins: an unknown command is reported even when --help follows
    // it. In the --fit row the option swallows the archive's path, which leaves two arguments
    // where import needs three; the hint names the swallowed value so the user can see why one is
    // missing.
    const std::vector<Case> wrong = {
        {{"paint"}, "unknown command 'paint'", "vexo-tool"},
        {{"bogus", "--help"}, "unknown command 'bogus'", "vexo-tool"},
        {{"--bogus", "export"}, "unknown option '--bogus'", "vexo-tool"},
        {{"-x"}, "unknown option '-x'", "vexo-tool"},
        {{"export", in["kaodata.dat"], "1"}, "required", "vexo-tool export"},
        {{"export", in["kaodata.dat"], "1", in["out.png"], "--scale", "0"}, "--scale", "vexo-tool export"},
        {{"export", in["kaodata.dat"], "1", in["out.png"], "--scale", "65"}, "--scale", "vexo-tool export"},
        {{"export", in["kaodata.dat"], "1", in["out.png"], "--scale", "two"}, "--scale", "vexo-tool export"},
        {{"export", in["kaodata.dat"], "3-1x", in["out"] + "/"}, "3-1x", "vexo-tool export"},
        {{"import", in["kaodata.dat"], "1", in["good.png"], "--closest"}, "--closest", "vexo-tool import"},
        {{"sheet", in["kaodata.dat"], in["out.png"], "extra"}, "extra", "vexo-tool sheet"},
        {{"diff", in["kaodata.dat"], in["kaodata.dat"], "0"}, "\"0\"", "vexo-tool diff"},
        {{"demo"}, "ARCHIVE", "vexo-tool demo"},
        {{"patch"}, "subcommand", "vexo-tool patch"},
        {{"patch", "apply", in["kaodata.dat"]}, "PATCH", "vexo-tool patch apply"},
        // An option before the arguments that took one names what it took.
        {{"import", "--fit", in["kaodata.dat"], "12", in["good.png"]},
         "(--fit took \"" + in["kaodata.dat"] + "\" as its value; options go after the arguments)",
         "vexo-tool import"},
        {{"import", "--background", in["kaodata.dat"], "12", in["good.png"], "--fit"},
         "(--background took \"" + in["kaodata.dat"] + "\" as its value; options go after the arguments)",
         "vexo-tool import"},
    };
    const auto before = snapshot(in.folder);
    for (const auto& [arguments, named, command] : wrong) {
        const auto run = runToolWith(arguments);
        const std::string shown = arguments.empty() ? "(none)" : arguments[0];
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_TRUE(isUsageError(run.err, command)) << shown;
        EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    }
    // The loop above looks for parts of the message; this one compares the whole text, both lines
    // and the line breaks included.
    EXPECT_EQ(runToolWith({"bogus"}).err, "vexo-tool: unknown command 'bogus'\nRun 'vexo-tool --help' for more.\n");
    const auto version = runToolWith({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vexo-tool ", 0), 0u) << version.out;
    EXPECT_TRUE(isOneLine(version.out)) << version.out;
    // The first element spells out its type because the loop deduces the list's element type from
    // it. The bare braced elements give nothing to deduce from.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"},
                                                      {"export", "--help"},
                                                      {"import", "--help"},
                                                      {"sheet", "--help"},
                                                      {"demo", "--help"}}) {
        const auto run = runToolWith(arguments);
        EXPECT_EQ(run.status, 0) << arguments[0];
        EXPECT_NE(run.out.find("Usage: vexo-tool"), std::string::npos) << run.out;
    }
    EXPECT_NE(runToolWith({"import", "--help"}).out.find("--nearest"), std::string::npos);
    EXPECT_NE(runToolWith({"export", "--help"}).out.find("--scale"), std::string::npos);
    EXPECT_TRUE(snapshot(in.folder) == before);
}

// A count of one is singular in every report: the history's pixels and
// records, an undo's records, check's entries and problems. The rows run in
// order on one archive.
TEST(VexoToolMessages, ACountOfOneIsSingular) {
    TempFolder folder;
    const std::string original = archiveOfRecords(kRecordCount);
    folder.write("kaodata.dat", original);
    const std::string archive = path(folder, "kaodata.dat");
    // Record 5 with one pixel changed, then with another.
    for (const auto& [name, column] : {std::pair{"one.png", 3}, std::pair{"two.png", 9}}) {
        // Both pictures start from the original record, not from each other. Importing one.png
        // changes one pixel, while importing two.png after it changes two: column 3 goes back and
        // column 9 flips.
        PortraitRecord record = recordOf(original, 5);
        const PixelCode old = pixelAt(record, column, 7);
        // Inverting a single plane is certain to give a different code, so the pixel really
        // changes.
        setPixel(record, column, 7, PixelCode{!old.plane1, old.plane2, old.plane3});
        writePngFixture(folder / name, recordPicture(record), {"RGB", PNG_COLOR_TYPE_RGB, 8});
    }
    struct Row {
        std::vector<std::string> arguments;
        std::string said;  // on standard output
    };
    // The order matters. History and check run while there is one entry; the second import makes
    // two, and undo to 0 takes both back. Both touched record 5, so the undo reports two entries
    // but one record.
    const Row rows[] = {
        {{"import", archive, "5", path(folder, "one.png")}, "one.png -> record 5"},
        {{"history", archive}, "import, record 5, 1 pixel, from"},
        {{"check", archive}, "kaodata.dat.history: 1 entry\n"},
        {{"import", archive, "5", path(folder, "two.png")}, "two.png -> record 5"},
        {{"undo", archive, "--to", "0"}, ": 1 record is as before them"},
        {{"history", archive}, "undo of 1 to 2, 1 record "},
    };
    for (const Row& row : rows) {
        const auto run = runToolWith(row.arguments);
        EXPECT_EQ(run.status, 0) << row.arguments[0] << ": " << run.err;
        EXPECT_NE(run.out.find(row.said), std::string::npos) << row.arguments[0] << ": " << run.out;
    }
    // Replaces record 5 (bytes 7680 to 9599) without going through the tool, so the history knows
    // nothing of the change. check must count that as one problem and return status 1, with the
    // report on standard output.
    folder.write("kaodata.dat", original.substr(0, 4 * kRecordBytes) + recordBytes(randomRecord(77)) +
                                    original.substr(5 * kRecordBytes));
    const auto check = runToolWith({"check", archive});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("\n1 problem\n"), std::string::npos) << check.out;
}

// An archive of another length than 307 records is used as far as it reaches,
// with one warning line; the game's length, a new archive and a failure (which
// says what is wrong itself) get none.
TEST(VexoToolArchiveLength, AnArchiveOfAnotherLengthIsWarnedOf) {
    TempFolder folder;
    folder.write("full.dat", archiveOfRecords(kRecordCount));
    folder.write("short.dat", archiveOfRecords(12));
    folder.write("long.dat", archiveOfRecords(kRecordCount) + "x");
    // The common tail of the warning; the rows put the path and the actual length in front of it.
    const std::string warning = " bytes, not 589440 (307 records of 1920); used as far as it reaches\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // The error text is compared whole, so an extra line fails too. 12 * 1920 = 23040 bytes makes
    // record 12 the last one that can be exported, and one byte too many, 589441, is already
    // enough for a warning. Neither changes the exit status.
    const Case cases[] = {
        {{"export", path(folder, "full.dat"), "1", path(folder, "a.png")}, 0, ""},
        {{"export", path(folder, "short.dat"), "12", path(folder, "b.png")},
         0,
         "vexo-tool: warning: " + path(folder, "short.dat") + " is 23040" + warning},
        {{"sheet", path(folder, "long.dat"), path(folder, "c.png")},
         0,
         "vexo-tool: warning: " + path(folder, "long.dat") + " is 589441" + warning},
        {{"diff", path(folder, "full.dat"), path(folder, "full.dat")}, 0, ""},
        {{"demo", path(folder, "new.dat")}, 0, ""},
    };
    for (const Case& c : cases) {
        const auto run = runToolWith(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[0] << ": " << run.err;
        EXPECT_EQ(run.err, c.err) << c.arguments[0];
    }
    // A failure caused by the length is one line, naming the length itself.
    const auto refused = runToolWith({"export", path(folder, "short.dat"), "13", path(folder, "d.png")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(isOneLine(refused.err)) << refused.err;
    EXPECT_NE(refused.err.find("23040 bytes"), std::string::npos) << refused.err;
}

// Pixel (x, y) of a label box: white where the glyph has a set bit, else the
// sheet's background.
bool labelShows(const RgbImage& sheet, int recordNumber) {
    const std::string label = std::to_string(recordNumber);
    // The origin depends on the width of the text, so it needs the number of digits: one cell for
    // 7, three for 307.
    const auto origin = ContactSheet::labelOrigin(recordNumber, static_cast<int>(label.size()) * kCellWidth);
    // Guards against an empty pass: if the glyphs had no set bits, a sheet without labels would
    // match at every pixel.
    bool anySet = false;
    for (std::size_t index = 0; index < label.size(); ++index) {
        for (int row = 0; row < kCellHeight; ++row) {
            for (int column = 0; column < kCellWidth; ++column) {
                // The highest bit is the leftmost pixel of a glyph row, so column 0 tests 0x80 and
                // column 7 tests 0x01.
                const bool set = kGlyphs[static_cast<unsigned char>(label[index])][row] & (0x80 >> column);
                anySet = anySet || set;
                const Rgb expected = kVgaPalette[set ? ContactSheet::kLabelColour : ContactSheet::kBackgroundColour];
                if (sheet.at(origin.x + static_cast<int>(index) * kCellWidth + column, origin.y + row) != expected)
                    return false;
            }
        }
    }
    return anySet;
}

// Follows each record to its place on the sheet. Two portraits that were swapped, or a label under
// the wrong one, fail at the record concerned.
TEST(VexoToolSheet, EveryCellShowsItsRecordAndItsNumber) {
    TempFolder folder;
    const std::string archive = archiveOfRecords(kRecordCount);
    folder.write("kaodata.dat", archive);
    const auto run = runToolWith({"sheet", path(folder, "kaodata.dat"), path(folder, "sheet.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(headerOf(folder.read("sheet.png")).colourType, PNG_COLOR_TYPE_PALETTE);
    const RgbImage sheet = readPng(folder / "sheet.png", ContactSheet::kSize);
    // Written out as numbers, because the read above takes its size from ContactSheet::kSize and
    // would follow a change of that constant.
    EXPECT_EQ(sheet.size, (PictureSize{1440, 1664}));
    for (int n = 1; n <= kRecordCount; ++n) {
        const PortraitRecord record = recordOf(archive, n);
        const auto origin = ContactSheet::portraitOrigin(n);
        for (int row = 1; row <= kPortraitRows; ++row) {
            for (int column = 1; column <= kPortraitColumns; ++column) {
                // The origin counts from 0 and the record from 1, hence the - 1 on both axes.
                ASSERT_EQ(sheet.at(origin.x + column - 1, origin.y + row - 1), rgbOf(pixelAt(record, column, row)))
                    << "record " << n << " pixel " << column << "," << row;
            }
        }
        ASSERT_TRUE(labelShows(sheet, n)) << n;
    }
}

// Besides comparing each record with demoPortrait, it checks what that function draws, since the
// comparison alone would accept any picture the two agree on.
TEST(VexoToolDemo, WritesDistinctFacesWithTheirNumbersAndRefusesAnExistingFile) {
    TempFolder folder;
    const auto run = runToolWith({"demo", path(folder, "kaodata.dat")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(snapshot(folder).size(), 1u) << "no temporary file is left behind";
    const std::string archive = folder.read("kaodata.dat");
    ASSERT_EQ(archive.size(), kArchiveBytes);
    // Masks out the other permission bits, so the test does not depend on the umask beyond the
    // owner being able to read the file.
    EXPECT_EQ(std::filesystem::status(folder / "kaodata.dat").permissions() & std::filesystem::perms::owner_read,
              std::filesystem::perms::owner_read);

    // Sets drop duplicates, so their sizes at the end tell whether all faces differ and how many
    // background colours occur.
    std::set<std::string> distinct;
    std::set<int> backgrounds;
    for (int n = 1; n <= kRecordCount; ++n) {
        const PortraitRecord record = recordOf(archive, n);
        ASSERT_TRUE(record == demoPortrait(n)) << n;
        distinct.insert(recordBytesOf(archive, n));
        // The top right pixel is taken as a sample of the background, far from the number at the
        // bottom left.
        backgrounds.insert(pixelAt(record, kPortraitColumns, 1).screenColour());
        // The number stands in white on a black plate at the bottom left.
        const std::string number = std::to_string(n);
        for (std::size_t index = 0; index < number.size(); ++index) {
            for (int row = 0; row < kCellHeight; ++row) {
                for (int column = 0; column < kCellWidth; ++column) {
                    const bool set = kGlyphs[static_cast<unsigned char>(number[index])][row] & (0x80 >> column);
                    // The text starts in column 2. Its last row, kCellHeight - 1, gives y =
                    // kPortraitRows, so the plate reaches the bottom edge.
                    const int x = 2 + static_cast<int>(index) * kCellWidth + column,
                              y = kPortraitRows - kCellHeight + 1 + row;
                    ASSERT_EQ(pixelAt(record, x, y), kPixelCodes[set ? 0 : 1].code) << n << " at " << x << "," << y;
                }
            }
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kRecordCount));
    EXPECT_EQ(backgrounds.size(), 8u);

    // Not an archive at all, which shows that the refusal depends on the name being taken and not
    // on the content.
    folder.write("other.dat", "keep me");
    for (const std::string name : {"kaodata.dat", "other.dat"}) {
        const auto before = snapshot(folder);
        const auto again = runToolWith({"demo", path(folder, name)});
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.err.find(name + ": already exists"), std::string::npos) << again.err;
        EXPECT_TRUE(snapshot(folder) == before) << name;
    }
}

// Calls writeNewArchive directly, without the demo command around it, so the function itself has
// to notice that the name is taken.
TEST(VexoToolDemo, ANewArchiveNeverReplacesAFileThatAppearedMeanwhile) {
    TempFolder folder;
    folder.write("kaodata.dat", "someone else's");
    const std::vector<PortraitRecord> records(2, demoPortrait(1));
    try {
        writeNewArchive(folder / "kaodata.dat", records);
        // Without this line the test would pass if the call returned normally, because the checks
        // on the message sit in the handler.
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("kaodata.dat: already exists; it is left as it is"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(folder.read("kaodata.dat"), "someone else's");
    // A single entry means that the refused write left no temporary file beside the old one.
    EXPECT_EQ(snapshot(folder).size(), 1u);
}

}  // namespace
}  // namespace vexo
