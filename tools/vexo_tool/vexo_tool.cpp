#include "tools/vexo_tool/vexo_tool.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "portrait/pixel_code.hpp"
#include "tools/vexo_tool/batch_commands.hpp"
#include "tools/vexo_tool/contact_sheet.hpp"
#include "tools/vexo_tool/history_commands.hpp"
#include "tools/vexo_tool/tool_commands.hpp"
#include "tools/vexo_tool/tool_error.hpp"
#include "vexo_version.hpp"

namespace vexo {
namespace {

constexpr const char* kProgramName = "vexo-tool";

std::string paletteOrder() {
    std::string names;
    for (const auto& entry : kPixelCodes) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// The parsed command line: what to run once parsing succeeded, and the exit
// status of a failure (diff reports trouble as 2, as cmp does).
struct CommandLine {
    ExportCommand exporting;
    ImportCommand importing;
    SheetCommand sheet;
    SheetImportCommand sheetImport;
    DiffCommand diff;
    HistoryRequest historyRequest;
    RestoreRequest restoreRequest;
    std::filesystem::path archive;
    std::function<int(const ToolIo&)> command;
    int failureStatus = kExitFailure;
    // The archives each command reads or writes in place (demo makes a new
    // one; check reports the length itself).
    std::vector<std::pair<const CLI::App*, const std::filesystem::path*>> inPlace;
};

// Conversion of any picture: fit, dither, background and preview.
void addConversion(CLI::App& command, ImportCommand& request) {
    command
        .add_option_function<std::string>(
            "--fit",
            [&request](const std::string& value) {
                const std::optional<PictureBox> box =
                    request.conversion.fit ? request.conversion.fit->box : std::nullopt;
                request.conversion.fit = parseFit(value);
                if (!request.conversion.fit) {
                    throw CLI::ValidationError("--fit",
                                               "is crop, crop=centre|top|bottom|left|right or pad=COLOUR, "
                                               "COLOUR one of " +
                                                   paletteOrder());
                }
                request.conversion.fit->box = box;
            },
            "Scale a picture of any size to 64 x 80 keeping its aspect: crop (the centre, the default), "
            "crop=top|bottom|left|right (the part at that edge) or pad=COLOUR (the whole picture, the rest in "
            "COLOUR). Without --dither, --fit uses fs")
        ->type_name("crop[=PLACE]|pad=COLOUR")
        ->expected(0, 1);
    command
        .add_option_function<std::string>(
            "--crop",
            [&request](const std::string& value) {
                const std::optional<PictureBox> box = parseBox(value);
                if (!box)
                    throw CLI::ValidationError("--crop", "is X,Y,W,H in pixels of the picture, W and H at least 1");
                if (!request.conversion.fit) request.conversion.fit = FitOptions{};
                request.conversion.fit->box = box;
            },
            "Fit only this part of the picture: X,Y its top left corner, W x H its size, in the picture's pixels "
            "(as it is shown, after its orientation); implies --fit")
        ->type_name("X,Y,W,H");
    command
        .add_option_function<std::string>(
            "--background",
            [&request](const std::string& value) {
                const std::optional<Rgb> colour = parsePortraitColour(value);
                if (!colour) throw CLI::ValidationError("--background", "is one of " + paletteOrder());
                request.conversion.background = *colour;
            },
            "The colour under transparent pixels when a picture is converted (default Black)")
        ->type_name("COLOUR");
    const std::map<std::string, DitherMethod> methods{
        {"none", DitherMethod::None}, {"fs", DitherMethod::FloydSteinberg}, {"ordered", DitherMethod::Ordered}};
    command
        .add_option_function<std::string>(
            "--dither",
            [&request, methods](const std::string& value) { request.conversion.dither = methods.at(value); },
            "Map every colour into the eight: none (nearest by CIELAB distance), fs (Floyd-Steinberg, the default "
            "with --fit), ordered (8 x 8 Bayer pattern)")
        ->type_name("none|fs|ordered")
        ->check(CLI::IsMember({"none", "fs", "ordered"}));
    command.add_flag_callback(
        "--nearest", [&request] { request.conversion.dither = DitherMethod::None; }, "The same as --dither none");
    auto* preview =
        command
            .add_option("--preview", request.preview,
                        "Write the converted portrait here instead of the archive (a batch: the contact sheet the "
                        "archive would have)")
            ->type_name("OUT.png");
    command.add_option("--scale", request.previewScale, "Every preview pixel as a K x K block")
        ->type_name("K")
        ->check(CLI::Range(1, kLargestScale))
        ->needs(preview);
}

void addArchive(CLI::App& command, std::filesystem::path& archive) {
    command.add_option("ARCHIVE", archive, "The portrait archive (kaodata.dat)")->required();
}

// The command reads or writes `archive` in place: its length is warned of.
void usedInPlace(CommandLine& line, const CLI::App& command, const std::filesystem::path& archive) {
    line.inPlace.emplace_back(&command, &archive);
}

constexpr const char* kRangeHelp = "A record number or a range list: 12, 40-45, 1,5,9-12 or all";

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
    command->add_option("N", request.records, kRangeHelp)->required();
    command->add_option("OUT.png", request.destination, "The picture, - for standard output, or a folder or template")
        ->required();
    command->add_option("--scale", request.scale, "Every pixel as a K x K block")
        ->type_name("K")
        ->check(CLI::Range(1, kLargestScale));
    command->add_flag("--force", request.force, "A batch replaces existing pictures");
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        exportCommand(line.exporting, io);
        return kExitSuccess;
    });
}

