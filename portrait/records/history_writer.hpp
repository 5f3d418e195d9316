#pragma once

// The one write-back of records: a change set's entries appended to the
// history and flushed, then its records written into the archive.
//
// Promises: writeChangeSet() below. The archive is never written before the
// entries that describe the write are on disk, each record is written once,
// and a failure leaves each entry applied or not applied exactly as its
// record reached the archive. Relies on: the file services (positioned
// reads and writes, flushes, the archive's lock), the reader for the
// history as it stands, the index and replay for the set an undo or redo
// chooses and for finishing a cut-short one, the migration for format 1.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portrait/records/history_index.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "portrait/records/portrait_record.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

// A change set whose record writes failed part-way (the entries were all on
// disk): the records written before the failure, and the first of the run of
// records whose write failed.
class PartialWrite : public FatalError {
public:
    PartialWrite(const FatalError& cause, std::vector<std::int64_t> writtenRecords, std::int64_t failedRecord)
        : FatalError(cause), written(std::move(writtenRecords)), failed(failedRecord) {}
    std::vector<std::int64_t> written;
    std::int64_t failed = 0;
};

// One record of a change set.
struct ChangeRecord {
    std::int64_t recordNumber = 0;
    PortraitRecord record;
    std::uint32_t reference = 0;
    std::string sourceName;  // cut to kSourceNameBytes at a character boundary
};

// One entry an undo or redo takes back: its record is given the entry's
// "before", read from the history while the set is written, so that a set of
// any size holds 8 bytes an entry in memory.
struct TakenBack {
    std::uint32_t entry = 0;
    std::int32_t recordNumber = 0;
};

struct ChangeSet {
    ChangeSet() = default;
    ChangeSet(HistorySource setKind, std::vector<ChangeRecord> setRecords)
        : kind(setKind), records(std::move(setRecords)) {}

    HistorySource kind = HistorySource::toolImport;
    std::vector<ChangeRecord> records;  // written in this order; a record may come more than once
    std::vector<TakenBack> takenBack;   // after `records`, in this order (each names its entry)

    std::size_t size() const { return records.size() + takenBack.size(); }
    bool empty() const { return size() == 0; }
};

struct WrittenChangeSet {
    std::int64_t id = 0;  // the number of its first entry; 0: nothing written
    std::int64_t firstEntry = 0;
    std::int64_t lastEntry = 0;
    bool unchanged = false;  // the set would change no byte: no entry, no write
    FinishedSet finished;    // a cut-short undo or redo finished first
};

// The one write-back into the open archive `archive` (opened read-write under
// the name `archiveName` in the working folder of `files`): takes an exclusive
// lock on the archive (held until it is closed), refuses an unusable history
// (requireUsableHistory) or one whose newest entry or format is newer, checks
// every record number (1 to 307, inside the archive: "Bad record number"
// otherwise, nothing written), turns a format-1 history into format 2, writes
// one entry per record (its "before" the record as the set finds it) and
// flushes them once, and only then writes the records and flushes the archive
// once. If the history cannot be written, the archive is not touched; a failure
// or crash while the records are written leaves each entry applied or not
// applied exactly as its record reached the archive. Each record is written
// once, with what the set leaves in it, even one the set holds twice. An
// empty set writes nothing, and so does one that would change no byte (an
// undo or redo excepted, which marks what it took back): `unchanged` says so.
// Before its own change, every write finishes the newest change set if it is
// an undo or redo cut short after part of it reached the archive (toFinish).
WrittenChangeSet writeChangeSet(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                                const ChangeSet& set);
// The same with the set chosen under the lock from the history and the
// archive as they stand (undo, redo, restore, patch apply). `choose` may throw
// to write nothing; a missing history is not created then.
using ChooseChangeSet = std::function<ChangeSet(const HistoryView&, PortraitArchive&)>;
WrittenChangeSet writeChangeSet(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                                const ChooseChangeSet& choose);

// Records `low` on of the archive in one buffer, as read and then as a write
// leaves them; `touched` marks the ones it writes.
struct RecordStretch {
    RecordStretch(std::int64_t first, std::int64_t last);

    std::int64_t low = 1;
    std::vector<std::uint8_t> bytes;
    std::vector<bool> touched;

    std::span<std::uint8_t, kRecordBytes> record(std::int64_t recordNumber);
    // The stretch as the archive holds it, in one read.
    void read(FileServices& files, const PortraitArchive& archive);
    // The touched records, each run of consecutive ones in one positioned
    // write. A failure after a first write names the records written before
    // it (PartialWrite).
    void write(FileServices& files, const PortraitArchive& archive) const;
};

}  // namespace vexo
