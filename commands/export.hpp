#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "commands/batch_report.hpp"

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

// The one-record form to a file: prints one line, throws ToolError on failure.
struct ExportRequest {
    std::filesystem::path archive;
    std::string recordNumber;
    std::filesystem::path picture;
    int scale = 1;
};
void exportPortrait(const ExportRequest& request, std::ostream& out);

// DEST of a batch export as a file name for record n: "{n}" and "{n:0W}" (W a
// digit) in a template, or NNN.png in a folder. Throws UsageError for a
// template with any other brace.
std::filesystem::path exportTarget(const std::string& destination, bool folder, int recordNumber);

}  // namespace vexo