void addImport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "import",
        "Write 64 x 80 pictures (or exports of K x 64 by K x 80, every K x K block one colour) into records of the "
        "archive, their stored colours as they are (alpha ignored). Every pixel must be one of the eight colours; "
        "nothing is written otherwise. With --fit or --dither, any PNG, JPEG, BMP, GIF or WebP picture is converted "
        "first, as a colour-managed viewer shows it (gamma, ICC profile, orientation, transparency over "
        "--background)");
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
    command->add_option("FILE", request.arguments, "N IN.png, or the pictures of a batch")->required();
    command->add_flag("--dry-run", request.dryRun, "Report what would change and write nothing");
    command->add_flag("--json", request.json, "The report as one JSON object");
    addConversion(*command, request);
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        importCommand(line.importing, io);
        return kExitSuccess;
    });
}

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
    usedInPlace(line, *command, request.a);
    usedInPlace(line, *command, request.b);
    command->add_option("RANGE", request.records, kRangeHelp);
    command->add_option("--png", request.png, "Draw the differing records into this new picture")->type_name("OUT");
    command->add_flag("--force", request.force, "--png replaces an existing picture");
    command->add_flag("--json", request.json, "The report as one JSON object");
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
        line.failureStatus = kExitUsage;
        return diffCommand(line.diff, io);
    });
}

void addDemo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "demo", "Write a new archive of 307 portraits drawn by code, each showing its record number; never overwrites");
    command->add_option("ARCHIVE", line.archive, "The archive to create")->required();
    runs(*command, line, [](CommandLine& line, const ToolIo& io) {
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
    before->excludes(original);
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
        return checkArchive(line.archive, io.out) ? kExitSuccess : kExitFailure;
    });
}

// The archives the parsed command reads or writes in place.
std::vector<std::filesystem::path> archivesOf(const CommandLine& line) {
    std::vector<std::filesystem::path> archives;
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
    constexpr std::uintmax_t kGameArchiveBytes = std::uintmax_t{kRecordCount} * kRecordBytes;
    for (const auto& archive : archives) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(archive, error)) continue;  // the command reports what is wrong
        const std::uintmax_t bytes = std::filesystem::file_size(archive, error);
        if (error || bytes == kGameArchiveBytes) continue;
        err << kProgramName << ": warning: " << archive.string() << " is " << bytes << " bytes, not "
            << kGameArchiveBytes << " (" << kRecordCount << " records of " << kRecordBytes
            << "); used as far as it reaches\n";
    }
    return err.str();
}

bool namesCommand(CLI::App& app, const std::string& word) {
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->check_name(word)) return true;
    }
    return false;
}

// A command line error as one line, whatever the parser's message holds.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::istringstream nothing;
    return runTool(arguments, {nothing, out, err, false});
}

int runTool(const std::vector<std::string>& arguments, const ToolIo& io) {
    CLI::App app{
        "Portraits of a portrait archive as PNG pictures: export, import, contact sheet, sheet import, diff, demo "
        "archive; the history of every change, undo and restore.",
        kProgramName};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(kProgramName) + " " + kVersion, "Print the version and exit");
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
    int status = kExitSuccess;
    try {
        // A first word that is no option names the command; before the
        // command only the help and the version are options.
        if (!arguments.empty()) {
            const std::string& first = arguments.front();
            const bool option = first.starts_with('-');
            if (option ? app.get_option_no_throw(first.substr(0, first.find('='))) == nullptr
                       : !namesCommand(app, first)) {
                std::string message = option ? "unknown option '" : "unknown command '";
                message += first;
                message += '\'';
                throw UsageError(message);
            }
        }
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
        const std::string warnings = archiveLengthWarnings(archivesOf(line));
        status = line.command(io);
        io.err << warnings;
    } catch (const CLI::CallForHelp& request) {
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForAllHelp& request) {
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForVersion& request) {
        status = app.exit(request, io.out, io.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::ParseError& error) {
        io.err << kProgramName << ": " << oneLine(error.what()) << '\n';
        return kExitUsage;
    } catch (const UsageError& error) {
        io.err << kProgramName << ": " << error.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& error) {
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
