#pragma once

// What a history says, found in one pass over its slots: each valid entry
// judged against the archive, the change sets, and (history_replay.cpp)
// which of them each undo and redo took back.
//
// Promises: one pass, newest first; memory of a byte a slot and a few words a
// change set, whatever the entries hold. Relies on: HistoryFile for the
// slots, and the archive's records as they stand, given by the caller.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "portrait/records/history_reader.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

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
    class Pass;  // the one pass that builds the index
    // Which change sets each undo took back and each redo gave back (history_replay.cpp).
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

}  // namespace vexo
