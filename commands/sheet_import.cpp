// sheet-import: every cell of a contact sheet back into its record, only the
// records that changed written.
#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "commands/sheet.hpp"
#include "operations/import_operations.hpp"
#include "operations/record_range.hpp"

namespace vexo {
namespace {

struct SheetImportCommand {
    std::filesystem::path archive;
    std::filesystem::path sheet;
    // The default goes through requireRecordRange like a range that was typed, so leaving out
    // --only needs no special case.
    std::string only = "all";
    bool nearest = false;
    bool dryRun = false;
    bool json = false;
    // Empty means that no preview was asked for.
    std::filesystem::path preview;  // the contact sheet after the import, archive untouched
    int previewScale = 1;
};

void sheetImportCommand(const SheetImportCommand& command, const ToolIo& io) {
    // The range and the preview name are checked before importSheet runs, so a mistake in either
    // is reported before the sheet is read.
    const std::vector<int> numbers = requireRecordRange(command.only);
    if (!command.preview.empty()) requirePngName("sheet-import", command.preview, false);
    // The members are filled by position, so this order must match the order in which the
    // operation declares them. The compiler would not notice the two neighbouring paths, archive
    // and sheet, or the two flags, nearest and dryRun, being swapped.
    const ImportReport report = importSheet({command.archive, command.sheet, numbers, command.nearest, command.dryRun,
                                             command.preview, command.previewScale},
                                            contextOf(io));
    io.out << (command.json ? importJson(report) : importText(report));
}

}  // namespace

void addSheetImport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "sheet-import", "Read every cell of a contact sheet back and write only the records that changed");
    // Repeats the grid from the help of sheet, because whoever edits a sheet needs to know where
    // the cells lie to keep inside them.
    command->footer(gridHelp() +
                    "\nA sheet of another size, a cell off the grid, or (without --nearest) a pixel inside a cell "
                    "that is none of the eight colours refuses the whole import with nothing written. Pixels "
                    "outside the cells are ignored, so labels may be scribbled on.");
    // Kept by the command line object because the options and the run function below refer to it
    // after this function returns.
    auto& request = line.keep<SheetImportCommand>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    command->add_option("SHEET.png", request.sheet, "The contact sheet, - for standard input")->required();
    command->add_option("--only", request.only, kRangeHelp)->type_name("RANGE");
    command->add_flag("--nearest", request.nearest, "Map every pixel to the nearest of the eight colours");
    command->add_flag("--dry-run", request.dryRun, "Report what would change and write nothing");
    command->add_flag("--json", request.json, "The report as one JSON object");
    auto* preview =
        command
            ->add_option("--preview", request.preview,
                         "Write the contact sheet the archive would have here, and leave the archive untouched")
            ->type_name("OUT.png");
    // Refused by the parser without --preview, since the scale applies to that picture only and
    // not to the sheet being read.
    addScale(*command, request.previewScale, "Every pixel of the preview as a K x K block")->needs(preview);
    line.runs(*command, [&request](const ToolIo& io) {
        sheetImportCommand(request, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
