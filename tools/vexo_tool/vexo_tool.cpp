/*
 * Turns a command line into one call of a command function and the outcome into an exit status.
 * The add functions describe the subcommands to the parser and bind their options to members of
 * one CommandLine, which must stay in place because the parser and the stored closures point into
 * it. Parsing only records what to run; runTool then measures the archives the chosen command
 * registered, runs the closure and prints the length warnings. Apart from requests for help or the
 * version, exceptions become one line on the error stream, with kExitUsage for a wrong command
 * line and failureStatus for other failures.
 */
#include "tools/vexo_tool/vexo_tool.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "portrait/pixel_code.hpp"
#include "tools/vexo_tool/batch_commands.hpp"
#include "tools/vexo_tool/contact_sheet.hpp"
#include "tools/vexo_tool/history_commands.hpp"
#include "tools/vexo_tool/patch_commands.hpp"
#include "tools/vexo_tool/tool_commands.hpp"
#include "tools/vexo_tool/tool_error.hpp"
#include "vexo_version.hpp"

namespace vexo {
namespace {

// Starts the warnings and errors written here and the version line, and is the name given to the
// parser.
constexpr const char* kProgramName = "vexo-tool";

// Joins the colour names in kPixelCodes order, so the export help and the --fit message follow the
// table. The string is still empty at the first colour, which is why no comma leads the list.
std::string paletteOrder() {
    std::string names;
    for (const auto& entry : kPixelCodes) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// The parsed command line: what to run once parsing succeeded, and the exit
// status of a failure (diff reports trouble as 2, as cmp does).
struct CommandLine {
    // Each request is filled by the options of its own subcommand; the others keep their defaults,
    // since a run accepts one command.
    ExportCommand exporting;
    ImportCommand importing;
    SheetCommand sheet;
    SheetImportCommand sheetImport;
    DiffCommand diff;
    HistoryRequest historyRequest;
    RestoreRequest restoreRequest;
    PatchCreateCommand patchCreate;
    PatchApplyCommand patchApply;
    PatchShowCommand patchShow;
    // Shared by demo, undo and check, whose only argument is an archive. Sharing works because no
    // two of them can be given in one run.
    std::filesystem::path archive;
    // Empty until a subcommand's callback fills it during parsing. runTool calls it without
    // testing it, which relies on require_subcommand(1): no parse succeeds without a command.
    std::function<int(const ToolIo&)> command;
    // Returned for exceptions that are not usage errors and for output that cannot be flushed.
    // diff changes it when it starts, because its status 1 already means that the archives differ.
    int failureStatus = kExitFailure;
    // The archives each command reads or writes in place (demo makes a new
    // one; check reports the length itself).
    std::vector<std::pair<const CLI::App*, const std::filesystem::path*>> inPlace;
};

// Conversion of any picture: fit, dither and preview.
void addConversion(CLI::App& command, ImportCommand& request) {
    // The expected(0, 1) at the end of this chain lets --fit stand without a value. The callback
    // holds request by reference and runs during parsing, so the request must outlive this
    // function.
    command
        .add_option_function<std::string>(
            "--fit",
            [&request](const std::string& value) {
                request.conversion.fit = parseFit(value);
                // No fit means parseFit did not accept the text. ValidationError is one of the
                // parser's own errors, so the run ends as a usage error before any command starts.
                if (!request.conversion.fit) {
                    throw CLI::ValidationError("--fit", "is crop or pad=COLOUR, COLOUR one of " + paletteOrder());
                }
            },
            "Scale a picture of any size to 64 x 80 keeping its aspect: crop (the centre, the default) or "
            "pad=COLOUR (the whole picture, the rest in COLOUR)")
        ->type_name("crop|pad=COLOUR")
        ->expected(0, 1);
    // The --dither callback copies this local map because it runs after addConversion has
    // returned. The keys must match the IsMember list below: that check comes before the callback,
    // so at() finds every value let through, while a name added to the list alone would make at()
    // throw.
    const std::map<std::string, DitherMethod> methods{
        {"none", DitherMethod::None}, {"fs", DitherMethod::FloydSteinberg}, {"ordered", DitherMethod::Ordered}};
    command
        .add_option_function<std::string>(
            "--dither",
            [&request, methods](const std::string& value) { request.conversion.dither = methods.at(value); },
            "Map every colour into the eight: none (nearest by CIELAB distance), fs (Floyd-Steinberg), ordered "
            "(8 x 8 Bayer pattern)")
        ->type_name("none|fs|ordered")
        ->check(CLI::IsMember({"none", "fs", "ordered"}));
    // Writes the same field as --dither, so the conversion sees no difference between the two
    // spellings.
    command.add_flag_callback(
        "--nearest", [&request] { request.conversion.dither = DitherMethod::None; }, "The same as --dither none");
    auto* preview =
        command
            .add_option("--preview", request.preview,
                        "Write the converted portrait here instead of the archive (a batch: the contact sheet the "
                        "archive would have)")
            ->type_name("OUT.png");
    // Both limits are enforced while parsing: Range refuses a K outside 1 to kLargestScale, and
    // needs(preview) refuses --scale when --preview is not given.
    command.add_option("--scale", request.previewScale, "Every preview pixel as a K x K block")
        ->type_name("K")
        ->check(CLI::Range(1, kLargestScale))
        ->needs(preview);
}

// Positionals are filled in the order they are added, so a command must call this before adding
// those that follow ARCHIVE.
void addArchive(CLI::App& command, std::filesystem::path& archive) {
    command.add_option("ARCHIVE", archive, "The portrait archive (kaodata.dat)")->required();
}

// The command reads or writes `archive` in place: its length is warned of.
void usedInPlace(CommandLine& line, const CLI::App& command, const std::filesystem::path& archive) {
    // Only addresses are stored. The path is still empty while the commands are being built and
    // gets its value during parsing, so it has to be read through the pointer afterwards.
    line.inPlace.emplace_back(&command, &archive);
}

constexpr const char* kRangeHelp = "A record number or a range list: 12, 40-45, 1,5,9-12 or all";

// Makes the subcommand's callback store a closure instead of doing the work. The parser calls the
// callback inside parse, where no ToolIo is at hand and the lengths are not yet measured. For a
// sheet command, parsing fills line.sheet and sets line.command; runTool then calls that with its
// ToolIo, which reaches sheetCommand. run is captured by value because this function returns long
// before either call, line by reference so that the parsed options are seen.
template <typename Run>
void runs(CLI::App& command, CommandLine& line, Run run) {
    command.callback([&line, run] { line.command = [&line, run](const ToolIo& io) { return run(line, io); }; });
}

void addExport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "export", "Write records as 64 x 80 indexed PNGs in the eight colours (palette order " + paletteOrder() + ")");
    command->footer(
        "export ARCHIVE N OUT.png writes record N to OUT.png, replacing it; OUT.png - writes the PNG to standard "
        "output.\nexport ARCHIVE RANGE DEST writes every record of the range: DEST is a folder (an existing one, or a "
        "name ending in /: files 001.png to 307.png) or a name template with {n} or {n:03} (face-{n:03}.png). A "
        "batch never replaces an existing file without --force; it checks every name before it writes any.");
    ExportCommand& request = line.exporting;
    addArchive(*command, request.archive);
    usedInPlace(line, *command, request.archive);
    // The one-record and the batch form share these two positionals; telling them apart is left to
    // exportCommand.
    command->add_option("N", request.records, kRangeHelp)->required();
    command->add_option("OUT.png", request.destination, "The picture, - for standard output, or a folder or template")
        ->required();
    command->add_option("--scale", request.scale, "Every pixel as a K x K block")
        ->type_name("K")
        ->check(CLI::Range(1, kLargestScale));
    command->add_flag("--force", request.force, "A batch replaces existing pictures");
    // Captures nothing and takes the CommandLine as a parameter, so the options are read as they
    // stand when the command runs, not as they were when it was described.
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        exportCommand(line.exporting, io);
        return kExitSuccess;
    });
}

