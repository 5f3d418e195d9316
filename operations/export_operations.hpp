#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "operations/operation_context.hpp"
#include "pictures/png_file.hpp"

namespace vexo {

// What export or sheet wrote: the records, where, and each picture's size.
// A picture to "-" is not written: its PNG comes back in `png`.
struct ExportReport {
    std::filesystem::path archive;
    bool batch = false;  // a folder or a name template
    std::vector<int> records;
    std::string destination;  // the picture, the folder or the name template
    PictureSize size;         // of each picture
    std::vector<std::uint8_t> png;
};

// export ARCHIVE N OUT.png: one record as a 64 x 80 indexed PNG (every pixel
// a `scale` block), replacing OUT.png, or into `png` for "-".
struct ExportPictureOptions {
    std::filesystem::path archive;
    int record = 0;
    std::filesystem::path picture;
    int scale = 1;
};
ExportReport exportPicture(const ExportPictureOptions& options, const OperationContext& context);

// export ARCHIVE RANGE DEST: every record of the range into a folder
// (NNN.png) or a name template ({n}, {n:0W}). Every name is checked before any
// picture is written: none is replaced without `force`.
struct ExportBatchOptions {
    std::filesystem::path archive;
    std::vector<int> records;  // ascending, each once
    std::string destination;
    bool folder = false;  // DEST is a folder (created if new), else a template
    int scale = 1;
    bool force = false;
};
ExportReport exportBatch(const ExportBatchOptions& options, const OperationContext& context);

// sheet ARCHIVE OUT.png: the contact sheet of all the records, replacing
// OUT.png, or into `png` for "-".
struct SheetOptions {
    std::filesystem::path archive;
    std::filesystem::path picture;
    int scale = 1;
};
ExportReport writeContactSheet(const SheetOptions& options, const OperationContext& context);

// DEST of a batch export as a file name for record n: "{n}" and "{n:0W}" (W a
// digit) in a template, or NNN.png in a folder. Throws UsageError for a
// template with any other brace.
std::filesystem::path exportTarget(const std::string& destination, bool folder, int recordNumber);

}  // namespace vexo
