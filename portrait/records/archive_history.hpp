#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portrait/records/portrait_archive.hpp"
#include "portrait/records/portrait_record.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

// The history beside an archive: NAME.history, append-only, one fixed-size
// entry for every record written (docs/HISTORY.md describes the bytes). Every
// write of records goes through writeChangeSet: one command's records are one
// change set, whose entries are appended and flushed once before any of its
// records is written, under an exclusive lock on the archive. The history is
// read as a stream of slots, so memory does not grow with its length.

inline constexpr int kHistoryFileNumber = 9;
// The format written: 2. Format 1 (the first release's) is read, and turned
// into format 2 by the first write (docs/HISTORY.md, "Formats").
inline constexpr std::uint16_t kHistoryVersion = 2;
inline constexpr std::size_t kHistoryEntryBytes = 4096;    // a slot of format 2
inline constexpr std::size_t kHistoryEntryBytesV1 = 3868;  // a slot of format 1
inline constexpr std::int64_t kHistoryGrowthEntries = 16;
inline constexpr std::size_t kSourceNameBytes = 63;

// What wrote a change set. The numbers are stored; never reuse one.
enum class HistorySource : std::uint16_t {
    editorSave = 1,
    editorCopy = 2,
    toolImport = 3,
    sheetImport = 4,
    restore = 5,
    undo = 6,
    batchImport = 7,
    patchApply = 8,
    redo = 9,
    paint = 10,  // the studio's paint panel: a whole painting of one record
};
// "editor save", "copy", "import", ...; "source N" for a number not known here.
std::string sourceName(HistorySource source);

struct HistoryEntry {
    std::int64_t timeMicros = 0;  // since 1970-01-01 00:00 UTC
    HistorySource source = HistorySource::editorSave;
    std::int32_t recordNumber = 0;
    // The entry an undo or redo takes back, or the one a restore took its bytes from; 0: none.
    std::uint32_t reference = 0;
    // The change set: the number of its first entry, and how many entries it has.
    std::uint32_t changeSet = 0;
    std::uint32_t changeSetSize = 1;
    std::string sourceName;  // where the record came from (a file, a sheet cell); may be empty
    PortraitRecord before;
    PortraitRecord after;

    bool operator==(const HistoryEntry&) const = default;
};

enum class HistoryFormat { one = 1, two = 2 };

using EncodedEntry = std::array<std::uint8_t, kHistoryEntryBytes>;
using EncodedEntryV1 = std::array<std::uint8_t, kHistoryEntryBytesV1>;
// A format-2 slot; the first slot of a format-2 history is its header.
EncodedEntry encodeEntry(const HistoryEntry& entry);
EncodedEntry encodeHeader();
// A format-1 slot (no change set, no source name), as the first release wrote it.
EncodedEntryV1 encodeEntryV1(const HistoryEntry& entry);

// free: all zero bytes, no entry. damaged: no tag, a wrong checksum, version 0,
// or a change set that does not fit its place. badRecord: whole, but naming a
// record outside 1 to 307 (never written back).
enum class EntryCheck : std::uint8_t { valid, damaged, newerVersion, badRecord, free };
// `bytes` is one slot of `format`; `number` is its entry number (for the change
// set's check; format 1: each entry is its own change set).
EntryCheck decodeEntry(HistoryFormat format, std::span<const std::uint8_t> bytes, std::int64_t number,
                       HistoryEntry& entry);

struct StoredEntry {
    std::int64_t number = 0;  // from 1, its place in the file
    EntryCheck check = EntryCheck::valid;
    HistoryEntry entry;
};

std::string historyNameOf(std::string_view archiveName);

// A history failure: a FatalError with the usual fixed message (the editor
// reports that), and a reason in words for vexo-tool's one line.
class HistoryError : public FatalError {
public:
    HistoryError(std::string message, std::string place, std::string reason = {})
        : FatalError(std::move(message), std::move(place)), reason_(std::move(reason)) {}
    explicit HistoryError(const FatalError& cause) : FatalError(cause) {}
    const std::string& reason() const { return reason_.empty() ? message() : reason_; }

private:
    std::string reason_;
};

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