void addImport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "import",
        "Write 64 x 80 PNGs (any colour type, alpha ignored) into records of the archive. Every pixel must be one of "
        "the eight colours; nothing is written otherwise. With --fit and --dither, any PNG, JPEG, BMP or GIF "
        "picture is converted first");
    command->footer(
        "import ARCHIVE N IN.png writes the picture into record N (or every record of a range); IN.png - reads it "
        "from standard input. This one-record form is taken when exactly two arguments follow ARCHIVE and the first "
        "is a record number or range, or is no existing file and does not end in .png.\nimport ARCHIVE FILE... "
        "takes each record number from the last run of digits in the file's name without its extension (012.png, "
        "face-12.png). A name without a number, a number outside 1-307 or two files for one record refuse the whole "
        "batch. Every picture is read and checked first; then only the records whose picture differs are written, "
        "each reported with its count of changed pixels.");
    ImportCommand& request = line.importing;
    addArchive(*command, request.archive);
    usedInPlace(line, *command, request.archive);
    // One list takes both forms, because the parser does not tell a record number from a file
    // name. required() asks for at least one entry; the rest is left to importCommand.
    command->add_option("FILE", request.arguments, "N IN.png, or the pictures of a batch")->required();
    command->add_flag("--dry-run", request.dryRun, "Report what would change and write nothing");
    command->add_flag("--json", request.json, "The report as one JSON object");
    addConversion(*command, request);
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        importCommand(line.importing, io);
        return kExitSuccess;
    });
}

