#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "operations/operation_context.hpp"
#include "pictures/picture_conversion.hpp"
#include "pictures/png_file.hpp"
#include "portrait/records/archive_history.hpp"

namespace vexo {

// One record whose picture differs from what the archive holds.
struct RecordChange {
    int record = 0;
    int pixels = 0;      // of the 64 x 80 that change
    std::string source;  // the picture it came from ("face-12.png", "sheet.png cell at (4, 108)")
};

// What an import did (or, in a dry run or preview, would do).
struct ImportReport {
    std::filesystem::path archive;
    bool dryRun = false;
    // The one-picture form: the picture as named ("standard input" for -) and
    // the records it was written into.
    std::string picture;
    std::vector<int> records;
    // Compared with the archive first (a batch, a sheet, or one picture with
    // onlyChanged): the records compared and those whose picture differs.
    bool compared = false;
    std::size_t checked = 0;
    std::vector<RecordChange> changed;
    std::size_t written = 0;   // records written into the archive
    WrittenChangeSet entries;  // the change set's entries in the history (id 0: none)
    // Written instead of the archive: the converted portrait (one picture) or
    // the contact sheet the archive would have (a batch or a sheet).
    std::filesystem::path preview;
    PictureSize previewSize;
    std::vector<FileWarning> warnings;
    // The one-picture form with a fit around a face or a tone from it: the
    // face used (found, given, or the guess a fit without one starts from).
    std::optional<ConversionFace> face;
};

// import ARCHIVE N IN.png: one picture (a file, or "-" for the context's
// input) into every record of `records`, as it is when `conversion` asks for
// nothing, else fitted and mapped into the eight colours.
struct ImportPictureOptions {
    std::filesystem::path archive;
    std::vector<int> records;  // ascending, each once
    std::string picture;
    ConversionOptions conversion;
    bool dryRun = false;  // compare, write nothing
    // Compare first and write only the records that differ, each reported
    // with its pixels (as a batch does). Otherwise every record named is
    // written as one change set, and the history says whether it changed
    // anything (`entries.unchanged`).
    bool onlyChanged = false;
    std::filesystem::path preview;  // write the converted portrait here; the archive is not read
    int previewScale = 1;           // every pixel of the preview a K x K block
};
ImportReport importPicture(const ImportPictureOptions& options, const OperationContext& context);

// import ARCHIVE FILE...: each picture into the record its name numbers
// (recordNumberInName), all read and checked before any is written; only the
// records that differ are written, as one change set.
struct ImportBatchOptions {
    std::filesystem::path archive;
    std::vector<std::string> files;
    ConversionOptions conversion;
    bool dryRun = false;
    std::filesystem::path preview;  // the contact sheet after the import; the archive is not written
    int previewScale = 1;
};
ImportReport importBatch(const ImportBatchOptions& options, const OperationContext& context);

// sheet-import ARCHIVE SHEET.png: every cell of a contact sheet (a file, or
// "-") of `records` back into its record; only those that differ are written.
struct ImportSheetOptions {
    std::filesystem::path archive;
    std::filesystem::path sheet;
    std::vector<int> records;  // the cells read, ascending
    bool nearest = false;      // map every pixel to the nearest of the eight colours
    bool dryRun = false;
    std::filesystem::path preview;
    int previewScale = 1;
};
ImportReport importSheet(const ImportSheetOptions& options, const OperationContext& context);

// The record number of a picture file: the last run of digits in its name
// without the extension ("012.png", "face-12.png"); nullopt when there is none.
std::optional<long long> recordNumberInName(const std::filesystem::path& file);

}  // namespace vexo
