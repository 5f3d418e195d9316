#pragma once

#include <filesystem>
#include <string>

#include "commands/batch_report.hpp"
#include "operations/export_operations.hpp"

namespace vexo {

// export ARCHIVE RANGE DEST: the one-record form (a single record to a file
// name, replaced) or a batch into a folder or a name template.
struct ExportCommand {
    std::filesystem::path archive;
    std::string records;
    std::string destination;
    int scale = 1;
    bool force = false;
};
void exportCommand(const ExportCommand& command, const ToolIo& io);

// The line, or the PNG itself for standard output.
void printExport(const ExportReport& report, const ToolIo& io);

}  // namespace vexo
