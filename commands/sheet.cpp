// sheet: all 307 portraits in one picture, a grid with each record's number.
#include "commands/sheet.hpp"

#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "commands/export.hpp"
#include "pictures/contact_sheet.hpp"

namespace vexo {

// Shared by the help of sheet and sheet-import, so both describe one grid. The sizes are read from
// the constants of ContactSheet and follow them when they change; the colours are written out by
// hand.
std::string gridHelp() {
    using S = ContactSheet;
    // Records count from 1 and cells from 0, hence n - 1. The remainder gives the column and the
    // whole-number quotient the row: record 1 has 0 for both and lies at x = y = kMargin, and
    // record kGridColumns + 1 is back at column 0, one row down.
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

std::string sheetText(const ExportReport& report) {
    return std::to_string(report.records.size()) + " portraits of " + report.archive.string() + " -> " +
           report.destination + " (" + describe(report.size) + ")\n";
}

void sheetCommand(const SheetCommand& command, const ToolIo& io) {
    requirePngName("sheet", command.picture, true);
    const ExportReport report = writeContactSheet({command.archive, command.picture, command.scale}, contextOf(io));
    // With - as the picture, the PNG itself goes to standard output and a line of text there would
    // spoil it. So the summary is printed only when the report carries no PNG; otherwise
    // printExport does all the output.
    if (report.png.empty()) {
        io.out << sheetText(report);
    } else {
        printExport(report, io);
    }
}

void addSheet(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("sheet", "Write a contact sheet: all 307 portraits in a grid, each with its record number");
    command->footer(gridHelp() + "\nOUT.png - writes the PNG to standard output. sheet-import reads a sheet back.");
    auto& request = line.keep<SheetCommand>();
    addArchive(*command, request.archive);
    line.usedInPlace(*command, request.archive);
    // Kept as a string, not a path, since it may be - instead of a file name.
    command
        ->add_option("OUT.png", request.picture, "The picture to write (replaced if it exists), - for standard output")
        ->required();
    addScale(*command, request.scale);
    line.runs(*command, [&request](const ToolIo& io) {
        sheetCommand(request, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
