#pragma once

#include <filesystem>
#include <string>

#include "commands/batch_report.hpp"
#include "operations/export_operations.hpp"

namespace vexo {

struct SheetCommand {
    std::filesystem::path archive;
    std::string picture;
    int scale = 1;
};
void sheetCommand(const SheetCommand& command, const ToolIo& io);

// The grid of a contact sheet in words, for the help of sheet and sheet-import.
std::string gridHelp();

}  // namespace vexo
