// export and sheet: records as indexed PNGs, one, a batch, or all on a sheet.
#include "operations/export_operations.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "operations/operation_inputs.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {
namespace {

// Turns records of an archive into indexed PNGs: one picture, a batch of files, or one sheet of
// them all. The single picture and the sheet end in writeOrKeep, which writes the file or leaves
// the bytes in the report. The batch works out each target name first, has requireWritableTargets
// check them together, and only then reads the archive and writes through an OutputBatch. A file
// destination is put to requireNotTheArchive before the archive is read.
constexpr int kFolderNameDigits = 3;

// Zeros are added in front up to `width`, and a longer number stays whole: 7 at width 3 gives
// "007", 12 at width 1 gives "12". The max with 0 keeps a negative difference from becoming a huge
// unsigned count.
std::string padded(int number, int width) {
    std::string text = std::to_string(number);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

// Every name of a batch export checked before any is written: two names that
// reach one file collide; a name taken by anything but a regular file (a
// folder, a device, a FIFO) refuses, as does a taken one without --force; the
// folder each goes into must exist (the destination folder of the folder form
// is created later).
void requireWritableTargets(const std::vector<std::filesystem::path>& targets, bool createdFolder, bool force) {
    std::map<std::filesystem::path, std::size_t> reached;
    std::vector<std::filesystem::path> taken;
    for (std::size_t index = 0; index < targets.size(); ++index) {
        const std::filesystem::path& target = targets[index];
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
        // Two spellings of one file must meet at one key, so the resolved path is used, or the
        // normalized text where resolving fails. The value is the index of the first target there,
        // which the collision message names.
        const auto [at, fresh] = reached.emplace(error ? target.lexically_normal() : resolved, index);
        if (!fresh) {
            throw ToolError(target, "is the same file as " + targets[at->second].string() +
                                        "; two records would go into one picture; nothing written");
        }
        // For a target that does not exist yet, status sets `error`, so both type tests below let
        // it through.
        const auto status = std::filesystem::status(target, error);
        if (!error && status.type() == std::filesystem::file_type::directory) {
            throw ToolError(target, "is a folder; nothing written");
        }
        if (!error && status.type() != std::filesystem::file_type::regular) {
            throw ToolError(target, "is not a regular file; nothing written");
        }
        // A taken name is only noted here, so that the remaining targets still go through the
        // checks that --force cannot lift, and the message can count all the taken ones.
        if (nameTaken(target)) {
            taken.push_back(target);
            continue;
        }
        // A bare file name has no parent path and goes into the current folder.
        const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
        if (!createdFolder && !std::filesystem::is_directory(parent, error)) {
            throw ToolError(target,
                            "cannot be written: its folder " + parent.string() + " does not exist; nothing written");
        }
    }
    // With three names taken, the message gives the first and "(as do 2 more of the pictures)".
    if (!force && !taken.empty()) {
        throw ToolError(taken.front(),
                        "already exists" +
                            (taken.size() > 1 ? " (as do " + std::to_string(taken.size() - 1) + " more of the pictures)"
                                              : std::string()) +
                            "; nothing written (--force replaces them)");
    }
}

// The picture written to its file, or kept in the report for "-".
void writeOrKeep(const std::filesystem::path& picture, const IndexedImage& image, ExportReport& report) {
    report.size = image.size;
    if (picture == kStandardStream) {
        report.png = encodeIndexedPng(image);
    } else {
        writeIndexedPng(picture, image);
    }
}

}  // namespace

ExportReport exportPicture(const ExportPictureOptions& options, const OperationContext&) {
    ExportReport report{options.archive, false, {options.record}, options.picture.string(), {}, {}};
    if (options.picture != kStandardStream) requireNotTheArchive(options.picture, options.archive);
    writeOrKeep(options.picture, portraitImage(readArchiveRecord(options.archive, options.record), options.scale),
                report);
    return report;
}

// For record 7, a folder gives "007.png" inside it and the template "face{n:03}.png" gives
// "face007.png". A template without a placeholder gives the same name for every record, which
// requireWritableTargets refuses once there are two.
std::filesystem::path exportTarget(const std::string& destination, bool folder, int recordNumber) {
    if (folder) return std::filesystem::path(destination) / (padded(recordNumber, kFolderNameDigits) + ".png");
    std::string name;
    for (std::size_t at = 0; at < destination.size();) {
        const std::size_t brace = destination.find_first_of("{}", at);
        // Without a further brace the count runs past the end of the text, so substr copies all
        // that is left before the loop stops.
        name += destination.substr(at, brace - at);
        if (brace == std::string::npos) break;
        const std::string rest = destination.substr(brace);
        if (rest.rfind("{n}", 0) == 0) {
            name += std::to_string(recordNumber);
            at = brace + 3;
        } else if (rest.size() >= 6 && rest.rfind("{n:0", 0) == 0 && rest[4] >= '1' && rest[4] <= '9' &&
                   rest[5] == '}') {
            name += padded(recordNumber, rest[4] - '0');
            at = brace + 6;
        } else {
            // A lone closing brace ends up here too, as does {n:00}: W runs from 1 to 9, and there
            // is no way to write a literal brace.
            throw UsageError("name template \"" + destination +
                             "\": only {n} and {n:0W} (W a digit, as in {n:03}) may stand in braces");
        }
    }
    return name;
}

ExportReport exportBatch(const ExportBatchOptions& options, const OperationContext& context) {
    const std::vector<int>& numbers = options.records;
    std::vector<std::filesystem::path> targets;
    for (const int number : numbers) {
        targets.push_back(exportTarget(options.destination, options.folder, number));
        requireNotTheArchive(targets.back(), options.archive);
    }
    requireWritableTargets(targets, options.folder, options.force);
    // The numbers ascend, so the last is the highest index needed below. The list must not be
    // empty, since back() needs an element.
    const std::vector<PortraitRecord> records = readArchiveRecords(options.archive, numbers.back());
    std::error_code error;
    // The folder is made only after the names are checked and the archive is read, so a failure in
    // either leaves no new folder behind.
    if (options.folder && !std::filesystem::is_directory(options.destination, error)) {
        std::filesystem::create_directories(options.destination, error);
        if (error) throw ToolError(options.destination, "cannot create the folder (" + error.message() + ")");
    }
    const auto publish = options.force ? AtomicFile::Publish::replace : AtomicFile::Publish::createNew;
    progressOf(context, "export", 0, numbers.size());
    OutputBatch batch;
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        // Records count from 1 and the vector from 0: record 12 is at index 11.
        batch.write(targets[index], encodeIndexedPng(portraitImage(records[numbers[index] - 1], options.scale)),
                    publish);
        progressOf(context, "export", index + 1, numbers.size());
    }
    batch.finish();
    return {options.archive,
            true,
            numbers,
            options.destination,
            {kPortraitColumns * options.scale, kPortraitRows * options.scale},
            {}};
}

ExportReport writeContactSheet(const SheetOptions& options, const OperationContext&) {
    ExportReport report{options.archive, false, {}, options.picture.string(), {}, {}};
    for (int number = 1; number <= kRecordCount; ++number) report.records.push_back(number);
    if (options.picture != kStandardStream) requireNotTheArchive(options.picture, options.archive);
    // The scale is applied to the finished sheet as a whole, whereas exportPicture hands it to
    // portraitImage.
    writeOrKeep(options.picture, scaledPicture(contactSheet(readArchiveRecords(options.archive)), options.scale),
                report);
    return report;
}

}  // namespace vexo
