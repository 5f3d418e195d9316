// Batch forms of vexo-tool: ranges, export and import of many records, the
// contact sheet read back, and diff.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/batch_report.hpp"
#include "commands/import.hpp"
#include "operations/import_operations.hpp"
#include "operations/operation_inputs.hpp"
#include "operations/record_range.hpp"
#include "pictures/contact_sheet.hpp"
#include "shell/files/sys_calls.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/fault_hooks.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"
#include "tests/support/usage_error.hpp"

namespace vexo {
namespace {

using testing::archiveOfRecords;
using testing::isUsageError;
using testing::randomRecord;
using testing::recordBytes;
using testing::recordOf;
using testing::recordPicture;
using testing::runToolWith;
using testing::snapshot;
using testing::TempFolder;
using testing::ToolRun;
using testing::writePngFixture;

// Joins folder and name into the plain string that goes on a command line and that the expected
// messages are built from, so both spell a path the same way.
std::string path(const TempFolder& folder, const std::string& name) { return (folder / name).string(); }

// Checks the shape of an error that must be one line: exactly one newline, and that one at the
// very end. Empty text fails, as do a message without its final newline and one that runs over two
// lines.
bool isOneLine(const std::string& text) {
    return !text.empty() && std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n';
}

// The archive's modification time: a write of the same bytes still moves it.
std::int64_t modified(const std::filesystem::path& file) {
    // Zeroed first, so a file that cannot be read with stat gives 0 here instead of leftover stack
    // bytes.
    struct stat info {};
    ::stat(file.c_str(), &info);
    // Seconds and nanoseconds are joined in one 64-bit number, so two writes within the same
    // second can still be told apart.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The archive with record n replaced.
std::string withRecord(std::string archive, int recordNumber, const PortraitRecord& record) {
    // Records count from 1 and lie end to end, so record 1 starts at byte 0 and record 3 at 2 *
    // kRecordBytes. The archive comes in by value: the caller's string stays as it was, and calls
    // can be nested to replace several records.
    archive.replace(static_cast<std::size_t>(recordNumber - 1) * kRecordBytes, kRecordBytes, recordBytes(record));
    return archive;
}

// Runs a line through the system shell and gives its exit code. std::system returns a wait status,
// not the code itself, so it has to be unpacked; a command ended by a signal has no exit code and
// gives -1.
int shell(const std::string& line) {
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// sheet.png of the folder's kaodata.dat.
void contactSheetFile(const TempFolder& folder) {
    // The folder must already hold kaodata.dat when this is called.
    const ToolRun run = runToolWith({"sheet", path(folder, "kaodata.dat"), path(folder, "sheet.png")});
    // Throws instead of using ASSERT, which would return only from this helper and let the calling
    // test go on without its sheet. GoogleTest reports the exception as a failure of that test.
    if (run.status != 0) throw std::runtime_error(run.err);
}

// Checks the range parser by itself first, then through the commands that take a range. The table
// also runs each accepted list through describeRecords and back, so the two functions have to stay
// inverses of each other.
TEST(VexoToolRanges, RangeListsParseAndWrongOnesAreNamed) {
    struct Case {
        const char* text;
        std::vector<int> numbers;  // empty: refused
    };
    // Accepted lists come back ascending with duplicates dropped: "9-12,1,5,10" gives 1, 5, 9, 10,
    // 11, 12, where 10 was named twice. Leading zeros are allowed, but signs, spaces, empty items,
    // falling ranges and numbers outside 1 to 307 are refused.
    const Case cases[] = {
        {"12", {12}},
        {"40-45", {40, 41, 42, 43, 44, 45}},
        {"1,5,9-12", {1, 5, 9, 10, 11, 12}},
        {"9-12,1,5,10", {1, 5, 9, 10, 11, 12}},
        {"307", {307}},
        {"007", {7}},
        {"5-5", {5}},
        {"", {}},
        {"0", {}},
        {"308", {}},
        {"12-", {}},
        {"-3", {}},
        {"5-3", {}},
        {"1,,2", {}},
        {"1,", {}},
        {"1-300-305", {}},
        {"ALL", {}},
        {"1 2", {}},
        {"+4", {}},
        {"x", {}},
    };
    for (const Case& c : cases) {
        const auto numbers = parseRecordRange(c.text);
        if (c.numbers.empty()) {
            EXPECT_FALSE(numbers) << c.text;
        } else {
            // ASSERT rather than EXPECT, because the next lines dereference the result and an
            // empty optional must not get that far.
            ASSERT_TRUE(numbers) << c.text;
            EXPECT_EQ(*numbers, c.numbers) << c.text;
            EXPECT_EQ(parseRecordRange(describeRecords(*numbers)), numbers) << c.text;
        }
    }
    // The word is accepted in lower case only, as "ALL" in the table above is refused. It stands
    // for each record from 1 to 307, and describeRecords folds that back into a single span.
    EXPECT_EQ(parseRecordRange("all")->size(), static_cast<std::size_t>(kRecordCount));
    EXPECT_EQ(describeRecords(*parseRecordRange("all")), "1-307");

    // Wherever a command takes a range, a wrong one is a usage error that names it.
    TempFolder folder;
    folder.write("kaodata.dat", archiveOfRecords(kRecordCount));
    folder.write("other.dat", archiveOfRecords(kRecordCount, 2));
    contactSheetFile(folder);
    const std::string archive = path(folder, "kaodata.dat");
    // The range sits in a different place in each command: after the archive for export, behind
    // --only for sheet-import, last for diff. The final one also shows that "all" cannot be one
    // item of a list that goes on to 308.
    const std::vector<std::vector<std::string>> commands = {
        {"export", archive, "5-3", path(folder, "faces") + "/"},
        {"export", archive, "1,,2", path(folder, "face-{n}.png")},
        {"sheet-import", archive, path(folder, "sheet.png"), "--only", "0-4"},
        {"diff", archive, path(folder, "other.dat"), "all,308"},
    };
    // Taken after the sheet and both archives are in place, so a picture or folder left by a
    // refused command shows up as a difference.
    const auto before = snapshot(folder);
    for (const auto& arguments : commands) {
        const ToolRun run = runToolWith(arguments);
        EXPECT_EQ(run.status, 2) << arguments[0] << " " << arguments[2];
        EXPECT_TRUE(isUsageError(run.err, "vexo-tool " + arguments[0]));
        EXPECT_NE(run.err.find("no record range \""), std::string::npos) << run.err;
        EXPECT_TRUE(snapshot(folder) == before) << arguments[0];
    }
}

TEST(VexoToolBatch, ExportAllThenImportAllLeavesTheArchiveAsItWasAndWritesNothing) {
    TempFolder folder;
    const std::string original = archiveOfRecords(kRecordCount);
    folder.write("kaodata.dat", original);
    const std::string archive = path(folder, "kaodata.dat");
    // The trailing slash makes the destination a folder. It does not exist yet, so the export has
    // to create it, and the pictures in it get three-digit names such as faces/001.png.
    const ToolRun exported = runToolWith({"export", archive, "all", path(folder, "faces") + "/"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::vector<std::string> import{"import", archive};
    for (int n = 1; n <= kRecordCount; ++n) {
        // Large enough for "faces/307.png", which takes 13 characters and the terminating zero.
        char name[16];
        std::snprintf(name, sizeof name, "faces/%03d.png", n);
        // Reading with ColourMatch::Exact means that a pixel even slightly off its palette colour
        // fails here, before the import below could hide it.
        ASSERT_TRUE(recordFromImage(readPng(folder / name, kPortraitSize), ColourMatch::Exact, name) ==
                    recordOf(original, n))
            << name;
        import.push_back(path(folder, name));
    }
    // Equal bytes alone would not prove that the import left the file alone, since rewriting the
    // same content gives the same bytes. The unchanged modification time is what shows that no
    // write took place.
    const std::int64_t before = modified(folder / "kaodata.dat");
    const ToolRun imported = runToolWith(import);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, archive + ": 0 of 307 records changed, nothing written\n");
    EXPECT_EQ(folder.read("kaodata.dat"), original);
    EXPECT_EQ(modified(folder / "kaodata.dat"), before);
}

TEST(VexoToolBatch, ExportNeverReplacesAPictureWithoutForceAndNamesFromTemplates) {
    TempFolder folder;
    const std::string original = archiveOfRecords(kRecordCount);
    folder.write("kaodata.dat", original);
    const std::string archive = path(folder, "kaodata.dat");
    struct Case {
        std::string destination;
        std::vector<std::string> names;
    };
    // {n} is the bare number and {n:03} pads it with zeros to three digits, so record 9 becomes
    // "9" or "009". A template may hold more than one placeholder, and each is filled with the
    // same record number.
    const Case cases[] = {
        {path(folder, "face-{n:03}.png"), {"face-009.png", "face-010.png", "face-012.png"}},
        {path(folder, "{n}.png"), {"9.png", "10.png", "12.png"}},
        {path(folder, "f{n:05}-of-{n}.png"), {"f00009-of-9.png", "f00010-of-10.png", "f00012-of-12.png"}},
    };
    for (const Case& c : cases) {
        // The range is given out of order on purpose: the names and numbers checked below are for
        // 9, 10 and 12, so each picture must follow its record number and not its place in the
        // argument.
        const ToolRun run = runToolWith({"export", archive, "12,9-10", c.destination});
        ASSERT_EQ(run.status, 0) << run.err;
        const int numbers[] = {9, 10, 12};
        for (std::size_t at = 0; at < c.names.size(); ++at) {
            EXPECT_TRUE(recordFromImage(readPng(folder / c.names[at], kPortraitSize), ColourMatch::Exact, "") ==
                        recordOf(original, numbers[at]))
                << c.names[at];
        }
    }
    // One of the three is there already: nothing is written, --force writes all.
    folder.write("face-010.png", "mine");
    // face-012.png is still there from the first template case. With 009 removed, two of the three
    // names are taken: the message names face-010.png and counts 1 more.
    std::filesystem::remove(folder / "face-009.png");
    const auto before = snapshot(folder);
    const ToolRun refused = runToolWith({"export", archive, "9-10,12", path(folder, "face-{n:03}.png")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(isOneLine(refused.err)) << refused.err;
    EXPECT_NE(refused.err.find("face-010.png: already exists (as do 1 more"), std::string::npos) << refused.err;
    // face-009.png was free, yet it must not appear: one taken name stops the whole export and not
    // just that picture.
    EXPECT_TRUE(snapshot(folder) == before);
    const ToolRun forced = runToolWith({"export", archive, "9-10,12", path(folder, "face-{n:03}.png"), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Bytes 1 to 3 of a PNG file's signature spell "PNG". The placeholder text "mine" would give
    // "ine", so this shows that --force really replaced the file.
    EXPECT_EQ(folder.read("face-010.png").substr(1, 3), "PNG");

    // Destinations that cannot name three pictures: no placeholder at all, an unknown one, a width
    // without its leading zero, an unclosed brace, and standard output. These are usage errors
    // with status 2, unlike the existing file above, which gives status 1.
    const std::vector<std::vector<std::string>> wrong = {
        {"export", archive, "1-3", path(folder, "one.png")},
        {"export", archive, "1-3", path(folder, "face-{m}.png")},
        {"export", archive, "1-3", path(folder, "face-{n:3}.png")},
        {"export", archive, "1-3", path(folder, "face-{n.png")},
        {"export", archive, "1-3", "-"},
    };
    const auto unchanged = snapshot(folder);
    for (const auto& arguments : wrong) {
        const ToolRun run = runToolWith(arguments);
        EXPECT_EQ(run.status, 2) << arguments[3];
        EXPECT_TRUE(isUsageError(run.err, "vexo-tool export"));
    }
    EXPECT_TRUE(snapshot(folder) == unchanged);
}

// A folder with an archive and pictures of records 3, 4 and 5: 3 as it is
// in the archive, 4 and 5 new.
struct ImportBatch {
    TempFolder folder;
    // Must stay ahead of the constructor body, which writes this string to disk and takes record 3
    // out of it. Tests compare the archive with it later, so it is never changed.
    std::string original = archiveOfRecords(kRecordCount);
    PortraitRecord four = randomRecord(40), five = randomRecord(50);
    // The record number is read from the file name in three styles. v2-005.png holds two numbers
    // and counts as record 5, so the earlier 2 must not be taken. One picture is a palette PNG and
    // the others are RGB, so both kinds are decoded in each batch.
    ImportBatch() {
        folder.write("kaodata.dat", original);
        writePngFixture(folder / "003.png", recordPicture(recordOf(original, 3)), {"RGB", PNG_COLOR_TYPE_RGB, 8});
        writePngFixture(folder / "face-4.png", recordPicture(four), {"RGB", PNG_COLOR_TYPE_RGB, 8});
        writePngFixture(folder / "v2-005.png", recordPicture(five), {"palette", PNG_COLOR_TYPE_PALETTE, 8});
    }
    std::string operator[](const std::string& name) const { return path(folder, name); }
    // Builds the import command with the pictures out of record order (5, 3, 4), so a report in
    // ascending order shows that the tool sorted them. The extra arguments go at the end and may
    // be options or further pictures.
    std::vector<std::string> import(std::vector<std::string> more) const {
        std::vector<std::string> arguments{"import", (*this)["kaodata.dat"], (*this)["v2-005.png"], (*this)["003.png"],
                                           (*this)["face-4.png"]};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
};

// Runs the same batch as a dry run, as a JSON dry run and for real. The order matters: the two dry
// runs must leave the archive as it was, or the last run would find nothing to change and its
// counts would be wrong.
TEST(VexoToolBatch, ImportWritesOnlyTheRecordsThatDifferAndReportsThem) {
    ImportBatch in;
    const std::string pixels4 = std::to_string(changedPixels(recordOf(in.original, 4), in.four));
    const std::string pixels5 = std::to_string(changedPixels(recordOf(in.original, 5), in.five));
    // The common part of the dry and the real report; it ends with the archive's path so that each
    // run's own closing words can be appended. Record 3 is missing from it because its picture
    // equals the archive, which is why 2 of 3 records change.
    const std::string report = "record 4: " + pixels4 + " pixels changed (" + in["face-4.png"] +
                               ")\nrecord 5: " + pixels5 + " pixels changed (" + in["v2-005.png"] + ")\n" +
                               in["kaodata.dat"];

    const ToolRun dry = runToolWith(in.import({"--dry-run"}));
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, report + ": 2 of 3 records would change (dry run, nothing written)\n");
    EXPECT_EQ(in.folder.read("kaodata.dat"), in.original);

    const ToolRun json = runToolWith(in.import({"--dry-run", "--json"}));
    // "checked" counts the three pictures given and "changed" lists only those that differ, while
    // "written" stays 0 because this is a dry run.
    EXPECT_EQ(json.out, "{\"archive\": \"" + in["kaodata.dat"] + "\", \"dry_run\": true, \"checked\": 3, " +
                            "\"changed\": [{\"record\": 4, \"pixels\": " + pixels4 + ", \"source\": \"" +
                            in["face-4.png"] + "\"}, {\"record\": 5, \"pixels\": " + pixels5 + ", \"source\": \"" +
                            in["v2-005.png"] + "\"}], \"written\": 0}\n");
    EXPECT_EQ(in.folder.read("kaodata.dat"), in.original);

    const ToolRun run = runToolWith(in.import({}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, report + ": 2 of 3 records changed, written\n");
    // Compares the whole file, so a byte changed outside records 4 and 5 also fails.
    EXPECT_EQ(in.folder.read("kaodata.dat"), withRecord(withRecord(in.original, 4, in.four), 5, in.five));
}

// Adds one bad argument at a time to a batch that would otherwise change records 4 and 5. An
// unchanged folder therefore shows that the good pictures were held back as well, and that no
// history file was started.
TEST(VexoToolBatch, AnyBadNameOrPictureRefusesTheWholeImport) {
    ImportBatch in;
    writePngFixture(in.folder / "face-4-again.png", recordPicture(in.four), {"RGB", PNG_COLOR_TYPE_RGB, 8});
    // Copies of a valid picture, so the name is the only thing wrong with them. 006.png is the
    // reverse: a good name with content that is no picture.
    std::filesystem::copy_file(in.folder / "003.png", in.folder / "face.png");
    std::filesystem::copy_file(in.folder / "003.png", in.folder / "308.png");
    std::filesystem::copy_file(in.folder / "003.png", in.folder / "000.png");
    std::filesystem::copy_file(in.folder / "003.png", in.folder / "face-99999999999999999999.png");
    in.folder.write("006.png", "not a picture");
    struct Case {
        std::string extra;
        std::string cause;
        int status;
    };
    // The name with twenty nines is above the largest 64-bit number, so it must be reported as too
    // large and not wrap round to some valid record. Standard input is refused as wrong usage,
    // hence status 2 where the others give 1.
    const Case cases[] = {
        {in["face-4-again.png"], "face-4-again.png: is for record 4, as is " + in["face-4.png"], 1},
        {in["face.png"], "face.png: no record number in its name", 1},
        {in["308.png"], "308.png: names record 308; records are 1 to 307", 1},
        {in["000.png"], "000.png: names record 0", 1},
        {in["face-99999999999999999999.png"], "names record beyond 1000000000", 1},
        {in["006.png"], "006.png: not a PNG, JPEG, BMP, GIF or WebP file", 1},
        {in["007.png"], "007.png: File not found", 1},
        {"-", "standard input (-) is read only in the one-record form", 2},
    };
    const auto before = snapshot(in.folder);
    for (const Case& c : cases) {
        const ToolRun run = runToolWith(in.import({c.extra}));
        EXPECT_EQ(run.status, c.status) << c.extra;
        EXPECT_TRUE(c.status == 2 ? isUsageError(run.err, "vexo-tool import") : isOneLine(run.err)) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << c.extra << ": " << run.err;
        EXPECT_TRUE(snapshot(in.folder) == before) << c.extra;
    }
}

// Paints with ImageMagick: each rectangle as "x0,y0 x1,y1" in one colour.
void paint(const TempFolder& folder, const std::string& from, const std::string& to,
           const std::vector<std::pair<std::string, std::string>>& rectangles) {
    // +antialias switches smoothing off. Blended edge pixels would be none of the portrait
    // colours, and an import without --nearest would refuse the sheet. The single quotes keep the
    // shell from reading "#AA0000" as the start of a comment.
    std::string command = "convert '" + path(folder, from) + "' +antialias";
    for (const auto& [colour, corners] : rectangles) {
        command += " -fill '" + colour + "' -draw 'rectangle " + corners + "'";
    }
    // A failed ASSERT returns from this helper only, so the calling test is marked as failed but
    // carries on.
    ASSERT_EQ(shell(command + " '" + path(folder, to) + "'"), 0) << command;
}

// Turns positions inside a record's portrait, counted from 0, into the sheet positions that paint
// takes; both corners belong to the rectangle. For record 45 the portrait starts at sheet (292,
// 212), so its pixel (7, 9) becomes "299,221".
std::string corners(int recordNumber, int x0, int y0, int x1, int y1) {
    const ContactSheet::Point origin = ContactSheet::portraitOrigin(recordNumber);
    return std::to_string(origin.x + x0) + "," + std::to_string(origin.y + y0) + " " + std::to_string(origin.x + x1) +
           "," + std::to_string(origin.y + y1);
}

// The record with the pixels (x0..x1, y0..y1), from 0, in one code.
PortraitRecord painted(PortraitRecord record, int x0, int y0, int x1, int y1, PixelCode code) {
    // Takes the same inclusive corners, counted from 0, as the function that builds the paint
    // rectangles, so a test can pass equal numbers to both. setPixel counts from 1, hence the
    // added ones.
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) setPixel(record, x + 1, y + 1, code);
    }
    return record;
}

// A batch's preview is the contact sheet the archive would have: the archive
// stays as it was, and importing that sheet back makes the batch's changes.
TEST(VexoToolBatch, APreviewIsTheSheetTheImportWouldMakeAndWritesNothing) {
    ImportBatch in;
    const ToolRun preview = runToolWith(in.import({"--preview", in["preview.png"]}));
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find("would change (preview in"), std::string::npos) << preview.out;
    EXPECT_EQ(in.folder.read("kaodata.dat"), in.original);
    // The history file belongs to a written change set, so its absence shows that the preview did
    // not go through the writing path at all.
    EXPECT_FALSE(in.folder.exists("kaodata.dat.history"));

    // The archive still holds the original here, so the changes can come only from the sheet.
    // Comparing the whole archive afterwards also catches a preview that drew some other cell
    // wrongly.
    const ToolRun back = runToolWith({"sheet-import", in["kaodata.dat"], in["preview.png"]});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(in.folder.read("kaodata.dat"), withRecord(withRecord(in.original, 4, in.four), 5, in.five));
}

TEST(VexoToolSheetImport, ThreeCellsPaintedElsewhereChangeExactlyThoseRecords) {
    TempFolder folder;
    const std::string original = archiveOfRecords(kRecordCount);
    folder.write("kaodata.dat", original);
    contactSheetFile(folder);
    const std::string archive = path(folder, "kaodata.dat");

    // An untouched sheet must read back as the same records, and as with the batch import the
    // modification time shows that the file was not even rewritten.
    const std::int64_t before = modified(folder / "kaodata.dat");
    const ToolRun unchanged = runToolWith({"sheet-import", archive, path(folder, "sheet.png")});
    ASSERT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_EQ(unchanged.out, archive + ": 0 of 307 records changed, nothing written\n");
    EXPECT_EQ(modified(folder / "kaodata.dat"), before);

    // Red into 2, white into 150, magenta into 307 (the last cell), and a
    // scribble over the labels and gutters, which is ignored.
    paint(folder, "sheet.png", "painted.png",
          {{"#AA0000", corners(2, 0, 0, 9, 4)},
           {"#FFFFFF", corners(150, 30, 40, 63, 79)},
           {"#AA00AA", corners(307, 5, 5, 5, 70)},
           {"#123456", "0,0 1439,3"},
           {"#FF8800", corners(1, 0, 81, 70, 99)}});
    // Builds the expected archive from the same corners that were painted. The index into
    // kPixelCodes has to match the painted colour: 2 for #AA0000, 0 for #FFFFFF and 7 for #AA00AA.
    std::string expected = withRecord(original, 2, painted(recordOf(original, 2), 0, 0, 9, 4, kPixelCodes[2].code));
    expected = withRecord(expected, 150, painted(recordOf(original, 150), 30, 40, 63, 79, kPixelCodes[0].code));
    expected = withRecord(expected, 307, painted(recordOf(original, 307), 5, 5, 5, 70, kPixelCodes[7].code));

    const ToolRun dry = runToolWith({"sheet-import", archive, path(folder, "painted.png"), "--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    for (const int n : {2, 150, 307}) {
        EXPECT_NE(dry.out.find("{\"record\": " + std::to_string(n) + ", \"pixels\": "), std::string::npos) << dry.out;
    }
    EXPECT_NE(dry.out.find("\"checked\": 307"), std::string::npos) << dry.out;
    EXPECT_EQ(folder.read("kaodata.dat"), original);

    // The range 100-307 holds 208 records, of which 150 and 307 were painted. Record 2 lies
    // outside it, so it keeps its original pixels although its cell differs.
    const ToolRun only = runToolWith({"sheet-import", archive, path(folder, "painted.png"), "--only", "100-307"});
    ASSERT_EQ(only.status, 0) << only.err;
    EXPECT_NE(only.out.find("2 of 208 records changed, written"), std::string::npos) << only.out;
    EXPECT_EQ(folder.read("kaodata.dat"), withRecord(expected, 2, recordOf(original, 2)));

    // Records 150 and 307 were written by the run before, so the same sheet now changes just
    // record 2. The two runs together must give the full expected archive.
    const ToolRun run = runToolWith({"sheet-import", archive, path(folder, "painted.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 of 307 records changed, written"), std::string::npos) << run.out;
    EXPECT_EQ(folder.read("kaodata.dat"), expected);
}

TEST(VexoToolSheetImport, ASheetThatDoesNotFitIsRefusedWithNothingWritten) {
    TempFolder folder;
    folder.write("kaodata.dat", archiveOfRecords(kRecordCount));
    contactSheetFile(folder);
    const std::string archive = path(folder, "kaodata.dat");
    // Keeps the top 1600 of 1664 rows. +repage drops the canvas information that a crop leaves
    // behind, so the file is a plain 1440 x 1600 picture.
    ASSERT_EQ(shell("convert '" + path(folder, "sheet.png") + "' -crop 1440x1600+0+0 +repage '" +
                    path(folder, "short.png") + "'"),
              0);
    // Moves the content two rows down and wraps the bottom rows round to the top. The size stays
    // right, so only a check of where the cells lie can notice it.
    ASSERT_EQ(shell("convert '" + path(folder, "sheet.png") + "' -roll +0+2 '" + path(folder, "shifted.png") + "'"), 0);
    // A single pixel is enough for a refusal, and the message must give its place both in the cell
    // and on the sheet. In the second picture the colour is just two steps of red away from
    // #AA0000, so it is refused unless --nearest is given.
    paint(folder, "sheet.png", "off.png", {{"#123456", corners(45, 7, 9, 7, 9)}});
    paint(folder, "sheet.png", "nearly.png", {{"#A80000", corners(45, 7, 9, 7, 9)}});
    struct Case {
        std::vector<std::string> arguments;
        std::string cause;
    };
    // --nearest maps colours but does not excuse a shifted grid, so that sheet is refused with and
    // without it. The range 40-50 includes the bad cell of record 45, so --only does not help
    // there either.
    const Case cases[] = {
        {{path(folder, "short.png")}, "short.png: the picture is 1440 x 1600 pixels, not 1440 x 1664"},
        {{path(folder, "shifted.png")}, "shifted.png: record 1: the cell at sheet (4, 4) has an edge in the sheet's"},
        {{path(folder, "shifted.png"), "--nearest"}, "the grid does not line up"},
        {{path(folder, "off.png")},
         "off.png: 1 pixel inside the cells is none of the eight portrait colours (--nearest maps them): record 45: "
         "cell pixel (7, 9), sheet pixel (299, 221) has colour #123456"},
        {{path(folder, "nearly.png"), "--only", "40-50"}, "record 45: cell pixel (7, 9)"},
        {{path(folder, "kaodata.dat")}, "kaodata.dat: not a PNG file"},
    };
    const auto before = snapshot(folder);
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"sheet-import", archive};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runToolWith(arguments);
        EXPECT_EQ(run.status, 1) << c.arguments[0];
        EXPECT_TRUE(isOneLine(run.err)) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << c.arguments[0] << ": " << run.err;
        EXPECT_TRUE(snapshot(folder) == before) << c.arguments[0];
    }
    // Outside --only, or mapped with --nearest, the same pixel is accepted.
    EXPECT_EQ(runToolWith({"sheet-import", archive, path(folder, "off.png"), "--only", "1-44", "--dry-run"}).status, 0);
    const ToolRun nearest =
        runToolWith({"sheet-import", archive, path(folder, "nearly.png"), "--nearest", "--dry-run"});
    EXPECT_EQ(nearest.status, 0) << nearest.err;
}

TEST(VexoToolDiff, NamesTheRecordsThatDifferWithTheirPixelsAndExitsAsCmp) {
    TempFolder folder;
    const std::string original = archiveOfRecords(kRecordCount);
    PortraitRecord changed = recordOf(original, 77);
    // Flipping the first plane gives a code different from the old one whatever the pixel held, so
    // record 77 differs in exactly one pixel.
    setPixel(changed, 1, 1, PixelCode{!pixelAt(changed, 1, 1).plane1, false, false});
    const std::string copy = withRecord(withRecord(original, 77, changed), 200, randomRecord(200));
    folder.write("a.dat", original);
    folder.write("b.dat", copy);
    // 305 whole records and 100 bytes of the next. The spare bytes count towards the file's length
    // but not as a record.
    folder.write("short.dat", original.substr(0, 305 * kRecordBytes + 100));
    const std::string a = path(folder, "a.dat"), b = path(folder, "b.dat");
    // Relies on randomRecord giving the same record for the same argument, since the copy above
    // was built with a separate call.
    const std::string pixels200 = std::to_string(changedPixels(recordOf(original, 200), randomRecord(200)));

    const ToolRun equal = runToolWith({"diff", a, a});
    EXPECT_EQ(equal.status, 0);
    EXPECT_EQ(equal.out, "0 of 307 records compared differ\n");

    const ToolRun differ = runToolWith({"diff", a, b, "--png", path(folder, "diff.png")});
    EXPECT_EQ(differ.status, 1) << differ.err;
    EXPECT_EQ(differ.out, "record 77: 1 pixel differs\nrecord 200: " + pixels200 +
                              " pixels differ\n2 of 307 records compared differ; drawn in " + path(folder, "diff.png") +
                              "\n");
    // A count of one is singular.
    EXPECT_EQ(runToolWith({"diff", a, b, "77"}).out, "record 77: 1 pixel differs\n1 of 1 record compared differs\n");
    // One row for each record that differs, so two rows here; the size passed in must match for
    // the read to pass.
    const RgbImage picture = readPng(folder / "diff.png", {DiffPicture::kWidth, 2 * DiffPicture::kRowHeight});
    int masked = 0;
    for (const Rgb colour : picture.pixels) masked += colour == kVgaPalette[DiffPicture::kMaskColour];
    // The mask colour marks each differing pixel once: record 77 adds 1 and record 200 adds the
    // rest. Taking off that 1 leaves the count for record 200, which also shows that the colour is
    // used nowhere else in the picture.
    EXPECT_EQ(std::to_string(masked - 1), pixels200);

    // The range leaves out just the two differing records, so the exit status must be 0: it speaks
    // for the records compared, not for the whole files.
    EXPECT_EQ(runToolWith({"diff", a, b, "1-76,78-199"}).status, 0);
    const ToolRun json = runToolWith({"diff", a, b, "70-80", "--json"});
    EXPECT_EQ(json.status, 1);
    // The byte counts are those of the whole files, while "compared" counts the range: 70 to 80 is
    // 11 records.
    EXPECT_EQ(json.out, "{\"a\": \"" + a + "\", \"b\": \"" + b +
                            "\", \"a_bytes\": 589440, \"b_bytes\": 589440, \"compared\": 11, \"differ\": "
                            "[{\"record\": 77, \"pixels\": 1}], \"only_in_a\": [], \"only_in_b\": [], "
                            "\"equal\": false, \"png\": null}\n");

    const ToolRun shorter = runToolWith({"diff", a, path(folder, "short.dat")});
    // No compared record differs, yet the status is 1, because archives of different length are
    // not equal.
    EXPECT_EQ(shorter.status, 1);
    EXPECT_NE(shorter.out.find("lengths differ: " + a + " is 589440 bytes (307 records), " + path(folder, "short.dat") +
                               " 585700 bytes (305 records); compared over the 305 both hold\nonly in " + a +
                               ": 306-307\n0 of 305 records compared differ\n"),
              std::string::npos)
        << shorter.out;

    // Trouble is status 2, with nothing written.
    const auto before = snapshot(folder);
    // These are a missing archive, a picture name that is not PNG, a picture that would overwrite
    // an input, standard output as the picture, and a missing second archive. Status 1 already
    // means "differs", so trouble needs a status of its own.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"diff", a, path(folder, "missing.dat")},
                                               {"diff", a, b, "--png", path(folder, "diff.jpg")},
                                               {"diff", a, b, "--png", a},
                                               {"diff", a, b, "--png", "-"},
                                               {"diff", a}}) {
        const ToolRun run = runToolWith(arguments);
        EXPECT_EQ(run.status, 2) << arguments.back();
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_TRUE(snapshot(folder) == before);
}

TEST(VexoToolBatch, AWriteThatFailsPartWaySaysWhichRecordsItWrote) {
    TempFolder folder;
    const std::string original = archiveOfRecords(kRecordCount);
    folder.write("kaodata.dat", original);
    const std::vector<ChangeRecord> changes = {
        {2, randomRecord(2), 0, {}}, {5, randomRecord(5), 0, {}}, {9, randomRecord(9), 0, {}}};
    // The change set's entries take one positioned write, then each record
    // one. An error the editor has no fixed message for is named by the
    // system's text.
    struct Case {
        // Which positioned write fails, counted from 1. With three records the history takes write
        // 1 and records 2, 5 and 9 take writes 2, 3 and 4, so a value of 4 fails on record 9 with
        // the two before it already written.
        int nth;
        int error;
        std::string file, cause, expected;
    };
    const std::string twoWritten = withRecord(withRecord(original, 2, changes[0].record), 5, changes[1].record);
    // When the failure hits the history or the first record, nothing has been written yet and the
    // message lists no records. The archive must then be byte for byte the original.
    const Case cases[] = {
        {1, ENOSPC, "kaodata.dat.history", "Disk full", original},
        {4, ENOSPC, "kaodata.dat", "Disk full writing record 9; records 2,5 were written before it", twoWritten},
        {1, EIO, "kaodata.dat.history", "Input/output error", original},
        {2, EIO, "kaodata.dat", "Input/output error", original},
        {4, EIO, "kaodata.dat", "Input/output error writing record 9; records 2,5 were written before it", twoWritten},
    };
    for (const auto& [nth, error, file, cause, expected] : cases) {
        // Each case starts afresh, since the one before may have left changed records and a
        // history file behind.
        folder.write("kaodata.dat", original);
        std::filesystem::remove(folder / "kaodata.dat.history");
        try {
            // Declared inside the try block so that the fault is lifted while the exception
            // unwinds, before the handler and the checks after it run.
            testing::FailNthOf failure(sys::Call::pwrite, nth, error);
            writeArchiveChangeSet({}, folder / "kaodata.dat", ChangeSet{HistorySource::batchImport, changes});
            ADD_FAILURE() << "the failed write was not reported";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.what(), path(folder, file) + ": " + cause);
        }
        EXPECT_EQ(folder.read("kaodata.dat"), expected) << nth;
    }
}

// Each hidden case changes one thing from the shown one: the first has no terminal, the last has a
// delay of a minute that three quick steps cannot reach.
TEST(VexoToolProgress, ShownOnlyOnATerminalAndOnlyForALongBatch) {
    struct Case {
        bool terminal;
        std::chrono::milliseconds delay;
        bool shown;
    };
    for (const Case c :
         {Case{false, std::chrono::milliseconds(0), false}, Case{true, std::chrono::milliseconds(0), true},
          Case{true, std::chrono::milliseconds(60000), false}}) {
        std::istringstream in;
        std::ostringstream out, err;
        {
            // The inner scope ends the progress display before its output is checked, so whatever
            // its destructor writes is included.
            Progress progress({in, out, err, c.terminal}, "export", 3, c.delay);
            for (int step = 0; step < 3; ++step) progress.step();
        }
        EXPECT_EQ(err.str().find("export: 3/3") != std::string::npos, c.shown) << c.terminal;
        EXPECT_EQ(err.str().empty(), !c.shown);
        // Progress goes to the error stream only, since text on standard output would mix with a
        // command's results.
        EXPECT_TRUE(out.str().empty());
    }
}

}  // namespace
}  // namespace vexo

namespace vexo {
namespace {

// A batch export checks every name before it writes any: names that reach
// one file collide, a folder, FIFO or missing folder in the way refuses, and
// nothing is written then.
TEST(VexoToolExport, EveryNameIsResolvedBeforeAnyPictureIsWritten) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder&)> prepare;
        std::vector<std::string> arguments;  // after "export ARCHIVE", relative to the folder
        std::string cause;                   // the end of the one line
    };
    // The three folders must exist, because c/1/../same.png can be followed only through a real
    // c/1. The names then differ as text but all reach c/same.png, which a plain comparison of
    // strings would miss.
    auto folders = [](const TempFolder& f) {
        for (const char* name : {"c/1", "c/2", "c/3"}) std::filesystem::create_directories(f / name);
    };
    const Case cases[] = {
        {"two names reach one file",
         folders,
         {"1-3", "c/{n}/../same.png"},
         "is the same file as c/1/../same.png; two records would go into one picture; nothing written"},
        {"a folder in the way",
         [](const TempFolder& f) { std::filesystem::create_directories(f / "r/005.png"); },
         {"1-9", "r/", "--force"},
         "is a folder; nothing written"},
        {"a FIFO in the way",
         [](const TempFolder& f) {
             // Opening a FIFO for writing waits until someone reads from it, so an export that did
             // not check the kind of file first could hang here instead of failing.
             std::filesystem::create_directories(f / "r");
             ASSERT_EQ(::mkfifo((f / "r/004.png").c_str(), 0600), 0);
         },
         {"1-9", "r/", "--force"},
         "is not a regular file; nothing written"},
        {"a missing folder",
         [](const TempFolder&) {},
         {"1-3", "d/{n}.png"},
         "cannot be written: its folder d does not exist; nothing written"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.write("kaodata.dat", archiveOfRecords(kRecordCount));
        c.prepare(folder);
        const auto before = snapshot(folder);
        const std::filesystem::path cwd = std::filesystem::current_path();
        // Relative names keep the messages short and fixed, without the temporary folder's path.
        // The old working directory is put back right after the run, before any check.
        std::filesystem::current_path(folder.path());
        std::vector<std::string> arguments = {"export", "kaodata.dat"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runToolWith(arguments);
        std::filesystem::current_path(cwd);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_TRUE(run.err.ends_with(c.cause + "\n")) << c.name << ": " << run.err;
        EXPECT_EQ(snapshot(folder), before) << c.name;
        std::error_code ignored;
        // One name per refused export that would have been written had the tool begun before
        // checking all its names. With a folder at 005.png, for example, 001.png comes earlier and
        // is free.
        for (const char* written : {"c/same.png", "r/001.png", "d/1.png"}) {
            EXPECT_FALSE(std::filesystem::exists(folder / written, ignored)) << c.name << " " << written;
        }
    }
}

// A batch export that fails part-way names the picture that failed, and
// leaves the pictures it put in place before, whole, and nothing else: a
// failed write of the 40th picture (the pictures written with it but not yet
// in place go too), a failed flush of the 40th as it is put in place (the 39
// before it stay).
TEST(VexoToolExport, AFailurePartWayKeepsThePicturesInPlaceWholeAndLeavesNothingElse) {
    TempFolder folder;
    folder.write("kaodata.dat", archiveOfRecords(kRecordCount));
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    // A complete export without a fault, kept as the reference that the surviving pictures are
    // compared with byte for byte.
    ASSERT_EQ(runToolWith({"export", "kaodata.dat", "all", "ref/"}).status, 0);
    // The second number is the least count of pictures that must survive. Together with the upper
    // limit of 40 below, a failed flush must leave exactly 39, while a failed write may leave
    // anything from 1 to 39.
    for (const auto& [call, least] : {std::pair{sys::Call::write, 1}, std::pair{sys::Call::fsync, 39}}) {
        // Clears the round before, whose pictures would otherwise be counted again and, without
        // --force, make the export refuse.
        std::filesystem::remove_all(folder / "out");
        ToolRun run{};
        {
            // The fault is confined to this block, so the file reads that follow run without it.
            testing::FailNthOf failure(call, 40, ENOSPC);
            run = runToolWith({"export", "kaodata.dat", "all", "out/"});
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("out/040.png"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "out")) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, and the check below needs the names ascending.
        std::sort(names.begin(), names.end());
        EXPECT_GE(static_cast<int>(names.size()), least);
        EXPECT_LT(names.size(), 40u);
        for (std::size_t index = 0; index < names.size(); ++index) {
            const std::string name = names[index];
            // The names must run from 001.png without a gap: index 8 gives "009.png" and index 9
            // gives "010.png". A leftover temporary file or a skipped picture breaks the sequence.
            // Two prefixes are enough because fewer than 40 names get here.
            EXPECT_EQ(name, (std::string(index < 9 ? "00" : "0") + std::to_string(index + 1) + ".png"));
            EXPECT_EQ(folder.read("out/" + name), folder.read("ref/" + name)) << name;
        }
    }
    // The working directory belongs to the whole process, so it is put back for the tests that run
    // after this one.
    std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace vexo
