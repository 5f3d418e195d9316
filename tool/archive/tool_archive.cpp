/*
 * Opens a portrait archive by path and reads or writes its records, reporting file and history
 * failures as ToolError. Calls on an existing archive first check that the path is a regular file,
 * then open it through withArchive, which owns the file services and the open archive while a
 * callback works on them. Where particular records are needed, the length is checked between
 * opening and the callback. Writes to an existing archive go through writeRecordWithHistory; a new
 * archive is built in memory and published as one file.
 */
#include "tool/archive/tool_archive.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "portrait/records/portrait_archive.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/file_services.hpp"
#include "tool/archive/output_file.hpp"
#include "tool/archive/tool_error.hpp"

namespace vexo {
namespace {

constexpr int kArchiveFileNumber = 1;

std::filesystem::path folderOf(const std::filesystem::path& file) {
    // A bare name such as "kaodata.dat" has an empty parent path, so the current folder stands in
    // for it.
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

void requireExistingFile(const std::filesystem::path& archive) {
    std::error_code error;
    const auto status = std::filesystem::status(archive, error);
    // Only a missing name is "not found"; a path that cannot be followed
    // (no search permission, a loop, a file where a folder should be) says why.
    if (error == std::errc::no_such_file_or_directory) throw ToolError(archive, fatal::kFileNotFound);
    if (error) throw ToolError(archive, "cannot be read (" + error.message() + ")");
    // status() follows links, so a link to a regular file passes, while a folder or a device is
    // refused.
    if (status.type() != std::filesystem::file_type::regular) throw ToolError(archive, "not a regular file");
}

void requireLength(const std::filesystem::path& archive, PortraitArchive& portraits, int lastRecord) {
    if (portraits.holdsRecord(lastRecord)) return;
    // Records are numbered from 1 and lie end to end, so record 3 ends at byte 3 x kRecordBytes.
    // The product is taken in 64 bits.
    const std::int64_t end = static_cast<std::int64_t>(lastRecord) * kRecordBytes;
    throw ToolError(archive, "is " + std::to_string(portraits.length()) + " bytes long, too short to hold record " +
                                 std::to_string(lastRecord) + " (which ends at byte " + std::to_string(end) + ")");
}

// Runs `work` on the open archive of `file`; file-service failures become
// ToolError naming it.
template <typename Work>
void withArchive(const std::filesystem::path& file, FileServices::Access access, Work work) {
    try {
        FileServices files(folderOf(file));
        PortraitArchive portraits(files, kArchiveFileNumber, file.filename().string(), access);
        work(files, portraits);
        // Closing inside the try lets a FatalError raised by it become a ToolError as well. When
        // `work` throws, this line is not reached.
        portraits.close();
    } catch (const HistoryError& error) {
        // Caught ahead of FatalError so that the message names the history file, not the archive.
        throw ToolError(historyNameOf(file.string()), error.message());
    } catch (const FatalError& error) {
        throw ToolError(file, error.message());
    }
}

// Checks in a fixed order: the file exists, it opens, it holds `lastRecord`, and only then does
// `work` run. Since records lie end to end, holding `lastRecord` means holding the ones before it.
template <typename Work>
void withExistingArchive(const std::filesystem::path& archive, int lastRecord, FileServices::Access access, Work work) {
    requireExistingFile(archive);
    withArchive(archive, access, [&](FileServices& files, PortraitArchive& portraits) {
        requireLength(archive, portraits, lastRecord);
        work(files, portraits);
    });
}

}  // namespace

PortraitRecord readArchiveRecord(const std::filesystem::path& archive, int recordNumber) {
    PortraitRecord record;
    withExistingArchive(
        archive, recordNumber, FileServices::Access::readOnly,
        [&](FileServices&, PortraitArchive& portraits) { record = portraits.readRecord(recordNumber); });
    return record;
}

std::vector<PortraitRecord> readArchiveRecords(const std::filesystem::path& archive, int lastRecord) {
    std::vector<PortraitRecord> records;
    // At least record 1 is required, so with `lastRecord` 0 a file too short for one record still
    // fails, while a longer one gives an empty list.
    withExistingArchive(archive, std::max(lastRecord, 1), FileServices::Access::readOnly,
                        [&](FileServices&, PortraitArchive& portraits) {
                            for (int recordNumber = 1; recordNumber <= lastRecord; ++recordNumber) {
                                records.push_back(portraits.readRecord(recordNumber));
                            }
                        });
    return records;
}

ArchiveContents readArchiveContents(const std::filesystem::path& archive) {
    ArchiveContents contents;
    requireExistingFile(archive);
    withArchive(archive, FileServices::Access::readOnly, [&](FileServices&, PortraitArchive& portraits) {
        contents.length = portraits.length();
        // Stops at the first record the file does not hold in full. A file of two and a half
        // records gives two records, while `length` still counts the half; an empty file gives
        // none and is no error.
        for (int recordNumber = 1; recordNumber <= kRecordCount && portraits.holdsRecord(recordNumber);
             ++recordNumber) {
            contents.records.push_back(portraits.readRecord(recordNumber));
        }
    });
    return contents;
}

void writeArchiveRecords(const std::filesystem::path& archive, std::span<const RecordChange> changes,
                         HistorySource source) {
    // An empty batch returns before the archive is looked at, so even a missing file raises no
    // error here.
    if (changes.empty()) return;
    std::int64_t lastRecord = 0;
    // Checking the highest record number covers the whole batch: for changes to records 5, 9 and 7
    // the file must hold record 9 before the first write.
    for (const RecordChange& change : changes) lastRecord = std::max(lastRecord, change.recordNumber);
    std::string written;
    withExistingArchive(archive, static_cast<int>(lastRecord), FileServices::Access::readWrite,
                        [&](FileServices& files, PortraitArchive& portraits) {
                            // Each change is copied because the caller's span is const and
                            // `source` replaces whatever the change carried.
                            for (RecordChange change : changes) {
                                change.source = source;
                                try {
                                    writeRecordWithHistory(files, portraits, archive.filename().string(), change);
                                } catch (const FatalError& error) {
                                    // A batch that fails part-way says which records it did write.
                                    if (written.empty()) throw;
                                    // `written` is a list such as "5,7", so a comma means more
                                    // than one record. A failure on record 9 then ends "writing
                                    // record 9; records 5,7 were written before it".
                                    const bool one = written.find(',') == std::string::npos;
                                    std::string cause = error.message();
                                    cause += " writing record ";
                                    cause += std::to_string(change.recordNumber);
                                    cause += one ? "; record " : "; records ";
                                    cause += written;
                                    cause += one ? " was written before it" : " were written before it";
                                    throw ToolError(archive, cause);
                                }
                                if (!written.empty()) written += ',';
                                // Added only after the write has returned, so the record that
                                // fails is not listed as written.
                                written += std::to_string(change.recordNumber);
                            }
                        });
}

void writeArchiveRecord(const std::filesystem::path& archive, int recordNumber, const PortraitRecord& record,
                        HistorySource source) {
    // A batch of one: the span points at this local, which outlives the call.
    const RecordChange change{recordNumber, record, source};
    writeArchiveRecords(archive, std::span(&change, 1), source);
}

void changeArchiveRecord(const std::filesystem::path& archive, const ChooseChange& choose) {
    withExistingArchive(
        archive, 1, FileServices::Access::readWrite, [&](FileServices& files, PortraitArchive& portraits) {
            // The record number is known only once `choose` has run, so opening asks for record 1
            // alone. The chosen record is checked inside the callback, before the change is handed
            // back to be written; a throw there means no change is returned.
            writeRecordWithHistory(files, portraits, archive.filename().string(),
                                   [&](const HistoryRead& history, PortraitArchive& open) {
                                       RecordChange change = choose(history, open);
                                       requireLength(archive, open, static_cast<int>(change.recordNumber));
                                       return change;
                                   });
        });
}

ArchiveState readArchiveState(const std::filesystem::path& archive) {
    ArchiveState state;
    requireExistingFile(archive);
    withArchive(archive, FileServices::Access::readOnly, [&](FileServices& files, PortraitArchive& portraits) {
        // Taken before the length is read, so that the length, the records and the history all
        // describe the same moment.
        portraits.lock(FileServices::Lock::shared);
        state.length = portraits.length();
        // Integer division drops a partial record at the end: two and a half records count as two.
        // Bytes beyond kRecordCount records show only in `length`.
        const std::int64_t whole = std::min<std::int64_t>(state.length / kRecordBytes, kRecordCount);
        for (int recordNumber = 1; recordNumber <= whole; ++recordNumber) {
            state.records.push_back(portraits.readRecord(recordNumber));
        }
        state.history = readHistory(files, archive.filename().string());
    });
    return state;
}

void writeNewArchive(const std::filesystem::path& archive, std::span<const PortraitRecord> records) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(records.size() * kRecordBytes);
    for (const PortraitRecord& record : records) bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
    // createNew leaves the check for an existing file to the publish step, so no separate test is
    // made beforehand. An empty `records` publishes an empty file.
    writeOutputFile(archive, bytes, AtomicFile::Publish::createNew);
}

}  // namespace vexo
