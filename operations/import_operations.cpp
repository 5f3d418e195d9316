// import and sheet-import: pictures into records, only what changes written.
#include "operations/import_operations.hpp"

#include <algorithm>
#include <map>
#include <sstream>
#include <system_error>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "operations/operation_inputs.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {
namespace {

// Beyond any record number; keeps a long run of digits from overflowing.
constexpr long long kNumberCap = 1000000000;

// A record read from a picture: its number, what it came from, its pixels.
struct IncomingRecord {
    // Counts from 1: `applyIncoming` looks the record up at index recordNumber - 1, so the default
    // 0 must be replaced before the record is handed on.
    int recordNumber = 0;
    std::string source;
    PortraitRecord record;
    std::string historyName;  // where the history says it came from; empty: `source`
};

// A picture file, or standard input, as a portrait: as it is when no
// conversion is asked for, else fitted and mapped into the eight colours.
// What could not be used of the file (a damaged profile) is warned of; the
// face the conversion used goes into `face` when it is given.
PortraitRecord pictureRecord(const std::string& name, const ConversionOptions& conversion,
                             const OperationContext& context, std::vector<FileWarning>& warnings,
                             std::optional<ConversionFace>* face = nullptr) {
    // The conversion reports bare texts here. They get the picture's name and reach the context
    // only once it has returned, so a picture that throws is reported by its error alone.
    std::vector<std::string> found;
    const bool standardInput = name == kStandardStream;
    const std::filesystem::path shown = inputName(name);
    // Stands in for standard input when the context has none, so the read meets an empty stream
    // instead of a null pointer. It must live as long as the reference `inputOf` may return.
    std::istringstream none;
    const RgbImage picture = standardInput ? convertPictureBytes(readPngStream(inputOf(context, none), shown), shown,
                                                                 conversion, found, face)
                                           : convertPicture(name, conversion, found, face);
    for (std::string& warning : found) warn(context, warnings, {shown.string(), std::move(warning)});
    // Exact in both cases: a converted picture is already in the eight colours, and one taken as
    // it is must not be silently mapped.
    return recordFromImage(picture, ColourMatch::Exact, shown);
}

// The pictures of a batch import, numbered by their names, all checked
// before any is read.
std::map<int, std::string> numberedFiles(const std::vector<std::string>& files) {
    // Ordered by record number, so a batch runs in ascending order however its files were listed,
    // and a second file for one record shows up as a failed insert.
    std::map<int, std::string> byRecord;
    for (const std::string& file : files) {
        // Tested before the digits: "-" holds none, and would otherwise be refused with advice
        // about file names that does not fit it.
        if (file == kStandardStream) {
            throw UsageError("standard input (-) is read only in the one-record form: import ARCHIVE N -");
        }
        const std::optional<long long> number = recordNumberInName(file);
        if (!number) throw ToolError(file, "no record number in its name (the last run of digits, as in 012.png)");
        // The range is checked while the number is still a `long long`; the cast to `int` below
        // relies on it. A name such as 99999999999.png arrives capped and is reported as "beyond
        // 1000000000".
        if (*number < 1 || *number > kRecordCount) {
            throw ToolError(file, "names record " + (*number >= kNumberCap ? std::string("beyond ") : std::string()) +
                                      std::to_string(*number) + "; records are 1 to " + std::to_string(kRecordCount));
        }
        // A failed `emplace` keeps the earlier file, which the message then names: after 012.png,
        // face-12.png also gives 12 and is refused "as is 012.png".
        const auto [at, inserted] = byRecord.emplace(static_cast<int>(*number), file);
        if (!inserted) {
            throw ToolError(
                file, "is for record " + std::to_string(*number) + ", as is " + at->second + "; one picture a record");
        }
    }
    return byRecord;
}

// The contact sheet of `archive` with `changes` made, written to `preview`.
PictureSize writePreviewSheet(const std::filesystem::path& archive, std::span<const ChangeRecord> changes,
                              const std::filesystem::path& preview, int scale) {
    // Compares the files themselves, so another spelling of the path or a link to the archive is
    // caught too. With an error code a preview that does not exist yet gives false instead of an
    // exception.
    std::error_code error;
    if (std::filesystem::equivalent(preview, archive, error)) {
        throw ToolError(preview, "is the archive itself; the preview needs a name of its own");
    }
    // Read afresh and whole, because the sheet shows every record while `applyIncoming` asked only
    // for those up to its highest number. The changes are then laid over this copy in memory.
    std::vector<PortraitRecord> records = readArchiveRecords(archive);
    for (const ChangeRecord& change : changes)
        records[static_cast<std::size_t>(change.recordNumber - 1)] = change.record;
    const IndexedImage sheet = scaledPicture(contactSheet(records), scale);
    writeIndexedPng(preview, sheet);
    return sheet.size;
}

// Compares every incoming record with the archive's and writes only those
// that differ (none in a dry run or with a preview), all at once after every
// comparison.
void applyIncoming(const std::vector<IncomingRecord>& incoming, HistorySource writer, int previewScale,
                   const OperationContext& context, ImportReport& report) {
    // The highest number decides how much is read: for records 3 and 12 it is 12, and index 11 is
    // the last one the loop below uses.
    int lastRecord = 0;
    for (const IncomingRecord& record : incoming) lastRecord = std::max(lastRecord, record.recordNumber);
    const std::vector<PortraitRecord> current = readArchiveRecords(report.archive, lastRecord);
    std::vector<ChangeRecord> changes;
    report.compared = true;
    report.checked = incoming.size();
    for (const IncomingRecord& record : incoming) {
        // A record equal to the archive's is left out of both lists, so it is neither written nor
        // reported as changed, though it still counts in `checked`.
        const int pixels = changedPixels(current[record.recordNumber - 1], record.record);
        if (pixels == 0) continue;
        changes.push_back(
            {record.recordNumber, record.record, 0, record.historyName.empty() ? record.source : record.historyName});
        // The report keeps the full `source` even where the history was given the shorter
        // `historyName`.
        report.changed.push_back({record.recordNumber, pixels, record.source});
    }
    // A preview suppresses writing even when `dryRun` is false. The comparison above is the same
    // in all cases, so a dry run reports the very records a real run would write.
    const bool writing = !report.dryRun && report.preview.empty();
    if (writing) report.entries = writeArchiveChangeSet(context.lock, report.archive, ChangeSet{writer, changes});
    if (!report.preview.empty()) {
        // The archive was not written in this case, so the sheet has to be built from `changes`.
        report.previewSize = writePreviewSheet(report.archive, changes, report.preview, previewScale);
    }
    report.written = writing ? changes.size() : 0;
}

ImportReport reportOf(const std::filesystem::path& archive, bool dryRun, const std::filesystem::path& preview) {
    ImportReport report;
    report.archive = archive;
    report.dryRun = dryRun;
    report.preview = preview;
    return report;
}

}  // namespace