// Builds the layout text from the ContactSheet constants, so its numbers follow a change of the
// grid; the grey values and the words about the palette are literals and do not. In the formulas,
// record 1 has n - 1 = 0 and lies at x = y = kMargin. Record kGridColumns + 1 has remainder 0 and
// quotient 1, so it begins the second row: x = kMargin, y = kMargin + kSheetCellHeight.
std::string gridHelp() {
    using S = ContactSheet;
    return "The sheet is " + std::to_string(S::kSize.width) + " x " + std::to_string(S::kSize.height) +
           " pixels: " + std::to_string(S::kGridColumns) + " columns by " + std::to_string(S::kGridRows) +
           " rows of cells " + std::to_string(S::kSheetCellWidth) + " x " + std::to_string(S::kSheetCellHeight) +
           ", record n in cell n - 1 from the top left, row by row. Record n's portrait has its top left at x = " +
           std::to_string(S::kMargin) + " + " + std::to_string(S::kSheetCellWidth) + " * ((n - 1) % " +
           std::to_string(S::kGridColumns) + "), y = " + std::to_string(S::kMargin) + " + " +
           std::to_string(S::kSheetCellHeight) + " * ((n - 1) / " + std::to_string(S::kGridColumns) +
           "); under it a gap of " + std::to_string(S::kLabelGap) + ", the label band of " +
           std::to_string(kCellHeight) + " pixels with the number centred in light grey #AAAAAA, and " +
           std::to_string(S::kLabelGap) +
           " more. Everything outside the portraits is dark grey #555555. The sheet's "
           "palette is the eight portrait colours, then those two.";
}

void addSheet(CLI::App& app, CommandLine& line) {
    // Counts written out in the help texts, such as 307 here, do not follow kRecordCount and must
    // be kept in step with it by hand.
    auto* command =
        app.add_subcommand("sheet", "Write a contact sheet: all 307 portraits in a grid, each with its record number");
    command->footer(gridHelp() + "\nOUT.png - writes the PNG to standard output. sheet-import reads a sheet back.");
    addArchive(*command, line.sheet.archive);
    usedInPlace(line, *command, line.sheet.archive);
    command
        ->add_option("OUT.png", line.sheet.picture,
                     "The picture to write (replaced if it exists), - for standard output")
        ->required();
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        sheetCommand(line.sheet, io);
        return kExitSuccess;
    });
}

