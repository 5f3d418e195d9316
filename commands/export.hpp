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

// The record of the one-picture form, export ARCHIVE N OUT.png, checked as
// the command checks it: OUT.png a PNG's name (or -, where `standardOutput`),
// N one record number, not a range of several (UsageError otherwise).
int requireOneExportRecord(const std::filesystem::path& archive, const std::string& records, const std::string& picture,
                           bool standardOutput);

// The line, or the PNG itself for standard output.
void printExport(const ExportReport& report, const ToolIo& io);

}  // namespace vexo
