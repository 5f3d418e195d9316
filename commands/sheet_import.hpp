#pragma once

#include <filesystem>
#include <string>

#include "commands/batch_report.hpp"

namespace vexo {

// sheet-import ARCHIVE SHEET.png: every cell of a contact sheet (a file, or
// - for standard input) back into its record, only the records that changed
// written.
struct SheetImportCommand {
    std::filesystem::path archive;
    std::filesystem::path sheet;
    std::string only = "all";
    bool nearest = false;
    bool dryRun = false;
    bool json = false;
    std::filesystem::path preview;  // the contact sheet after the import, archive untouched
    int previewScale = 1;
};
void sheetImportCommand(const SheetImportCommand& command, const ToolIo& io);

}  // namespace vexo