// Finds the last digit, then walks back to the start of its run. For "set2-045.png" the run covers
// positions 5 to 7 of the stem, and the value grows 0, 4, 45; the 2 before the dash is not part of
// it.
std::optional<long long> recordNumberInName(const std::filesystem::path& file) {
    // The extension is dropped first, so a digit in it, as in "face-12.jp2", is not taken for the
    // record number.
    const std::string stem = file.stem().string();
    const std::size_t last = stem.find_last_of("0123456789");
    if (last == std::string::npos) return std::nullopt;
    std::size_t first = last;
    while (first > 0 && stem[first - 1] >= '0' && stem[first - 1] <= '9') --first;
    long long value = 0;
    // Capped at every step, not at the end: the value before a step is at most 1000000000, so the
    // product stays far within `long long`, and once at the cap it remains there.
    for (std::size_t at = first; at <= last; ++at) value = std::min(kNumberCap, value * 10 + (stem[at] - '0'));
    return value;
}

// Takes one of three ways after converting the picture once: a preview of the portrait, a
// comparison that writes at most the differing records, or a plain write of every record named.
// The preview is tested first and so wins over `dryRun` and `onlyChanged`.
ImportReport importPicture(const ImportPictureOptions& options, const OperationContext& context) {
    // The preview is left empty here and set only in the preview branch. `applyIncoming` would
    // take a name in it as a request for a contact sheet.
    ImportReport report = reportOf(options.archive, options.dryRun, {});
    report.picture = inputName(options.picture);
    report.records = options.records;
    const PortraitRecord record =
        pictureRecord(options.picture, options.conversion, context, report.warnings, &report.face);
    if (!options.preview.empty()) {
        // Checked before the write, which would otherwise replace the archive with a picture. This
        // branch returns without reading or changing any record.
        requireNotTheArchive(options.preview, options.archive);
        const IndexedImage image = portraitImage(record, options.previewScale);
        writeIndexedPng(options.preview, image);
        report.preview = options.preview;
        report.previewSize = image.size;
        return report;
    }
    if (options.dryRun || options.onlyChanged) {
        std::vector<IncomingRecord> incoming;
        for (const int number : options.records) incoming.push_back({number, report.picture, record, {}});
        // The scale of 1 has no effect, as `report.preview` is empty on this path.
        applyIncoming(incoming, HistorySource::toolImport, 1, context, report);
        return report;
    }
    ChangeSet set{HistorySource::toolImport, {}};
    for (const int number : options.records) set.records.push_back({number, record, 0, report.picture});
    report.entries = writeArchiveChangeSet(context.lock, options.archive, set);
    // All or nothing: unless the whole set was unchanged, each record named counts as written,
    // even one that already held this picture.
    report.written = report.entries.unchanged ? 0 : options.records.size();
    return report;
}