// Refuses (HistoryError naming the reason) a history that is not a regular
// file (a folder, FIFO, device, a symbolic link loop), or that is the archive
// open as `archiveNumber` itself (same device and inode, however reached).
// A missing history (or a dangling link) passes. True when the history exists.
bool requireUsableHistory(FileServices& files, std::string_view archiveName, int archiveNumber);

// The history open as kHistoryFileNumber: its format and slots, read in
// blocks. An empty file or one of zero bytes is format 2 with no slots.
class HistoryFile {
public:
    explicit HistoryFile(FileServices& files);

    HistoryFormat format() const { return format_; }
    // A format-2 history whose header says a newer format (nothing in it is read).
    bool newerFormat() const { return newerFormat_; }
    std::size_t slotBytes() const;
    std::int64_t slots() const { return slots_; }           // whole entry slots
    std::int64_t partialBytes() const { return partial_; }  // past the last whole slot
    bool partialIsZero() const { return partialZero_; }
    std::int64_t fileBytes() const { return length_; }
    // Where slot `number` (from 1) starts, a byte position from 1.
    std::int64_t positionOf(std::int64_t number) const;

    // Every slot but the free ones, from entry `first` to `last` (0: the end),
    // oldest first or newest first; `visit` returns false to stop.
    void forEach(const std::function<bool(const StoredEntry&)>& visit, std::int64_t first = 1,
                 std::int64_t last = 0) const;
    void forEachNewestFirst(const std::function<bool(const StoredEntry&)>& visit, std::int64_t blockSlots = 64) const;
    StoredEntry read(std::int64_t number) const;

private:
    bool visitBlock(std::int64_t start, std::int64_t end, bool newestFirst,
                    const std::function<bool(const StoredEntry&)>& visit) const;

    FileServices& files_;
    HistoryFormat format_ = HistoryFormat::two;
    bool newerFormat_ = false;
    std::int64_t length_ = 0;
    std::int64_t slots_ = 0;
    std::int64_t partial_ = 0;
    bool partialZero_ = true;
};

// Whether the archive holds what an entry wrote, judged by what followed it:
// the `before` of the next valid entry of the same record or, for the newest,
// the record as the archive holds it now.
//   applied:     what followed is the entry's `after`;
//   notApplied:  what followed is still its `before` (and not its `after`):
//                the write never happened (a crash after the entry was flushed);
//   changedSince: neither: another program wrote the record after it.
enum class EntryState : std::uint8_t { applied, notApplied, changedSince };

// One change set as found: a run of valid entries with the same change set.
// Entry numbers as stored (32 bits); kept small, as the index holds one a set.
struct ChangeSetInfo {
    std::uint32_t first = 0;  // its first and last entry
    std::uint32_t last = 0;
    std::uint32_t declaredSize = 1;  // as its entries say; more than found: interrupted
    std::uint32_t found = 0;         // valid entries found
    std::uint32_t applied = 0;
    std::uint32_t notApplied = 0;
    std::uint32_t changedSince = 0;
    std::uint32_t oldestReference = 0;  // undo, redo: the oldest and newest entries taken back
    std::uint32_t newestReference = 0;
    std::uint32_t undoneBy = 0;  // the first entry of the undo (or redo) set that took it back; 0: none
    HistorySource kind = HistorySource::editorSave;
    // Some entry that changes its record is applied or changed since: the set
    // reached the archive, at least in part.
    bool reached = false;

    bool isUndo() const { return kind == HistorySource::undo; }
    bool complete() const { return found >= declaredSize; }
    // An undo or redo whose records did not all reach the archive (killed, or
    // its write failed, after its entries were flushed). A cut-short undo takes
    // back nothing; a cut-short redo gives back its undo's sets only when part
    // of it reached the archive. The next write finishes one that reached it in
    // part (writeChangeSet); one that never did is set aside for good.
    bool cutShort() const {
        return (kind == HistorySource::undo || kind == HistorySource::redo) && (notApplied > 0 || !complete());
    }
};