void addSheetImport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "sheet-import", "Read every cell of a contact sheet back and write only the records that changed");
    command->footer(gridHelp() +
                    "\nA sheet of another size, a cell off the grid, or (without --nearest) a pixel inside a cell "
                    "that is none of the eight colours refuses the whole import with nothing written. Pixels "
                    "outside the cells are ignored, so labels may be scribbled on.");
    SheetImportCommand& request = line.sheetImport;
    addArchive(*command, request.archive);
    usedInPlace(line, *command, request.archive);
    command->add_option("SHEET.png", request.sheet, "The contact sheet, - for standard input")->required();
    command->add_option("--only", request.only, kRangeHelp)->type_name("RANGE");
    // A plain flag of this request, whereas import turns --nearest into DitherMethod::None in its
    // conversion settings.
    command->add_flag("--nearest", request.nearest, "Map every pixel to the nearest of the eight colours");
    command->add_flag("--dry-run", request.dryRun, "Report what would change and write nothing");
    command->add_flag("--json", request.json, "The report as one JSON object");
    command
        ->add_option("--preview", request.preview,
                     "Write the contact sheet the archive would have here, and leave the archive untouched")
        ->type_name("OUT.png");
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        sheetImportCommand(line.sheetImport, io);
        return kExitSuccess;
    });
}

void addDiff(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "diff", "List the records that differ between two archives, with their counts of changed pixels");
    command->footer(
        "Exit status 0 when equal, 1 when different, 2 on trouble. Archives of different lengths are compared over "
        "the records both hold and the difference is reported. --png draws a row for each differing record: A, B "
        "and the changed pixels in light red #FF5555, the record number on the left.");
    DiffCommand& request = line.diff;
    command->add_option("A", request.a, "An archive")->required();
    command->add_option("B", request.b, "The other archive")->required();
    // Both archives are registered, so one run can give two length warnings, one for each file of
    // another length.
    usedInPlace(line, *command, request.a);
    usedInPlace(line, *command, request.b);
    command->add_option("RANGE", request.records, kRangeHelp);
    command->add_option("--png", request.png, "Draw the differing records into this new picture")->type_name("OUT");
    command->add_flag("--force", request.force, "--png replaces an existing picture");
    command->add_flag("--json", request.json, "The report as one JSON object");
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        // Must come before the call: an exception from diffCommand then ends with status 2. With
        // the default it would end with 1, which scripts read as different archives. A normal
        // return passes diffCommand's own result on.
        line.failureStatus = kExitUsage;
        return diffCommand(line.diff, io);
    });
}

void addDemo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "demo", "Write a new archive of 307 portraits drawn by code, each showing its record number; never overwrites");
    command->add_option("ARCHIVE", line.archive, "The archive to create")->required();
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        // Returning at all counts as success here; a failure has to arrive as an exception to
        // change the status. The same holds for the other commands that return kExitSuccess after
        // their call.
        writeDemo(line.archive, io.out);
        return kExitSuccess;
    });
}

void addHistory(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("history",
                           "List the changes kept in ARCHIVE.history: entry, local time, record, what wrote it, pixels "
                           "changed, and whether the archive holds the change; newest last");
    HistoryRequest& request = line.historyRequest;
    addArchive(*command, request.archive);
    // The member registered must be the one ARCHIVE is bound to, here the request's own path and
    // not line.archive; otherwise the warning would look at a path that was never filled.
    usedInPlace(line, *command, request.archive);
    command->add_option("N", request.recordNumber, "Only the changes of record N");
    command->add_flag("--json", request.json, "The same as JSON");
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        showHistory(line.historyRequest, io.out);
        return kExitSuccess;
    });
}

void addUndo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "undo",
        "Put back the record the newest change not yet undone found; again walks further back. The undo "
        "is itself a change in the history");
    addArchive(*command, line.archive);
    // demo and check fill this same member, but the entry is tied to the undo subcommand, so it
    // counts only when undo was parsed.
    usedInPlace(line, *command, line.archive);
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        undoChange(line.archive, io.out);
        return kExitSuccess;
    });
}