// Names are checked first, then every picture is read and converted, and only then is the archive
// compared and written, so a bad last picture stops the batch before any record changes.
ImportReport importBatch(const ImportBatchOptions& options, const OperationContext& context) {
    ImportReport report = reportOf(options.archive, options.dryRun, options.preview);
    const std::map<int, std::string> files = numberedFiles(options.files);
    std::vector<IncomingRecord> incoming;
    progressOf(context, "import", 0, files.size());
    for (const auto& [number, file] : files) {
        incoming.push_back({number, file, pictureRecord(file, options.conversion, context, report.warnings), {}});
        // Reported after the push, so the size of `incoming` is the number of pictures done.
        progressOf(context, "import", incoming.size(), files.size());
    }
    applyIncoming(incoming, HistorySource::batchImport, options.previewScale, context, report);
    return report;
}

ImportReport importSheet(const ImportSheetOptions& options, const OperationContext& context) {
    ImportReport report = reportOf(options.archive, options.dryRun, options.preview);
    // Two names are kept: messages and the report use the path as given, the history only the file
    // name. For work/sheet.png they read "work/sheet.png cell at (...)" and "sheet.png cell 5".
    const std::string sheetName = inputName(options.sheet.string());
    const std::string sheetSource = options.sheet == kStandardStream ? sheetName : options.sheet.filename().string();
    std::istringstream none;
    const RgbImage sheet =
        options.sheet == kStandardStream
            ? decodePng(readPngStream(inputOf(context, none), sheetName), sheetName, ContactSheet::kSize)
            : readPng(options.sheet.string(), ContactSheet::kSize);
    const ColourMatch match = options.nearest ? ColourMatch::Nearest : ColourMatch::Exact;
    std::vector<IncomingRecord> incoming;
    // Shared by all cells, so the loop runs to its end and gathers the stray pixels of the whole
    // sheet. The refusal comes after it and before `applyIncoming`, so nothing has been written by
    // then.
    OffPalettePixels offPalette;
    for (const int number : options.records) {
        const ContactSheet::Point origin = ContactSheet::portraitOrigin(number);
        incoming.push_back({number,
                            sheetName + " cell at (" + std::to_string(origin.x) + ", " + std::to_string(origin.y) + ")",
                            sheetCellRecord(sheet, number, match, sheetName, offPalette),
                            sheetSource + " cell " + std::to_string(number)});
    }
    if (offPalette.count > 0) {
        // Every such pixel named (the first 20), so one look at the sheet mends them all.
        std::string list;
        for (const auto& pixel : offPalette.named) list += (list.empty() ? "" : "; ") + pixel;
        // The count covers all stray pixels, `named` only those listed: with 23 found and 20 named
        // the list ends in "; and 3 more".
        const std::size_t unnamed = offPalette.count - offPalette.named.size();
        if (unnamed > 0) list += "; and " + std::to_string(unnamed) + " more";
        throw ToolError(sheetName, std::to_string(offPalette.count) + (offPalette.count == 1 ? " pixel" : " pixels") +
                                       " inside the cells " + (offPalette.count == 1 ? "is" : "are") +
                                       " none of the eight portrait colours (--nearest maps them): " + list);
    }
    applyIncoming(incoming, HistorySource::sheetImport, options.previewScale, context, report);
    return report;
}

}  // namespace vexo