// What one pass over a history (newest first) finds: each slot's kind and each
// valid entry's state, the change sets with what undid them, the newest entry
// of each record. Memory: a byte a slot and a few words a change set.
class HistoryIndex {
public:
    // `current`: the archive's records from record 1; one it does not hold
    // counts as changed.
    HistoryIndex(const HistoryFile& file, std::span<const PortraitRecord> current);
    HistoryIndex() = default;  // no history

    std::int64_t usedSlots() const { return static_cast<std::int64_t>(slots_.size()); }
    EntryCheck check(std::int64_t number) const;
    EntryState state(std::int64_t number) const;  // of a valid entry
    std::int64_t validEntries() const { return valid_; }
    std::int64_t freeSlots() const { return free_; }  // inside the used part
    std::int64_t tornBytes() const { return torn_; }
    // The newest entry that is of a newer version; 0: none.
    std::int64_t newestIsNewer() const { return newestNewer_; }
    const std::vector<ChangeSetInfo>& changeSets() const { return sets_; }
    // The change set holding entry `number`; nullptr: none.
    const ChangeSetInfo* changeSetOf(std::int64_t number) const;
    // The newest valid entry of record n; 0: none.
    std::int64_t lastEntryOf(int recordNumber) const;

    // The change set the next undo takes back: the newest one that is no undo,
    // is not undone, and was written at least in part.
    const ChangeSetInfo* toUndo() const;
    // The change set the next redo takes back: the newest undo not taken back
    // and not cut short, when nothing but undos and redos came after it.
    const ChangeSetInfo* toRedo() const;
    // The newest change set, when it is a cut-short undo or redo that the next
    // write finishes (part of it reached the archive, nothing changed since).
    const ChangeSetInfo* toFinish() const;

private:
    void replayUndos();

    std::vector<std::uint8_t> slots_;  // per slot: EntryCheck, and for valid ones 8 + EntryState
    std::vector<ChangeSetInfo> sets_;  // oldest first
    std::array<std::int64_t, kRecordCount + 1> lastEntry_{};
    std::int64_t valid_ = 0;
    std::int64_t free_ = 0;
    std::int64_t torn_ = 0;
    std::int64_t newestNewer_ = 0;
};

// A cut-short undo or redo that a write finished before its own change: the
// records it had left unwritten, now written from its entries.
struct FinishedSet {
    std::int64_t first = 0;  // its entries; 0: none was finished
    std::int64_t last = 0;
    HistorySource kind = HistorySource::undo;
    std::vector<std::int64_t> records;  // the records written now, in record order
};

// The history and its index, as a chooser sees them under the lock.
struct HistoryView {
    const HistoryFile* file = nullptr;  // nullptr: there is no history
    const HistoryIndex& index;
    // The cut-short set this write finished before the chooser was asked;
    // nullptr: none. An undo or redo stops there (it was the one asked for).
    const FinishedSet* finished = nullptr;
    std::int64_t lastEntryOf(int recordNumber) const { return index.lastEntryOf(recordNumber); }
};

// Pixels whose colour differs between two records.
int pixelsChanged(const PortraitRecord& before, const PortraitRecord& after);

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

// The change set an undo writes for `sets` (newest first): the "before" of
// each of their written entries, newest first, each naming the entry it takes
// back (ChangeSet::takenBack). A redo of an undo set is the same with kind redo.
ChangeSet takeBack(const HistoryView& history, std::span<const ChangeSetInfo* const> sets, HistorySource kind);

// Reads a whole small history (tests, the fuzz target): every slot but the
// free ones, and the index against `current`.
struct HistoryRead {
    std::vector<StoredEntry> entries;
    std::int64_t tornBytes = 0;
    std::vector<const StoredEntry*> valid() const;
};
HistoryRead readHistory(FileServices& files, std::string_view archiveName);

}  // namespace vexo
