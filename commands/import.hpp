#pragma once

#include <filesystem>
#include <map>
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
void importCommand(const ImportCommand& command, const ToolIo& io);

// The record number of a picture file: the last run of digits in its name
// without the extension ("012.png", "face-12.png"); nullopt when there is none.
std::optional<long long> recordNumberInName(const std::filesystem::path& file);
// The pictures of a batch import by record number, from their names, all
// checked before any is read: a name without a number, a number outside 1 to
// 307, two pictures for one record or standard input refuse the whole batch
// (ToolError or UsageError naming the picture).
std::map<int, std::string> numberedPictures(const std::vector<std::string>& files);

}  // namespace vexo
