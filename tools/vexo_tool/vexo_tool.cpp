#include "tools/vexo_tool/vexo_tool.hpp"

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <functional>

#include "portrait/pixel_code.hpp"
#include "tools/vexo_tool/history_commands.hpp"
#include "tools/vexo_tool/tool_commands.hpp"

namespace vexo {
namespace {

constexpr const char* kProgramName = "vexo-tool";

std::string paletteOrder() {
    std::string names;
    for (const auto& entry : kPixelCodes) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// The parsed command line: what to run once parsing succeeded.
struct CommandLine {
    ExportRequest exportRequest;
    ImportRequest importRequest;
    HistoryRequest historyRequest;
    RestoreRequest restoreRequest;
    std::filesystem::path archive;
    std::filesystem::path picture;
    std::function<void(std::ostream&)> command;
    int status = kExitSuccess;  // a command that finds a fault sets kExitFailure
};

void addArchive(CLI::App& command, std::filesystem::path& archive) {
    command.add_option("ARCHIVE", archive, "The portrait archive (kaodata.dat)")->required();
}

void addExport(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("export", "Write one record as a 64 x 80 indexed PNG in the eight colours (palette order " +
                                         paletteOrder() + ")");
    ExportRequest& request = line.exportRequest;
    addArchive(*command, request.archive);
    command->add_option("N", request.recordNumber, "Record number, 1 to 307")->required();
    command->add_option("OUT.png", request.picture, "The picture to write (replaced if it exists)")->required();
    command->add_option("--scale", request.scale, "Every pixel as a K x K block")
        ->type_name("K")
        ->check(CLI::Range(1, kLargestScale));
    command->callback(
        [&line] { line.command = [&line](std::ostream& out) { exportPortrait(line.exportRequest, out); }; });
}

void addImport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "import",
        "Write a 64 x 80 PNG (any colour type, alpha ignored) into one record of the archive. Every pixel must "
        "be one of the eight colours; nothing is written otherwise");
    ImportRequest& request = line.importRequest;
    addArchive(*command, request.archive);
    command->add_option("N", request.recordNumber, "Record number, 1 to 307")->required();
    command->add_option("IN.png", request.picture, "The picture to read")->required();
    command->add_flag("--nearest", request.nearest, "Map every pixel to the nearest of the eight colours");
    command->callback(
        [&line] { line.command = [&line](std::ostream& out) { importPortrait(line.importRequest, out); }; });
}

void addSheet(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("sheet", "Write a contact sheet: all 307 portraits in a grid, each with its record number");
    addArchive(*command, line.archive);
    command->add_option("OUT.png", line.picture, "The picture to write (replaced if it exists)")->required();
    command->callback(
        [&line] { line.command = [&line](std::ostream& out) { writeSheet(line.archive, line.picture, out); }; });
}

void addDemo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "demo", "Write a new archive of 307 portraits drawn by code, each showing its record number; never overwrites");
    command->add_option("ARCHIVE", line.archive, "The archive to create")->required();
    command->callback([&line] { line.command = [&line](std::ostream& out) { writeDemo(line.archive, out); }; });
}

void addHistory(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("history",
                           "List the changes kept in ARCHIVE.history: entry, local time, record, what wrote it, pixels "
                           "changed, and whether the archive holds the change; newest last");
    HistoryRequest& request = line.historyRequest;
    addArchive(*command, request.archive);
    command->add_option("N", request.recordNumber, "Only the changes of record N");
    command->add_flag("--json", request.json, "The same as JSON");
    command->callback(
        [&line] { line.command = [&line](std::ostream& out) { showHistory(line.historyRequest, out); }; });
}

void addUndo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "undo",
        "Put back the record the newest change not yet undone found; again walks further back. The undo "
        "is itself a change in the history");
    addArchive(*command, line.archive);
    command->callback([&line] { line.command = [&line](std::ostream& out) { undoChange(line.archive, out); }; });
}

void addRestore(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("restore", "Put back record N as it was before a change of the history (itself a change)");
    RestoreRequest& request = line.restoreRequest;
    addArchive(*command, request.archive);
    command->add_option("N", request.recordNumber, "Record number, 1 to 307")->required();
    auto* before = command->add_option("--before", request.beforeEntry, "As it was before this entry (of record N)")
                       ->type_name("ENTRY");
    auto* original = command->add_flag("--original", request.original, "As the oldest entry of record N found it");
    before->excludes(original);
    command->callback([&line] {
        if (!line.restoreRequest.beforeEntry && !line.restoreRequest.original) {
            throw CLI::RequiredError("--before ENTRY or --original");
        }
        line.command = [&line](std::ostream& out) { restoreRecord(line.restoreRequest, out); };
    });
}

void addCheck(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "check",
        "Check the archive's length, the history's entries, and that every record holds what its newest "
        "change wrote; status 1 with a list when not");
    addArchive(*command, line.archive);
    command->callback([&line] {
        line.command = [&line](std::ostream& out) {
            if (!checkArchive(line.archive, out)) line.status = kExitFailure;
        };
    });
}

}  // namespace

int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Portraits of a portrait archive as PNG pictures: export, import, contact sheet, demo archive; the "
        "history of every change, undo and restore.",
        kProgramName};
    app.require_subcommand(1);
    CommandLine line;
    addExport(app, line);
    addImport(app, line);
    addSheet(app, line);
    addDemo(app, line);
    addHistory(app, line);
    addUndo(app, line);
    addRestore(app, line);
    addCheck(app, line);
    int status = kExitSuccess;
    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
        line.command(out);
        status = line.status;
    } catch (const CLI::ParseError& error) {
        status = app.exit(error, out, err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const std::exception& error) {
        err << kProgramName << ": " << error.what() << "\n";
        return kExitFailure;
    }
    // A result that cannot be shown is no success.
    if (!out.flush() && status == kExitSuccess) {
        err << kProgramName << ": cannot write to standard output\n";
        return kExitFailure;
    }
    return status;
}

}  // namespace vexo
