#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/batch_report.hpp"
#include "pictures/picture_conversion.hpp"

namespace vexo {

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
// The form (one picture or a batch) told from the arguments, run and reported.
void importCommand(const ImportCommand& command, const ToolIo& io);

}  // namespace vexo