void addRestore(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("restore", "Put back record N as it was before a change of the history (itself a change)");
    RestoreRequest& request = line.restoreRequest;
    addArchive(*command, request.archive);
    usedInPlace(line, *command, request.archive);
    command->add_option("N", request.recordNumber, "Record number, 1 to 307")->required();
    auto* before = command->add_option("--before", request.beforeEntry, "As it was before this entry (of record N)")
                       ->type_name("ENTRY");
    auto* original = command->add_flag("--original", request.original, "As the oldest entry of record N found it");
    // Giving both is refused by the parser. Giving neither breaks no rule declared here and is
    // caught in the callback below.
    before->excludes(original);
    // Written out instead of going through runs because the choice between --before and --original
    // is tested first. The throw happens during parsing, so a missing choice is a usage error and
    // line.command is never set.
    command->callback([&line] {
        if (!line.restoreRequest.beforeEntry && !line.restoreRequest.original) {
            throw CLI::RequiredError("--before ENTRY or --original");
        }
        line.command = [&line](const ToolIo& io) {
            restoreRecord(line.restoreRequest, io.out);
            return kExitSuccess;
        };
    });
}

void addCheck(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "check",
        "Check the archive's length, the history's entries, and that every record holds what its newest "
        "change wrote; status 1 with a list when not");
    addArchive(*command, line.archive);
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        // Problems found in the archive are a result and not an exception: false from checkArchive
        // becomes kExitFailure after the report has been printed to io.out.
        return checkArchive(line.archive, io.out) ? kExitSuccess : kExitFailure;
    });
}

