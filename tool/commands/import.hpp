#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tool/commands/batch_report.hpp"
#include "tool/pictures/picture_conversion.hpp"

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

// import ARCHIVE N IN.png or import ARCHIVE FILE...
struct ImportCommand {
    std::filesystem::path archive;
    std::vector<std::string> arguments;
    ConversionOptions conversion;  // none: the pictures must be 64 x 80 in the eight colours
    bool dryRun = false;
    bool json = false;
    // When set, the result is written here as a picture and the archive is
    // not touched: the portrait of the one-record form (every pixel a
    // previewScale square), or the contact sheet the archive would have
    // after a batch.
    std::filesystem::path preview;
    int previewScale = 1;
};
void importCommand(const ImportCommand& command, const ToolIo& io);

// The record number of a picture file: the last run of digits in its name
// without the extension ("012.png", "face-12.png"); nullopt when there is none.
std::optional<long long> recordNumberInName(const std::filesystem::path& file);

// DEST of a batch export as a file name for record n: "{n}" and "{n:0W}" (W a
// digit) in a template, or NNN.png in a folder. Throws UsageError for a
// template with any other brace.
std::filesystem::path exportTarget(const std::string& destination, bool folder, int recordNumber);

struct SheetImportCommand {
    std::filesystem::path archive;
    std::filesystem::path sheet;
    std::string only = "all";
    bool nearest = false;
    bool dryRun = false;
    bool json = false;
    std::filesystem::path preview;  // the contact sheet after the import, archive untouched
};
void sheetImportCommand(const SheetImportCommand& command, const ToolIo& io);

struct SheetCommand {
    std::filesystem::path archive;
    std::string picture;
};
void sheetCommand(const SheetCommand& command, const ToolIo& io);

struct DiffCommand {
    std::filesystem::path a;
    std::filesystem::path b;
    std::string records = "all";
    std::string png;
    bool force = false;
    bool json = false;
};
// Exit status 0 when the archives are equal over the records compared and of
// one length, 1 when they differ; trouble throws.
int diffCommand(const DiffCommand& command, const ToolIo& io);

}  // namespace vexo
