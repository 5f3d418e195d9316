// The one grammar of vexo-tool, held by every command: a table of one row a
// command and rule. Every command that `vexo-tool --help` lists must have a
// row for every rule (one that does not apply says why), so a new command
// fails here until its rows say how it holds the grammar.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/contact_sheet.hpp"
#include "pictures/png_file.hpp"
#include "shell/files/sys_calls.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"
#include "tests/support/usage_error.hpp"

namespace vexo {
namespace {

using testing::isUsageError;
using testing::runToolWith;
using testing::snapshot;
using testing::TempFolder;

// Each test below takes one of these values and runs the table rows that carry it, skipping rows
// with no arguments. A new value also needs an entry in kRuleNames and a test that picks its rows.
// Without the entry the coverage test never asks for the rule.
enum class Rule {
    // Exit status 0 done, 1 failed, 2 wrong usage: the line given runs with
    // its status; an unknown option and a missing argument are usage.
    status,
    // Every record argument takes a range; a bad number or range is usage.
    records,
    // A picture name must end in .png (any case) or be -: anything else is usage.
    pictureName,
    // Every picture written takes --scale K.
    scale,
    // One named picture that exists is replaced, as cp does.
    existingPicture,
    // A batch never replaces an existing picture without --force.
    batchExisting,
    // Conflicting options are usage, naming both.
    conflicts,
    // An option written before the arguments that took one of them as its
    // value is named in the usage error ("--fit took ..."), which says options
    // go after the arguments.
    optionFirst,
    // A command that waits for the archive's lock takes --no-wait and then
    // fails at once, status 1, while another program holds it.
    noWait,
};

// Serves as the list of rules as well as their names: the coverage test walks this map to demand a
// row per command. A rule left out here is not demanded, and describe() throws std::out_of_range
// from at() when a row carries it.
const std::map<Rule, std::string> kRuleNames{
    {Rule::status, "status"},
    {Rule::records, "records"},
    {Rule::pictureName, "picture name"},
    {Rule::scale, "scale"},
    {Rule::existingPicture, "existing picture"},
    {Rule::batchExisting, "batch over existing pictures"},
    {Rule::conflicts, "conflicting options"},
    {Rule::optionFirst, "an option before the arguments"},
    {Rule::noWait, "--no-wait"},
};

// A command line of a row, with placeholders for the fixture's files:
// {A} and {B} two archives (B differs from A in records 2 and 3), {FACE} and
// {FACE2} pictures of records 1 and 2 named for records 1 and 2 (001.png,
// 002.png), {SHEET} A's contact sheet, {PATCH} a patch from A to B, {R} the record or range argument,
// {OUT} the picture written, {DIR} a folder for a batch.
struct Row {
    // The first word of the command line as --help lists it, so the rows of patch create, apply
    // and show all say "patch". The coverage test compares it letter for letter with the listed
    // names.
    std::string command;
    Rule rule;
    std::vector<std::string> arguments;  // empty: the rule does not apply, for the reason in `note`
    std::string note;        // the reason, or the two options (Rule::conflicts), or the option and the value it took
    // Read by the status test alone; the other tests expect a status fixed by their rule. It is 1
    // for diff, whose two archives differ.
    int status = 0;          // Rule::status: of the line as given
    // When false, the bad numbers and ranges are still tried and must be refused; just the closing
    // run with "1-2,4" is left out.
    bool takesRange = true;  // Rule::records: a range as well as one number
};

// The rows are built on the first call and shared from then on, so callers get a reference to
// constant data and must copy what they want to change. A command may have several rows for one
// rule, one for each form of its line: import writes a preview both for a record number with one
// face and for a list of faces, and each form is run in a fixture of its own.
const std::vector<Row>& table() {
    static const std::vector<Row> rows{
        // export
        {"export", Rule::status, {"export", "{A}", "1", "{OUT}"}, "", 0},
        {"export", Rule::records, {"export", "{A}", "{R}", "{DIR}/"}, ""},
        {"export", Rule::pictureName, {"export", "{A}", "1", "{OUT}"}, ""},
        {"export", Rule::scale, {"export", "{A}", "1", "{OUT}"}, ""},
        {"export", Rule::existingPicture, {"export", "{A}", "1", "{OUT}"}, ""},
        {"export", Rule::batchExisting, {"export", "{A}", "1-3", "{DIR}/"}, ""},
        {"export", Rule::conflicts, {}, "no options that exclude each other"},
        {"export", Rule::optionFirst, {"export", "--scale", "{A}", "1", "{OUT}"}, "--scale {A}"},
        {"export", Rule::noWait, {}, "reads the archive without its lock"},
        // import
        {"import", Rule::status, {"import", "{A}", "1", "{FACE}"}, "", 0},
        {"import", Rule::records, {"import", "{A}", "{R}", "{FACE}"}, ""},
        {"import", Rule::pictureName, {"import", "{A}", "1", "{FACE}", "--preview", "{OUT}"}, ""},
        {"import", Rule::pictureName, {"import", "{A}", "{FACE}", "{FACE2}", "--preview", "{OUT}"}, ""},
        {"import", Rule::scale, {"import", "{A}", "1", "{FACE}", "--preview", "{OUT}"}, ""},
        {"import", Rule::scale, {"import", "{A}", "{FACE}", "{FACE2}", "--preview", "{OUT}"}, ""},
        {"import", Rule::existingPicture, {"import", "{A}", "1", "{FACE}", "--preview", "{OUT}"}, ""},
        {"import", Rule::existingPicture, {"import", "{A}", "{FACE}", "{FACE2}", "--preview", "{OUT}"}, ""},
        {"import", Rule::batchExisting, {}, "writes one picture at most (the preview)"},
        {"import",
         Rule::conflicts,
         {"import", "{A}", "1", "{FACE}", "--nearest", "--dither", "fs"},
         "--nearest --dither"},
        {"import", Rule::optionFirst, {"import", "--fit", "{A}", "1", "{FACE}"}, "--fit {A}"},
        {"import", Rule::noWait, {"import", "{A}", "1", "{FACE}"}, ""},
        // sheet
        {"sheet", Rule::status, {"sheet", "{A}", "{OUT}"}, "", 0},
        {"sheet", Rule::records, {}, "writes every record"},
        {"sheet", Rule::pictureName, {"sheet", "{A}", "{OUT}"}, ""},
        {"sheet", Rule::scale, {"sheet", "{A}", "{OUT}"}, ""},
        {"sheet", Rule::existingPicture, {"sheet", "{A}", "{OUT}"}, ""},
        {"sheet", Rule::batchExisting, {}, "writes one picture"},
        {"sheet", Rule::conflicts, {}, "no options that exclude each other"},
        {"sheet", Rule::optionFirst, {"sheet", "--scale", "{A}", "{OUT}"}, "--scale {A}"},
        {"sheet", Rule::noWait, {}, "reads the archive without its lock"},
        // sheet-import
        {"sheet-import", Rule::status, {"sheet-import", "{A}", "{SHEET}"}, "", 0},
        {"sheet-import", Rule::records, {"sheet-import", "{A}", "{SHEET}", "--only", "{R}"}, ""},
        {"sheet-import", Rule::pictureName, {"sheet-import", "{A}", "{SHEET}", "--preview", "{OUT}"}, ""},
        {"sheet-import", Rule::scale, {"sheet-import", "{A}", "{SHEET}", "--preview", "{OUT}"}, ""},
        {"sheet-import", Rule::existingPicture, {"sheet-import", "{A}", "{SHEET}", "--preview", "{OUT}"}, ""},
        {"sheet-import", Rule::batchExisting, {}, "writes one picture at most (the preview)"},
        {"sheet-import", Rule::conflicts, {}, "no options that exclude each other"},
        {"sheet-import", Rule::optionFirst, {"sheet-import", "--only", "{A}", "{SHEET}"}, "--only {A}"},
        {"sheet-import", Rule::noWait, {"sheet-import", "{A}", "{SHEET}"}, ""},
        // diff: 1 when the archives differ, 2 on trouble, as cmp
        {"diff", Rule::status, {"diff", "{A}", "{B}"}, "", 1},
        {"diff", Rule::records, {"diff", "{A}", "{B}", "{R}"}, ""},
        {"diff", Rule::pictureName, {"diff", "{A}", "{B}", "--png", "{OUT}"}, ""},
        {"diff", Rule::scale, {"diff", "{A}", "{B}", "--png", "{OUT}"}, ""},
        {"diff", Rule::existingPicture, {"diff", "{A}", "{B}", "--png", "{OUT}"}, ""},
        {"diff", Rule::batchExisting, {}, "writes one picture"},
        {"diff", Rule::conflicts, {}, "no options that exclude each other"},
        {"diff", Rule::optionFirst, {"diff", "--png", "{A}", "{B}"}, "--png {A}"},
        {"diff", Rule::noWait, {}, "reads the archives without their locks"},
        // demo
        {"demo", Rule::status, {"demo", "{DIR}/new.dat"}, "", 0},
        {"demo", Rule::records, {}, "writes every record of a new archive"},
        {"demo", Rule::pictureName, {}, "writes no picture"},
        {"demo", Rule::scale, {}, "writes no picture"},
        {"demo", Rule::existingPicture, {}, "writes no picture (and never over an archive)"},
        {"demo", Rule::batchExisting, {}, "writes no picture"},
        {"demo", Rule::conflicts, {}, "no options"},
        {"demo", Rule::optionFirst, {}, "no option takes a value"},
        {"demo", Rule::noWait, {}, "writes a new archive, which nobody else holds"},
        // history
        {"history", Rule::status, {"history", "{A}"}, "", 0},
        {"history", Rule::records, {"history", "{A}", "{R}"}, ""},
        {"history", Rule::pictureName, {}, "writes no picture"},
        {"history", Rule::scale, {}, "writes no picture"},
        {"history", Rule::existingPicture, {}, "writes no picture"},
        {"history", Rule::batchExisting, {}, "writes no picture"},
        {"history", Rule::conflicts, {}, "no options that exclude each other"},
        {"history", Rule::optionFirst, {"history", "--since", "{A}", "1"}, "--since {A}"},
        {"history", Rule::noWait, {"history", "{A}"}, ""},
        // undo
        {"undo", Rule::status, {"undo", "{A}"}, "", 0},
        {"undo", Rule::records, {}, "takes no record: the newest change"},
        {"undo", Rule::pictureName, {}, "writes no picture"},
        {"undo", Rule::scale, {}, "writes no picture"},
        {"undo", Rule::existingPicture, {}, "writes no picture"},
        {"undo", Rule::batchExisting, {}, "writes no picture"},
        {"undo", Rule::conflicts, {}, "no options"},
        {"undo", Rule::optionFirst, {"undo", "--to", "{A}"}, "--to {A}"},
        {"undo", Rule::noWait, {"undo", "{A}"}, ""},
        // redo
        {"redo", Rule::status, {"redo", "{A}"}, "", 1},
        {"redo", Rule::records, {}, "takes no record: the newest undo"},
        {"redo", Rule::pictureName, {}, "writes no picture"},
        {"redo", Rule::scale, {}, "writes no picture"},
        {"redo", Rule::existingPicture, {}, "writes no picture"},
        {"redo", Rule::batchExisting, {}, "writes no picture"},
        {"redo", Rule::conflicts, {}, "no options"},
        {"redo", Rule::optionFirst, {}, "no option takes a value"},
        {"redo", Rule::noWait, {"redo", "{A}"}, ""},
        // restore
        {"restore", Rule::status, {"restore", "{A}", "5", "--original"}, "", 0},
        {"restore", Rule::records, {"restore", "{A}", "{R}", "--original"}, "", 0},
        {"restore", Rule::pictureName, {}, "writes no picture"},
        {"restore", Rule::scale, {}, "writes no picture"},
        {"restore", Rule::existingPicture, {}, "writes no picture"},
        {"restore", Rule::batchExisting, {}, "writes no picture"},
        {"restore", Rule::conflicts, {"restore", "{A}", "5", "--original", "--before", "1"}, "--before --original"},
        {"restore", Rule::optionFirst, {"restore", "--before", "{A}", "5"}, "--before {A}"},
        {"restore", Rule::noWait, {"restore", "{A}", "5", "--original"}, ""},
        // check
        {"check", Rule::status, {"check", "{A}"}, "", 0},
        {"check", Rule::records, {}, "checks every record"},
        {"check", Rule::pictureName, {}, "writes no picture"},
        {"check", Rule::scale, {}, "writes no picture"},
        {"check", Rule::existingPicture, {}, "writes no picture"},
        {"check", Rule::batchExisting, {}, "writes no picture"},
        {"check", Rule::conflicts, {}, "no options"},
        {"check", Rule::optionFirst, {}, "no option takes a value"},
        {"check", Rule::noWait, {"check", "{A}"}, ""},
        // patch: create, apply and show
        {"patch", Rule::status, {"patch", "create", "{A}", "{B}", "{DIR}/ab.vxp"}, "", 0},
        {"patch", Rule::status, {"patch", "apply", "{A}", "{PATCH}", "--dry-run"}, "", 0},
        {"patch", Rule::status, {"patch", "show", "{PATCH}"}, "", 0},
        {"patch", Rule::records, {"patch", "create", "{A}", "{B}", "{DIR}/ab.vxp", "{R}"}, ""},
        {"patch", Rule::pictureName, {"patch", "show", "{PATCH}", "{A}", "--png", "{OUT}"}, ""},
        {"patch", Rule::scale, {"patch", "show", "{PATCH}", "{A}", "--png", "{OUT}"}, ""},
        {"patch", Rule::existingPicture, {"patch", "show", "{PATCH}", "{A}", "--png", "{OUT}"}, ""},
        {"patch", Rule::batchExisting, {}, "writes one picture at most (patch show --png)"},
        {"patch",
         Rule::conflicts,
         {"patch", "apply", "{A}", "{PATCH}", "--skip-conflicts", "--force"},
         "--skip-conflicts --force"},
        {"patch", Rule::optionFirst, {"patch", "create", "--title", "{A}", "{B}", "{DIR}/ab.vxp"}, "--title {A}"},
        {"patch", Rule::noWait, {"patch", "apply", "{A}", "{PATCH}"}, ""},
        {"patch", Rule::noWait, {"patch", "show", "{PATCH}", "{A}"}, ""},
        {"patch", Rule::noWait, {"patch", "create", "{A}", "--since", "0", "{DIR}/since.vxp"}, ""},
    };
    return rows;
}

// The commands `vexo-tool --help` lists.
std::vector<std::string> listedCommands() {
    // The list comes from the tool's own help at run time, so a command added to the tool turns up
    // here without any change to this test.
    const auto help = runToolWith({"--help"});
    std::istringstream lines(help.out);
    std::vector<std::string> commands;
    bool listing = false;
    // Reads the help line by line. For "  export   text", line[2] is 'e' and the next space is at
    // 8, so substr(2, 6) gives "export". With no space after the name, find returns npos and
    // substr runs to the end of the line.
    for (std::string line; std::getline(lines, line);) {
        // A line that starts in the first column is a heading: "Subcommands:" opens the list and
        // any other one closes it. Empty lines fall through to the next test, fail its length
        // check and leave the list open.
        if (!line.empty() && line.front() != ' ') {
            listing = line == "Subcommands:";
        } else if (listing && line.size() > 2 && line[2] != ' ') {
            // Reached only with a character other than a space in the third column, so a
            // description wrapped onto a deeper indented line is not taken for a command.
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    // Empty when the help has no "Subcommands:" heading. The coverage test asserts against that,
    // since its loops over the commands would otherwise check nothing.
    return commands;
}

// The command a line names, as the hint of its usage errors gives it.
std::string commandOf(const std::vector<std::string>& arguments) {
    // at(0) throws on an empty list, so a line must hold at least the command.
    std::string command = "vexo-tool " + arguments.at(0);
    // patch has a second level: {"patch", "apply", ...} gives "vexo-tool patch apply", while a
    // lone "patch" stays "vexo-tool patch".
    if (arguments[0] == "patch" && arguments.size() > 1) command += " " + arguments[1];
    return command;
}

// Exactly one newline, and it is the last character: "x\n" passes, while "x" and "x\ny\n" do not.
// The failure tests use it to hold an error to a single complete line.
bool isOneLine(const std::string& text) {
    return !text.empty() && std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n';
}

// The width of a PNG, from its header; nothing when the bytes are no PNG.
std::optional<std::uint32_t> pngWidth(const std::string& png) {
    // A PNG opens with 8 signature bytes, then the header chunk's length (4), type (4), width (4)
    // and height (4), 24 in all; the size check therefore covers bytes 16 to 19 read below.
    // Nothing after the header is looked at, so a width does not prove that the pixels can be
    // decoded.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
    std::uint32_t width = 0;
    // The width is stored with its highest byte first: 00 00 01 2C gives 0, 0, 1, then 256 + 44 =
    // 300. The cast to unsigned char matters where char is signed, as a byte of 0x80 or more would
    // otherwise extend its sign over the bits already gathered.
    for (int i = 16; i < 20; ++i) width = width << 8 | static_cast<unsigned char>(png[static_cast<std::size_t>(i)]);
    return width;
}

// The files of a row in a fresh folder, and its command line with them.
class Fixture {
public:
    // Most of the files are made by the tool itself, so a fault in export, sheet, patch create or
    // import shows up as a failed setup in every test that builds a Fixture. The order matters:
    // the faces must be exported before the import that reads one, and the patch is taken while
    // a.dat still differs from b.dat in records 2 and 3 alone.
    Fixture() {
        const auto a = testing::archiveOfRecords(kRecordCount, 7);
        auto b = a;
        // Records count from 1, so record n starts at (n - 1) * kRecordBytes: record 2 begins one
        // record into the archive. The new bytes must be exactly one record long, or all the
        // records after it would shift.
        for (const int n : {2, 3}) {
            b.replace(static_cast<std::size_t>(n - 1) * kRecordBytes, kRecordBytes,
                      testing::recordBytes(testing::randomRecord(100 + static_cast<unsigned>(n))));
        }
        folder_.write("a.dat", a);
        folder_.write("b.dat", b);
        std::filesystem::create_directories(folder_ / "faces");
        // Left empty here, so that a row writing into {DIR} meets no picture unless its test puts
        // one there.
        std::filesystem::create_directories(folder_ / "batch");
        // Drawn from b.dat, as is the sheet below, so face 002.png and cell 2 of the sheet show a
        // portrait that a.dat does not have in record 2. path() adds no trailing slash, hence the
        // one appended here.
        expectDone({"export", path("b.dat"), "1-2", path("faces") + "/"});
        expectDone({"sheet", path("b.dat"), path("sheet.png")});
        // A patch from A to B (records 2 and 3).
        expectDone({"patch", "create", path("a.dat"), path("b.dat"), path("ab.vxp")});
        // A history of the archive: record 5 written once, so undo and restore have a change.
        expectDone({"import", path("a.dat"), "5", path("faces/002.png")});
    }

    // Only joins the name to the folder; the file need not exist, which lets tests name pictures
    // that the tool has yet to write.
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    const TempFolder& folder() const { return folder_; }
    std::string archive() const { return folder_.read("a.dat"); }

    // Turns a row into a command line that can be run. A value whose placeholder is not in the row
    // has no effect: {R} stands only in rows of Rule::records, so the "1" that the other tests
    // pass as `records` goes unused.
    std::vector<std::string> line(const Row& row, const std::string& records, const std::string& picture) const {
        const std::map<std::string, std::string> places{
            {"{A}", path("a.dat")},
            {"{B}", path("b.dat")},
            {"{FACE}", path("faces/001.png")},
            {"{FACE2}", path("faces/002.png")},
            {"{SHEET}", path("sheet.png")},
            {"{PATCH}", path("ab.vxp")},
            {"{R}", records},
            {"{OUT}", path(picture)},
            {"{DIR}", path("batch")},
        };
        std::vector<std::string> arguments;
        // Taken by value on purpose: the replacement below edits the argument, and the row belongs
        // to the shared table.
        for (auto argument : row.arguments) {
            for (const auto& [placeholder, value] : places) {
                // Replaces the first occurrence only, so an argument may hold a given placeholder
                // once; "{DIR}/ab.vxp" becomes the batch folder's path followed by "/ab.vxp". The
                // closing brace is part of the key, which keeps {FACE} from matching inside
                // {FACE2}.
                if (const auto at = argument.find(placeholder); at != std::string::npos) {
                    argument.replace(at, placeholder.size(), value);
                }
            }
            // An argument that became empty is still added, which is how the empty record argument
            // reaches the tool as a word of its own.
            arguments.push_back(argument);
        }
        return arguments;
    }

private:
    // ASSERT_EQ needs a function returning void, and on failure it leaves this function only. The
    // constructor goes on and the test still runs, so when setup fails, the first message reported
    // is the one to read.
    void expectDone(const std::vector<std::string>& arguments) const {
        const auto run = runToolWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // Each Fixture has its own folder. The tests build one per row, so what one row writes is not
    // seen by the next.
    TempFolder folder_;
};

// Heads the failure messages with the command, the rule and the arguments as run, for example
// "sheet / scale: sheet" followed by the real paths, so that a failing line can be told from the
// other rows of the loop.
std::string describe(const Row& row, const std::vector<std::string>& arguments) {
    std::string text = row.command + " / " + kRuleNames.at(row.rule) + ":";
    for (const auto& argument : arguments) text += " " + argument;
    return text;
}

// Checks both ways: each listed command against each rule, then each row against the listed
// commands. The second half catches rows left behind when a command is renamed or dropped.
TEST(ToolGrammar, EveryListedCommandHasARowForEveryRule) {
    const auto commands = listedCommands();
    ASSERT_FALSE(commands.empty());
    std::set<std::pair<std::string, Rule>> covered;
    // Rows without arguments count as cover too, and several rows for the same command and rule
    // fall together into one entry.
    for (const auto& row : table()) covered.insert({row.command, row.rule});
    for (const auto& command : commands) {
        for (const auto& [rule, name] : kRuleNames) {
            EXPECT_TRUE(covered.contains({command, rule}))
                << "vexo-tool " << command << " has no row for the rule \"" << name
                << "\" (a row with no arguments says why it does not apply)";
        }
    }
    for (const auto& row : table()) {
        EXPECT_NE(std::find(commands.begin(), commands.end(), row.command), commands.end())
            << "the table names " << row.command << ", which vexo-tool --help does not list";
        if (row.arguments.empty()) {
            EXPECT_FALSE(row.note.empty()) << row.command << ": a row that does not apply says why";
        }
    }
}

TEST(ToolGrammar, StatusIsZeroDoneOneFailedTwoWrongUsage) {
    for (const auto& row : table()) {
        if (row.rule != Rule::status || row.arguments.empty()) continue;
        Fixture fixture;
        const auto arguments = fixture.line(row, "1", "out.png");
        const auto run = runToolWith(arguments);
        // The statuses depend on the fixture: redo gives 1 because nothing has been undone yet,
        // while undo gives 0 because the constructor's import left a change to take back.
        EXPECT_EQ(run.status, row.status) << describe(row, arguments) << "\n" << run.err;

        auto unknown = arguments;
        // The line has already run in this folder, so demo's new.dat may be there by now. The
        // unknown option must still give 2, not a failure over an existing file.
        unknown.push_back("--no-such-option");
        const auto refused = runToolWith(unknown);
        EXPECT_EQ(refused.status, 2) << describe(row, unknown);
        EXPECT_TRUE(isUsageError(refused.err, commandOf(arguments))) << describe(row, unknown);

        // The command word alone, so the hint expected for patch is "vexo-tool patch" and not
        // commandOf(), which would name create, apply or show.
        const auto bare = runToolWith({row.command});
        EXPECT_EQ(bare.status, 2) << row.command << " without arguments";
        EXPECT_TRUE(isUsageError(bare.err, "vexo-tool " + row.command)) << row.command << " without arguments";

        const auto help = runToolWith({row.command, "--help"});
        EXPECT_EQ(help.status, 0) << row.command << " --help";
        EXPECT_NE(help.out.find(row.command), std::string::npos) << row.command << " --help";
    }
}

TEST(ToolGrammar, EveryRecordArgumentTakesARangeAndABadOneIsUsage) {
    // Zero (records count from 1), a number too high, text, digits with a tail, a range that runs
    // backwards, an empty item, a value that looks like an option, and nothing at all. The 308 is
    // written out while the fixture builds kRecordCount records, so a change to that count must be
    // checked against it.
    const std::vector<std::string> bad{"0", "308", "x", "12a", "3-1", "1,,2", "-1", ""};
    for (const auto& row : table()) {
        if (row.rule != Rule::records || row.arguments.empty()) continue;
        Fixture fixture;
        for (const auto& records : bad) {
            // One fixture serves all the bad values, as each must leave the folder as it was.
            // Taking the snapshot anew each time keeps one value's stray write from failing the
            // values after it.
            const auto before = snapshot(fixture.folder());
            const auto arguments = fixture.line(row, records, "out.png");
            const auto run = runToolWith(arguments);
            EXPECT_EQ(run.status, 2) << describe(row, arguments) << "\n" << run.err;
            EXPECT_TRUE(isUsageError(run.err, commandOf(arguments))) << describe(row, arguments);
            EXPECT_TRUE(snapshot(fixture.folder()) == before) << describe(row, arguments) << ": something was written";
        }
        if (!row.takesRange) continue;
        // Run last, because this line is accepted and may change the files.
        const auto arguments = fixture.line(row, "1-2,4", "out.png");
        const auto run = runToolWith(arguments);
        // Asks only that the range is not called wrong usage. A taken range need not end in 0:
        // diff answers 1 here, since record 2 differs.
        EXPECT_NE(run.status, 2) << describe(row, arguments) << ": a range is taken\n" << run.err;
    }
}

TEST(ToolGrammar, APictureNameEndsInPng) {
    for (const auto& row : table()) {
        if (row.rule != Rule::pictureName || row.arguments.empty()) continue;
        Fixture fixture;
        // Another ending, no ending, and .png somewhere other than at the end.
        for (const std::string picture : {"face.jpg", "face", "face.png.txt"}) {
            const auto before = snapshot(fixture.folder());
            const auto arguments = fixture.line(row, "1", picture);
            const auto run = runToolWith(arguments);
            EXPECT_EQ(run.status, 2) << describe(row, arguments) << "\n" << run.err;
            // The message is matched with the row's command alone, so patch show has to say "patch
            // writes PNG pictures".
            EXPECT_NE(run.err.find(row.command + " writes PNG pictures"), std::string::npos)
                << describe(row, arguments) << "\n"
                << run.err;
            EXPECT_TRUE(snapshot(fixture.folder()) == before) << describe(row, arguments) << ": something was written";
        }
        // The capital ending must be accepted and the file written under that very name, which the
        // read below checks. The status may still be 1, as it is for diff.
        const auto arguments = fixture.line(row, "1", "face.PNG");
        const auto run = runToolWith(arguments);
        EXPECT_NE(run.status, 2) << describe(row, arguments) << "\n" << run.err;
        EXPECT_TRUE(pngWidth(fixture.folder().read("face.PNG"))) << describe(row, arguments);
    }
}

TEST(ToolGrammar, EveryPictureWrittenTakesScale) {
    for (const auto& row : table()) {
        if (row.rule != Rule::scale || row.arguments.empty()) continue;
        Fixture fixture;
        auto once = fixture.line(row, "1", "once.png");
        auto thrice = fixture.line(row, "1", "thrice.png");
        // Appended after the arguments, where the option-first rule wants options. The same holds
        // for the options added in the other tests.
        thrice.insert(thrice.end(), {"--scale", "3"});
        const auto first = runToolWith(once);
        const auto second = runToolWith(thrice);
        // Fatal, unlike most checks here: without both pictures the widths below mean nothing. A
        // failure ends the whole test, so the rows after it are not tried.
        ASSERT_NE(first.status, 2) << describe(row, once) << "\n" << first.err;
        ASSERT_NE(second.status, 2) << describe(row, thrice) << "\n" << second.err;
        const auto width = pngWidth(fixture.folder().read("once.png"));
        const auto wider = pngWidth(fixture.folder().read("thrice.png"));
        // Guards the two dereferences that follow; either width is empty when its file is no PNG.
        ASSERT_TRUE(width && wider) << describe(row, thrice);
        // A picture 100 wide must come out 300 wide. This also pins the default scale to 1: with a
        // default of 2 the ratio would be 3 to 2.
        EXPECT_EQ(*wider, *width * 3) << describe(row, thrice);

        auto zero = fixture.line(row, "1", "zero.png");
        // A scale of zero has to be refused before the output file is created, hence the check
        // that zero.png does not exist.
        zero.insert(zero.end(), {"--scale", "0"});
        EXPECT_EQ(runToolWith(zero).status, 2) << describe(row, zero);
        EXPECT_FALSE(fixture.folder().exists("zero.png")) << describe(row, zero);
    }
}

TEST(ToolGrammar, OneNamedPictureThatExistsIsReplacedAsCpDoes) {
    for (const auto& row : table()) {
        if (row.rule != Rule::existingPicture || row.arguments.empty()) continue;
        Fixture fixture;
        // Plain text rather than a PNG, so pngWidth() finds a width afterwards only if the file
        // was really replaced.
        fixture.folder().write("out.png", "an older picture");
        const auto arguments = fixture.line(row, "1", "out.png");
        const auto run = runToolWith(arguments);
        EXPECT_NE(run.status, 2) << describe(row, arguments) << "\n" << run.err;
        EXPECT_TRUE(pngWidth(fixture.folder().read("out.png"))) << describe(row, arguments) << ": not replaced";
    }
}

TEST(ToolGrammar, ABatchNeverReplacesWithoutForce) {
    for (const auto& row : table()) {
        if (row.rule != Rule::batchExisting || row.arguments.empty()) continue;
        Fixture fixture;
        // The middle picture of the batch 1-3. A tool that wrote as it went would leave 001.png
        // behind before meeting this one; the snapshot comparison fails then, so the clash must be
        // found before anything is written.
        fixture.folder().write("batch/002.png", "an older picture");
        const auto before = snapshot(fixture.folder());
        const auto arguments = fixture.line(row, "1", "out.png");
        const auto run = runToolWith(arguments);
        // Status 1 and not 2: the line itself is right, and it is the state of the folder that
        // stops it.
        EXPECT_EQ(run.status, 1) << describe(row, arguments) << "\n" << run.err;
        EXPECT_TRUE(isOneLine(run.err)) << describe(row, arguments) << "\n" << run.err;
        EXPECT_TRUE(snapshot(fixture.folder()) == before) << describe(row, arguments) << ": something was written";

        auto forced = arguments;
        forced.push_back("--force");
        // Runs in the same folder, which the refused run must have left unchanged, so --force is
        // the only difference between the two runs.
        EXPECT_EQ(runToolWith(forced).status, 0) << describe(row, forced);
        EXPECT_TRUE(pngWidth(fixture.folder().read("batch/002.png"))) << describe(row, forced) << ": not replaced";
    }
}

TEST(ToolGrammar, ConflictingOptionsAreUsageNamingBoth) {
    for (const auto& row : table()) {
        if (row.rule != Rule::conflicts || row.arguments.empty()) continue;
        Fixture fixture;
        const auto before = snapshot(fixture.folder());
        const auto arguments = fixture.line(row, "1", "out.png");
        const auto run = runToolWith(arguments);
        EXPECT_EQ(run.status, 2) << describe(row, arguments) << "\n" << run.err;
        EXPECT_TRUE(isUsageError(run.err, commandOf(arguments))) << describe(row, arguments);
        // For this rule the note holds the two options with a space between them, and each must
        // appear in the error. Their order in the message does not matter.
        std::istringstream options(row.note);
        for (std::string option; options >> option;) {
            EXPECT_NE(run.err.find(option), std::string::npos)
                << describe(row, arguments) << ": names no " << option << "\n"
                << run.err;
        }
        EXPECT_TRUE(snapshot(fixture.folder()) == before) << describe(row, arguments) << ": something was written";
    }
}

TEST(ToolGrammar, AnOptionBeforeTheArgumentsIsNamedWithTheValueItTook) {
    for (const auto& row : table()) {
        if (row.rule != Rule::optionFirst || row.arguments.empty()) continue;
        Fixture fixture;
        const auto before = snapshot(fixture.folder());
        const auto arguments = fixture.line(row, "1", "out.png");
        const auto run = runToolWith(arguments);
        EXPECT_EQ(run.status, 2) << describe(row, arguments) << "\n" << run.err;
        EXPECT_TRUE(isUsageError(run.err, commandOf(arguments))) << describe(row, arguments);
        std::istringstream note(row.note);
        std::string option, value;
        note >> option >> value;
        // The note gives the value as a placeholder, so a throwaway row with that one argument is
        // expanded through line(): "{A}" becomes the full path of a.dat, the same text the tool
        // was given.
        value = fixture.line({row.command, row.rule, {value}, ""}, "1", "out.png").front();
        EXPECT_NE(run.err.find(option + " took \"" + value + "\" as its value; options go after the arguments"),
                  std::string::npos)
            << describe(row, arguments) << "\n"
            << run.err;
        EXPECT_TRUE(snapshot(fixture.folder()) == before) << describe(row, arguments) << ": something was written";
    }
    // An option after the arguments took only its own value: not named.
    Fixture fixture;
    // Scale 0 makes this a usage error as well, but here --scale took the 0 meant for it, so the
    // advice about the order of options must be absent.
    const auto late = runToolWith({"export", fixture.path("a.dat"), "1", fixture.path("out.png"), "--scale", "0"});
    EXPECT_EQ(late.status, 2);
    EXPECT_EQ(late.err.find(" took "), std::string::npos) << late.err;
}

// Holds an exclusive lock on a file as another writer would, for its lifetime
// (through the file layer, so that the Windows build locks as it does).
class HeldLock {
public:
    // Opens without O_CREAT, so the file must exist already. An flock lock belongs to the open
    // file, so it keeps out any other open of the same file, even one in this process. LOCK_NB
    // makes an attempt on a file already locked fail at once instead of hanging the test.
    explicit HeldLock(const std::string& file) : fd_(sys::open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        // EXPECT and not ASSERT, since the fatal checks cannot be used in a constructor. The test
        // body therefore runs on even when the lock was not taken.
        EXPECT_GE(fd_, 0) << file;
        EXPECT_EQ(sys::flock(fd_, LOCK_EX | LOCK_NB), 0) << file;
    }
    // Closing the descriptor also gives up the lock.
    ~HeldLock() { sys::close(fd_); }
    // A copy would close the same descriptor a second time, and by then the number might belong to
    // another file.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

TEST(ToolGrammar, NoWaitFailsAtOnceWhileAnotherProgramHoldsTheLock) {
    for (const auto& row : table()) {
        if (row.rule != Rule::noWait || row.arguments.empty()) continue;
        Fixture fixture;
        auto arguments = fixture.line(row, "1", "out.png");
        arguments.push_back("--no-wait");
        const auto before = snapshot(fixture.folder());
        // Declared after the fixture, so it is destroyed first: the file is unlocked and closed
        // before the folder goes. The lock lasts to the end of the loop body, so a command that
        // waited for it could not get it while it runs.
        const HeldLock lock(fixture.path("a.dat"));
        const auto run = runToolWith(arguments);
        EXPECT_EQ(run.status, 1) << describe(row, arguments) << "\n" << run.err;
        EXPECT_TRUE(isOneLine(run.err)) << describe(row, arguments) << "\n" << run.err;
        EXPECT_NE(run.err.find("a.dat: is locked by another program"), std::string::npos)
            << describe(row, arguments) << "\n"
            << run.err;
        EXPECT_NE(run.err.find("; not waiting (--no-wait)"), std::string::npos) << describe(row, arguments);
        EXPECT_TRUE(snapshot(fixture.folder()) == before) << describe(row, arguments) << ": something was written";
    }
}

TEST(ToolGrammar, BareToolPrintsItsUsageWithEveryCommand) {
    const auto run = runToolWith({});
    // Running the tool with no command is wrong usage, so the list goes to the error stream and
    // the output stays empty; --help puts the list on the output instead.
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("Usage: vexo-tool"), std::string::npos) << run.err;
    // The search text ends in a space, so "sheet" cannot be found in the line of "sheet-import".
    // The leading newline and two spaces keep it from matching a word inside a description.
    for (const auto& command : listedCommands()) {
        // The command at the start of a line, a description after it.
        const auto at = run.err.find("\n  " + command + " ");
        ASSERT_NE(at, std::string::npos) << command << " is not listed:\n" << run.err;
        const auto end = run.err.find('\n', at + 1);
        // Skips the newline, the two spaces and the name, then takes the rest of the line. With
        // `at` 100, "export" and `end` 140, it starts at 109 and takes 31 characters, up to 139.
        const auto entry = run.err.substr(at + 3 + command.size(), end - at - 3 - command.size());
        EXPECT_NE(entry.find_first_not_of(' '), std::string::npos) << command << " has no description";
    }
}

// sheet-import names every pixel that is none of the eight colours, up to
// the first 20, then counts the rest: 15 in cell 1 and 10 in cell 2 here.
TEST(ToolGrammar, SheetImportNamesTheFirstTwentyOffPalettePixelsThenTheirCount) {
    Fixture fixture;
    RgbImage sheet = readPng(fixture.path("sheet.png"), ContactSheet::kSize);
    const Rgb off{0x12, 0x34, 0x56};
    // Colours the first `pixels` pixels of the top row of a record's portrait. The pixels lie row
    // after row, so the index is origin.y * width + origin.x + x; `pixels` must not exceed the
    // portrait's width, or the colour runs out of the cell.
    const auto paint = [&](int record, int pixels) {
        const auto origin = ContactSheet::portraitOrigin(record);
        for (int x = 0; x < pixels; ++x)
            sheet.pixels[static_cast<std::size_t>(origin.y) * sheet.size.width + origin.x + x] = off;
    };
    paint(1, 15);
    paint(2, 10);
    // Stored as 8-bit RGB, which keeps the exact colour 12 34 56, so the error can print it as
    // #123456.
    testing::writePngFixture(fixture.path("off.png"), sheet, {"rgb8", PNG_COLOR_TYPE_RGB, 8});
    const auto before = snapshot(fixture.folder());
    const auto run = runToolWith({"sheet-import", fixture.path("a.dat"), fixture.path("off.png")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(isOneLine(run.err)) << run.err;
    EXPECT_NE(run.err.find("25 pixels inside the cells are none of the eight portrait colours"), std::string::npos)
        << run.err;
    // The opening bracket before x keeps "(1, 0)" from being found inside "(11, 0)".
    for (int x = 0; x < 15; ++x) {
        EXPECT_NE(run.err.find("record 1: cell pixel (" + std::to_string(x) + ", 0)"), std::string::npos) << x;
    }
    // The 15 pixels of record 1 leave room for 5 of the 20 names, so record 2 is named for x from
    // 0 to 4. Its pixel 5 must be missing, and 25 - 20 = 5 are left for the count.
    for (int x = 0; x < 5; ++x) {
        EXPECT_NE(run.err.find("record 2: cell pixel (" + std::to_string(x) + ", 0)"), std::string::npos) << x;
    }
    EXPECT_EQ(run.err.find("record 2: cell pixel (5, 0)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("has colour #123456; and 5 more\n"), std::string::npos) << run.err;
    // Cells without a stray pixel are not imported either: the sheet is refused as a whole and the
    // archive keeps its bytes.
    EXPECT_TRUE(snapshot(fixture.folder()) == before);
}

}  // namespace
}  // namespace vexo
