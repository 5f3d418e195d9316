// export: records as 64 x 80 indexed PNGs, one to a file or standard output,
// or a batch into a folder or a name template.
#include "commands/export.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "operations/record_range.hpp"
#include "operations/report_text.hpp"

namespace vexo {
namespace {

// A name ending in a separator is a folder, new or not: a slash everywhere,
// and a backslash too where that is the system's own separator (Windows).
bool endsInSeparator(const std::string& name) {
    // The empty test comes first because back() on an empty string is undefined.
    // preferred_separator is a wide character on Windows, hence the cast; elsewhere both
    // comparisons look for the same slash.
    return !name.empty() &&
           (name.back() == '/' || name.back() == static_cast<char>(std::filesystem::path::preferred_separator));
}

void exportOne(const ExportCommand& command, const ToolIo& io) {
    // The checks come first, so a wrong name or a range of several records stops the command
    // before exportPicture is called.
    const int recordNumber = requireOneExportRecord(command.archive, command.records, command.destination, true);
    const ExportReport report =
        exportPicture({command.archive, recordNumber, command.destination, command.scale}, contextOf(io));
    printExport(report, io);
}

}  // namespace

int requireOneExportRecord(const std::filesystem::path& archive, const std::string& records, const std::string& picture,
                           bool standardOutput) {
    // The parse is only a first look that picks the message. One number has the picture's name
    // checked; several are refused with their count, so 40-45 gives "a range of 6 records
    // (40-45)"; text that doesn't parse skips both tests and is left to requireRecordNumber.
    const std::optional<std::vector<int>> numbers = parseRecordRange(records);
    if (numbers && numbers->size() == 1) requirePngName("export", picture, standardOutput);
    if (numbers && numbers->size() > 1) {
        throw UsageError("a range of " + std::to_string(numbers->size()) + " records (" + records +
                         ") goes to a folder or a name template with {n}, not to the one file " + picture +
                         " (a new folder's name ends in /)");
    }
    return requireRecordNumber(archive, records);
}

void printExport(const ExportReport& report, const ToolIo& io) {
    // Bytes in png mean that the picture goes to standard output. They are written by length,
    // since a PNG holds zero bytes, and the return keeps the report's line from being appended to
    // the picture.
    if (!report.png.empty()) {
        io.out.write(reinterpret_cast<const char*>(report.png.data()), static_cast<std::streamsize>(report.png.size()));
        return;
    }
    io.out << exportText(report);
}

std::string exportText(const ExportReport& report) {
    // The batch flag decides the wording, not the number of records: a range of one record sent to
    // a folder still gets the second form, ending in "each". The first form reads records.front(),
    // so a report that isn't a batch must hold a record.
    if (!report.batch) {
        return "Record " + std::to_string(report.records.front()) + " of " + report.archive.string() + " -> " +
               report.destination + " (" + describe(report.size) + ")\n";
    }
    return plural(report.records.size(), "record", "records") + " of " + report.archive.string() + " -> " +
           report.destination + " (" + describe(report.size) + " each)\n";
}

// png_bytes is 0 when the report carries no picture bytes.
std::string exportJson(const ExportReport& report) {
    return "{\"archive\": " + jsonString(report.archive.string()) + ", \"records\": " + jsonNumbers(report.records) +
           ", \"destination\": " + jsonString(report.destination) +
           ", \"width\": " + std::to_string(report.size.width) + ", \"height\": " + std::to_string(report.size.height) +
           ", \"png_bytes\": " + std::to_string(report.png.size()) + "}\n";
}

void exportCommand(const ExportCommand& command, const ToolIo& io) {
    // Either brace makes the destination a template, even an unmatched one, and this is settled
    // before the folder test: an existing folder with a brace in its name is taken as a template.
    const bool isTemplate = command.destination.find_first_of("{}") != std::string::npos;
    std::error_code error;
    // A name ending in a separator counts as a folder before it exists; any other name must be an
    // existing directory. The error_code form returns false instead of throwing when the path
    // can't be examined, and the destination is then treated as one file.
    const bool isFolder =
        !isTemplate && command.destination != kStandardStream &&
        (endsInSeparator(command.destination) || std::filesystem::is_directory(command.destination, error));
    // "-" comes this way too, as it is neither template nor folder.
    if (!isTemplate && !isFolder) {
        exportOne(command, io);
        return;
    }
    const std::vector<int> numbers = requireRecordRange(command.records);
    // A template names pictures, so it must end in .png, and "-" is not allowed for a batch. A
    // folder has no picture name to check.
    if (isTemplate) requirePngName("export", command.destination, false);
    const ExportReport report = exportBatch(
        {command.archive, numbers, command.destination, isFolder, command.scale, command.force}, contextOf(io));
    printExport(report, io);
}

void addExport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "export", "Write records as 64 x 80 indexed PNGs in the eight colours (palette order " + paletteOrder() + ")");
    command->footer(
        "export ARCHIVE N OUT.png writes record N to OUT.png, replacing it; OUT.png - writes the PNG to standard "
        "output.\nexport ARCHIVE RANGE DEST writes every record of the range: DEST is a folder (an existing one, or a "
        "name ending in /: files 001.png to 307.png) or a name template with {n} or {n:03} (face-{n:03}.png). A "
        "batch never replaces an existing file without --force; it checks every name before it writes any.");
    auto& request = line.keep<ExportCommand>();
    addArchive(*command, request.archive);
    line.usedInPlace(*command, request.archive);
    command->add_option("N", request.records, kRangeHelp)->required();
    command->add_option("OUT.png", request.destination, "The picture, - for standard output, or a folder or template")
        ->required();
    // Unlike in diff, --scale stands alone here, since an export always produces a picture.
    addScale(*command, request.scale);
    command->add_flag("--force", request.force, "A batch replaces existing pictures");
    line.runs(*command, [&request](const ToolIo& io) {
        // exportCommand returns no status: wrong usage leaves it as an exception, so the line
        // below is reached only when it has finished.
        exportCommand(request, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