void addPatch(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "patch",
        "Share a mod as a patch of the records it changed, and apply or show one: patch create, patch apply, patch "
        "show");
    // patch has no callback of its own, so without this rule a bare patch would parse and leave
    // line.command empty. Each of the three nested commands sets it through runs.
    command->require_subcommand(1);
    command->footer(
        "A patch (docs/PATCHES.md) holds each changed record's number, the CRC-32 of the record it expects and its "
        "new 1920 bytes, with a title, author and description, compressed and checksummed.\n"
        "patch create BASE MODDED OUT [RANGE] [--title T] [--author A] [--description D] [--format vxp|bps] "
        "[--force]: the records (of RANGE) that differ between two archives, each expecting its bytes in BASE. "
        "patch create ARCHIVE --since ENTRY OUT: the records written after history entry ENTRY (0: all), each "
        "expecting the bytes it held just after ENTRY. --format bps writes a standard BPS patch of the whole archive "
        "for general patchers instead. OUT is never replaced without --force.\n"
        "patch apply ARCHIVE PATCH [--dry-run] [--json] [--skip-conflicts] [--force]: each record is written when the "
        "archive holds what the patch expects, skipped when it already holds the patch's bytes, and a conflict "
        "otherwise. Any conflict refuses the whole patch, listing each record, the CRC-32 expected and found and the "
        "history entry that last wrote it, with status 1 and nothing written; --skip-conflicts writes the other "
        "records, --force writes them all. The records are written as one change: one undo takes them back. A BPS "
        "patch applies only to the archive it was made from (a different one is refused, naming the records that "
        "differ when the patch says); an IPS patch, which has no base check, only with --force.\n"
        "patch show PATCH [ARCHIVE] [--png OUT] [--json] [--force]: the header and the records; with ARCHIVE, what "
        "applying would do to each, and --png draws a row for each record: as ARCHIVE holds it, as the patch writes "
        "it, and the pixels that change in light red #FF5555.\n"
        "A damaged, truncated or foreign patch, a newer format, a record outside 1-307 or twice, or a BPS or IPS that "
        "does not fit the archive is refused with one line naming the file, and nothing is written.");

    PatchCreateCommand& create = line.patchCreate;
    auto* creating = command->add_subcommand("create", "Write a patch of the records a mod changed");
    // Holds either form, BASE MODDED OUT with an optional RANGE or ARCHIVE OUT with --since, so
    // what an entry means depends on the other options. The parser only makes sure there is at
    // least one.
    creating->add_option("FILES", create.arguments, "BASE MODDED OUT [RANGE], or ARCHIVE OUT with --since")->required();
    creating->add_option("--since", create.since, "The records written after this history entry of ARCHIVE")
        ->type_name("ENTRY");
    creating->add_option("--title", create.title, "The patch's title (UTF-8)")->type_name("TEXT");
    creating->add_option("--author", create.author, "Who made it (UTF-8)")->type_name("TEXT");
    creating->add_option("--description", create.description, "What it changes (UTF-8)")->type_name("TEXT");
    creating->add_option("--format", create.format, "vxp (the record patch, the default) or bps (BPS)")
        ->type_name("vxp|bps")
        ->check(CLI::IsMember({"vxp", "bps"}));
    creating->add_flag("--force", create.force, "Replace an existing OUT");
    runs(*creating, line, [](CommandLine& line, const ToolIo& io) {
        patchCreateCommand(line.patchCreate, io);
        return kExitSuccess;
    });

    PatchApplyCommand& apply = line.patchApply;
    auto* applying = command->add_subcommand("apply", "Apply a patch (record patch, BPS, or IPS with --force)");
    addArchive(*applying, apply.archive);
    // Of the three patch commands only this one registers its archive; create and show run without
    // the length warning.
    usedInPlace(line, *applying, apply.archive);
    applying->add_option("PATCH", apply.patch, "The patch file")->required();
    applying->add_flag("--dry-run", apply.dryRun, "Report what would be written and write nothing");
    applying->add_flag("--json", apply.json, "The report as one JSON object");
    applying->add_flag("--skip-conflicts", apply.skipConflicts, "Write the records without conflict, leave the others");
    applying->add_flag("--force", apply.force, "Write every record of the patch, conflicts too; apply an IPS patch");
    // The status is patchApplyCommand's own, unlike create and show, which end in kExitSuccess
    // unless they throw.
    runs(*applying, line, [](CommandLine& line, const ToolIo& io) { return patchApplyCommand(line.patchApply, io); });

    PatchShowCommand& show = line.patchShow;
    auto* showing = command->add_subcommand("show", "Show a patch's header and records, and draw them");
    showing->add_option("PATCH", show.patch, "The patch file")->required();
    // Optional and added after PATCH, so a single argument is taken as the patch.
    showing->add_option("ARCHIVE", show.archive, "The archive to show it against");
    showing->add_option("--png", show.png, "Draw each record before and after into this new picture (needs ARCHIVE)")
        ->type_name("OUT");
    showing->add_flag("--force", show.force, "--png replaces an existing picture");
    showing->add_flag("--json", show.json, "The same as one JSON object");
    runs(*showing, line, [](CommandLine& line, const ToolIo& io) {
        patchShowCommand(line.patchShow, io);
        return kExitSuccess;
    });
}

// The archives the parsed command reads or writes in place.
std::vector<std::filesystem::path> archivesOf(const CommandLine& line) {
    std::vector<std::filesystem::path> archives;
    // All commands registered their archives while the parser was being built, so the list also
    // holds paths of commands that were not given. parsed() picks the one in use: diff yields its
    // two paths, demo and check none.
    for (const auto& [command, archive] : line.inPlace) {
        if (command->parsed()) archives.push_back(*archive);
    }
    return archives;
}

// An archive of another length than the game's is still used, as far as it
// reaches, but said so: it may be the wrong file. The warnings are given once
// the command has run, so that a failure stays one line (one caused by the
// length names it).
std::string archiveLengthWarnings(const std::vector<std::filesystem::path>& archives) {
    std::ostringstream err;
    // The first factor is widened so that the product is computed in the wide type. With the 307
    // records of 1920 bytes named in the help it is 589440; an archive one record short has 587520
    // bytes and is warned of.
    constexpr std::uintmax_t kGameArchiveBytes = std::uintmax_t{kRecordCount} * kRecordBytes;
    for (const auto& archive : archives) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(archive, error)) continue;  // the command reports what is wrong
        // Both file queries report through error instead of throwing, so a file that disappears
        // between them gives no warning here and is left for the command to report.
        const std::uintmax_t bytes = std::filesystem::file_size(archive, error);
        if (error || bytes == kGameArchiveBytes) continue;
        err << kProgramName << ": warning: " << archive.string() << " is " << bytes << " bytes, not "
            << kGameArchiveBytes << " (" << kRecordCount << " records of " << kRecordBytes
            << "); used as far as it reaches\n";
    }
    return err.str();
}

