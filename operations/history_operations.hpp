#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "operations/operation_context.hpp"
#include "portrait/records/archive_history.hpp"

namespace vexo {

// The operations on an archive's history (NAME.history beside it). Each reads
// or writes under the archive's lock, as the context's LockWaiting says, and
// throws ToolError on failure before anything is written.

// A change set's entries, as messages name them ("13", "10-12").
struct EntryRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// history ARCHIVE [RANGE] [--since ENTRY]: the change sets, and every entry.
struct HistoryOptions {
    std::filesystem::path archive;
    std::optional<std::set<int>> records;  // only the entries of these records; none: every entry
    std::int64_t since = 0;                // only the entries after this one
};
// A damaged entry, or the entries of one change set that the listing shows,
// with what the index says of the set.
struct HistoryRow {
    std::int64_t damagedEntry = 0;  // not 0: this row is that damaged entry
    EntryCheck check = EntryCheck::valid;
    std::int64_t damagedRecord = 0;  // the record the damaged entry names
    ChangeSetInfo set;
    std::int64_t timeMicros = 0;     // of its first entry shown
    std::vector<int> records;        // of the entries shown, in their order
    std::vector<std::string> names;  // their source names, the empty ones left out
    std::int64_t pixels = 0;         // changed by the entries shown
    std::int64_t reference = 0;      // of the first entry shown that has one
    bool toFinish = false;           // cut short; the next write finishes it
    EntryRange undoneBy;             // the set that took it back, when set.undoneBy
    EntryRange oldestReference;      // an undo's or redo's oldest and newest sets taken back
    EntryRange newestReference;
    bool oneReferencedSet = true;  // both are one set
};
// One entry as the history holds it (a damaged one: its number and check).
struct HistoryItem {
    std::int64_t entry = 0;
    EntryCheck check = EntryCheck::valid;
    std::int64_t record = 0;
    std::int64_t timeMicros = 0;
    HistorySource source = HistorySource::editorSave;
    std::int64_t reference = 0;
    std::int64_t pixels = 0;
    EntryState state = EntryState::applied;
    std::int64_t changeSet = 0;  // its set's first entry
    std::string sourceName;
    std::int64_t undoneBy = 0;
};
struct HistoryReport {
    std::filesystem::path archive;
    bool filtered = false;  // by records
    std::vector<HistoryRow> rows;
    std::vector<HistoryItem> entries;
    std::int64_t tornBytes = 0;
};
HistoryReport readHistory(const HistoryOptions& options, const OperationContext& context);

// undo and redo: what was taken back, as one new change set.
struct TakeBackReport {
    std::filesystem::path archive;
    std::vector<ChangeSetInfo> taken;  // the sets taken back, newest first
    std::vector<TakenBack> takenBack;  // their entries
    WrittenChangeSet written;          // `finished`: a cut-short set finished instead, nothing more done
};
// undo ARCHIVE [--to ENTRY]: the newest change set not undone yet, or every
// one after entry `to`.
struct UndoOptions {
    std::filesystem::path archive;
    std::optional<std::int64_t> to;
};
TakeBackReport undoChange(const UndoOptions& options, const OperationContext& context);
// redo ARCHIVE: the newest undo, while nothing else was written since.
struct RedoOptions {
    std::filesystem::path archive;
};
TakeBackReport redoChange(const RedoOptions& options, const OperationContext& context);

// restore ARCHIVE RANGE --before ENTRY | --original: each record as the first
// valid entry from `before` on (or its oldest) that wrote it found it.
struct RestoreOptions {
    std::filesystem::path archive;
    std::vector<int> records;  // ascending, each once
    bool single = false;       // one record named as a number: only entry `before` itself, messages of one
    std::int64_t before = 1;
    bool original = false;
};
struct RestoredRecord {
    int record = 0;
    std::int64_t entry = 0;  // the entry whose "before" it took
};
struct RestoreReport {
    std::filesystem::path archive;
    std::vector<RestoredRecord> restored;  // written, in the order of their entries
    std::vector<RestoredRecord> already;   // held that already: not written
    WrittenChangeSet written;
};
RestoreReport restoreRecords(const RestoreOptions& options, const OperationContext& context);

// check ARCHIVE: the archive's length, the history's integrity, and every
// record against what its newest entry wrote.
struct CheckOptions {
    std::filesystem::path archive;
};
struct CheckedSet {
    ChangeSetInfo set;
    bool toFinish = false;
};
struct CheckedRecord {
    int record = 0;
    std::int64_t entry = 0;  // its newest entry
    EntryState state = EntryState::applied;
};
struct CheckReport {
    std::filesystem::path archive;
    std::int64_t length = 0;
    std::int64_t validEntries = 0;
    std::int64_t freeSlots = 0;
    std::int64_t tornBytes = 0;
    std::vector<HistoryItem> damaged;  // the first kListedDamage damaged entries
    std::int64_t damagedCount = 0;
    std::vector<CheckedSet> unfinished;     // cut short or interrupted, oldest first
    std::vector<CheckedRecord> notHolding;  // records whose newest entry is not applied
    bool ok = true;                         // of the game's length, no damaged entry, no record changed since
    static constexpr std::int64_t kListedDamage = 100;
};
CheckReport checkArchive(const CheckOptions& options, const OperationContext& context);

}  // namespace vexo
