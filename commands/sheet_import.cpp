// sheet-import: every cell of a contact sheet back into its record, only the
// records that changed written.
#include "commands/sheet_import.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/record_range.hpp"
#include "commands/sheet.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/png_file.hpp"
#include "pictures/portrait_image.hpp"

namespace vexo {
namespace {

RgbImage readPicture(const std::string& name, const ToolIo& io, PictureSize size) {
    if (name == kStandardStream) return decodePng(readPngStream(io.in, inputName(name)), inputName(name), size);
    return readPng(name, size);
}

ColourMatch matchOf(bool nearest) { return nearest ? ColourMatch::Nearest : ColourMatch::Exact; }

}  // namespace

void sheetImportCommand(const SheetImportCommand& command, const ToolIo& io) {
    const std::vector<int> numbers = requireRecordRange(command.only);
    if (!command.preview.empty()) requirePngName("sheet-import", command.preview, false);
    const std::string sheetName = inputName(command.sheet.string());
    const std::string sheetSource = command.sheet == kStandardStream ? sheetName : command.sheet.filename().string();
    const RgbImage sheet = readPicture(command.sheet.string(), io, ContactSheet::kSize);
    std::vector<IncomingRecord> incoming;
    OffPalettePixels offPalette;
    for (const int number : numbers) {
        const ContactSheet::Point origin = ContactSheet::portraitOrigin(number);
        incoming.push_back({number,
                            sheetName + " cell at (" + std::to_string(origin.x) + ", " + std::to_string(origin.y) + ")",
                            sheetCellRecord(sheet, number, matchOf(command.nearest), sheetName, offPalette),
                            sheetSource + " cell " + std::to_string(number)});
    }
    if (offPalette.count > 0) {
        // Every such pixel named (the first 20), so one look at the sheet mends them all.
        std::string list;
        for (const auto& pixel : offPalette.named) list += (list.empty() ? "" : "; ") + pixel;
        const std::size_t unnamed = offPalette.count - offPalette.named.size();
        if (unnamed > 0) list += "; and " + std::to_string(unnamed) + " more";
        throw ToolError(sheetName, std::to_string(offPalette.count) + (offPalette.count == 1 ? " pixel" : " pixels") +
                                       " inside the cells " + (offPalette.count == 1 ? "is" : "are") +
                                       " none of the eight portrait colours (--nearest maps them): " + list);
    }
    applyIncomingRecords(
        command.archive, incoming,
        {command.dryRun, command.json, HistorySource::sheetImport, command.preview, command.previewScale}, io);
}

void addSheetImport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "sheet-import", "Read every cell of a contact sheet back and write only the records that changed");
    command->footer(gridHelp() +
                    "\nA sheet of another size, a cell off the grid, or (without --nearest) a pixel inside a cell "
                    "that is none of the eight colours refuses the whole import with nothing written. Pixels "
                    "outside the cells are ignored, so labels may be scribbled on.");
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
    addScale(*command, request.previewScale, "Every pixel of the preview as a K x K block")->needs(preview);
    line.runs(*command, [&request](const ToolIo& io) {
        sheetImportCommand(request, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