bool namesCommand(CLI::App& app, const std::string& word) {
    // The filter that accepts everything is needed: without one, get_subcommands lists only the
    // commands already parsed, and this runs before parsing.
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->check_name(word)) return true;
    }
    return false;
}

// A command line error as one line, whatever the parser's message holds.
std::string oneLine(std::string text) {
    // Line breaks become spaces instead of being dropped, so words on neighbouring lines stay
    // apart. Two lines a and b, each ended by a newline, give "a b", as the loop below cuts the
    // trailing space.
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // Stands in for standard input, so a command that reads it meets the end at once. It lives
    // until the other overload has returned.
    std::istringstream nothing;
    return runTool(arguments, {nothing, out, err, false});
}

int runTool(const std::vector<std::string>& arguments, const ToolIo& io) {
    CLI::App app{
        "Portraits of a portrait archive as PNG pictures: export, import, contact sheet, sheet import, diff, demo "
        "archive; the history of every change, undo and restore; mods shared as patches.",
        kProgramName};
    // Exactly one command per run. This also makes an empty argument list a usage error, since the
    // check of the first word below is skipped for it.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(kProgramName) + " " + kVersion, "Print the version and exit");
    // Has to live in this function and stay unmoved until the command has run, because the add
    // functions below hand out references to its members.
    CommandLine line;
    addExport(app, line);
    addImport(app, line);
    addSheet(app, line);
    addSheetImport(app, line);
    addDiff(app, line);
    addDemo(app, line);
    addHistory(app, line);
    addUndo(app, line);
    addRestore(app, line);
    addCheck(app, line);
    addPatch(app, line);
    int status = kExitSuccess;
    try {
        // A first word that is no option names the command; before the
        // command only the help and the version are options.
        if (!arguments.empty()) {
            const std::string& first = arguments.front();
            const bool option = first.starts_with('-');
            // Only the part before = is looked up, so --version=x is tested as --version; without
            // an = find gives npos and the whole word is kept. Later words are left to the parser.
            if (option ? app.get_option_no_throw(first.substr(0, first.find('='))) == nullptr
                       : !namesCommand(app, first)) {
                std::string message = option ? "unknown option '" : "unknown command '";
                message += first;
                message += '\'';
                throw UsageError(message);
            }
        }
        // This overload of parse expects the arguments last first and consumes the vector, so it
        // gets a reversed copy.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
        // Measured before the command runs, so the length is the one the command found, even if
        // the command changes the file.
        const std::string warnings = archiveLengthWarnings(archivesOf(line));
        status = line.command(io);
        io.err << warnings;
    } catch (const CLI::CallForHelp& request) {
        // Help and version requests leave parse as exceptions, so no command has run. Their types
        // derive from ParseError, which is why these three handlers must stand before that one.
        // app.exit prints the text and returns 0 for them.
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForAllHelp& request) {
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForVersion& request) {
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::ParseError& error) {
        // Takes the parser's own refusals and those thrown by the callbacks, such as a bad --fit
        // or a restore without its choice.
        io.err << kProgramName << ": " << oneLine(error.what()) << '\n';
        return kExitUsage;
    } catch (const UsageError& error) {
        // Thrown above for an unknown first word. A command that throws it also ends with
        // kExitUsage, whatever failureStatus holds.
        io.err << kProgramName << ": " << error.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        // ToolError arrives here, its text already made of the file name and the cause.
        io.err << kProgramName << ": " << error.what() << "\n";
        return line.failureStatus;
    }
    // A result that cannot be shown is no success.
    if (!io.out.flush() && status != kExitUsage) {
        io.err << kProgramName << ": cannot write to standard output\n";
        return line.failureStatus;
    }
    return status;
}

}  // namespace vexo
