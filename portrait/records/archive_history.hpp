#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "portrait/records/portrait_archive.hpp"
#include "portrait/records/portrait_record.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

// The history beside an archive: NAME.history, append-only, one fixed-size
// entry for every record written (docs/HISTORY.md describes the bytes). The
// file grows kHistoryGrowthEntries slots at a time; free slots are zero bytes.
// Every write of a record goes through writeRecordWithHistory, which appends
// and flushes the entry before the record is written, under an exclusive lock
// on the archive.

inline constexpr int kHistoryFileNumber = 9;
inline constexpr std::uint16_t kHistoryVersion = 1;
inline constexpr std::size_t kHistoryEntryBytes = 3868;
inline constexpr std::int64_t kHistoryGrowthEntries = 16;

// What wrote a record. The numbers are stored; never reuse one.
enum class HistorySource : std::uint16_t {
    editorSave = 1,
    editorCopy = 2,
    toolImport = 3,
    sheetImport = 4,
    restore = 5,
    undo = 6,
    batchImport = 7,
};
// "editor save", "copy", "import", ...; "source N" for a number not known here.
std::string sourceName(HistorySource source);

struct HistoryEntry {
    std::int64_t timeMicros = 0;  // since 1970-01-01 00:00 UTC
    HistorySource source = HistorySource::editorSave;
    std::int32_t recordNumber = 0;
    // The entry an undo undoes, or the one a restore took its bytes from; 0: none.
    std::uint32_t reference = 0;
    PortraitRecord before;
    PortraitRecord after;

    bool operator==(const HistoryEntry&) const = default;
};

using EncodedEntry = std::array<std::uint8_t, kHistoryEntryBytes>;
EncodedEntry encodeEntry(const HistoryEntry& entry);

enum class EntryCheck { valid, badChecksum, newerVersion };
// `bytes` is kHistoryEntryBytes long.
EntryCheck decodeEntry(std::span<const std::uint8_t> bytes, HistoryEntry& entry);

struct StoredEntry {
    std::int64_t number = 0;  // from 1, its place in the file
    EntryCheck check = EntryCheck::valid;
    HistoryEntry entry;
};

// A history as read: every entry up to the last slot that is not free,
// damaged ones included (check says which), but the torn tail. The torn tail
// is what an interrupted append leaves: bytes that are not zero past the last
// whole slot, and the last entry when its checksum fails. The next append
// writes over it.
struct HistoryRead {
    std::vector<StoredEntry> entries;
    std::int64_t tornBytes = 0;

    // The valid entries only.
    std::vector<const StoredEntry*> valid() const;
};

HistoryRead parseHistory(std::span<const std::uint8_t> bytes);

std::string historyNameOf(std::string_view archiveName);

// The history of the archive `archiveName` in the working folder of `files`,
// read without writing anything; a missing history is empty.
HistoryRead readHistory(FileServices& files, std::string_view archiveName);

// Whether the archive holds what an entry wrote, judged by what followed it:
// the `before` of the next valid entry of the same record or, for the newest,
// the record as the archive holds it now.
//   applied:     what followed is the entry's `after`;
//   notApplied:  what followed is still its `before` (and not its `after`):
//                the write never happened (a crash after the entry was flushed);
//   changedSince: neither: another program wrote the record after it.
enum class EntryState { applied, notApplied, changedSince };
// One state a valid entry of `history` (in the order of valid()). `current`
// holds the archive's records from record 1; a record it does not hold counts
// as changed.
std::vector<EntryState> entryStates(const HistoryRead& history, std::span<const PortraitRecord> current);

// The entry the next undo undoes: the newest valid entry that is not an undo,
// whose write happened (not notApplied), and that no undo entry names yet.
std::optional<std::size_t> entryToUndo(const HistoryRead& history, std::span<const EntryState> states);

// Pixels whose colour differs between two records.
int pixelsChanged(const PortraitRecord& before, const PortraitRecord& after);

// A history failure: a FatalError with the usual fixed messages, naming the
// history in its place.
class HistoryError : public FatalError {
public:
    using FatalError::FatalError;
};

struct RecordChange {
    std::int64_t recordNumber = 0;
    PortraitRecord record;
    HistorySource source = HistorySource::editorSave;
    std::uint32_t reference = 0;
};

// The one write-back of a record into the open archive `archive` (opened
// read-write under the name `archiveName` in the working folder of `files`):
// takes an exclusive lock on the archive (held until the archive is closed),
// appends the entry (cutting off a torn tail first) and flushes it, and only
// then writes the record as one positioned write; closing the archive flushes
// it. If the history cannot be written, the archive is not touched.
// The record must lie inside the archive (the caller checks).
void writeRecordWithHistory(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                            const RecordChange& change);
// The same, with the change chosen under the lock from the history and the
// archive as they stand (for undo and restore, which depend on both).
using ChooseChange = std::function<RecordChange(const HistoryRead&, PortraitArchive&)>;
void writeRecordWithHistory(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                            const ChooseChange& choose);

}  // namespace vexo
