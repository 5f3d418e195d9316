#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

// Record access to an archive file named by a path, through the file services
// and PortraitArchive. Only an existing archive long enough for the records
// asked for is opened: a missing archive is never created and a short one
// never lengthened. Every failure throws ToolError naming the archive.
PortraitRecord readArchiveRecord(const std::filesystem::path& archive, int recordNumber);
// Records 1 to lastRecord.
std::vector<PortraitRecord> readArchiveRecords(const std::filesystem::path& archive, int lastRecord = kRecordCount);

// An archive of any length: its length in bytes and the whole records it
// holds, at most kRecordCount.
struct ArchiveContents {
    std::int64_t length = 0;
    std::vector<PortraitRecord> records;
};
ArchiveContents readArchiveContents(const std::filesystem::path& archive);

// Every record write of vexo-tool goes through here. The archive is opened
// once, locked for the whole batch, and checked to hold every record named
// (nothing is written otherwise); then each record takes the one write-back
// (see writeRecordWithHistory): its history entry, saying `source` wrote it,
// appended and flushed, then its bytes written as one positioned write. A
// history that cannot be written leaves the archive as it was (ToolError
// naming the history); a failure part-way names the records written before it.
void writeArchiveRecords(const std::filesystem::path& archive, std::span<const RecordChange> changes,
                         HistorySource source);
// One record, through writeArchiveRecords.
void writeArchiveRecord(const std::filesystem::path& archive, int recordNumber, const PortraitRecord& record,
                        HistorySource source = HistorySource::toolImport);
// The same with the change chosen under the lock from the history and the
// archive as they stand (undo, restore). `choose` may throw ToolError to write
// nothing.
void changeArchiveRecord(const std::filesystem::path& archive, const ChooseChange& choose);

// An archive as it stands, with its history, read under a shared lock (no
// writer changes either meanwhile) and without writing anything.
struct ArchiveState {
    std::int64_t length = 0;
    std::vector<PortraitRecord> records;  // the whole records it holds, at most kRecordCount
    HistoryRead history;
};
ArchiveState readArchiveState(const std::filesystem::path& archive);

// A new archive of `records` as records 1, 2, ...: it appears under `archive`
// only complete and flushed to disk, and never over an existing file, even one
// created while it is written (ToolError "already exists").
void writeNewArchive(const std::filesystem::path& archive, std::span<const PortraitRecord> records);

}  // namespace vexo
