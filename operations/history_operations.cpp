// history, undo, redo, restore and check: the history read and replayed.
#include "operations/history_operations.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "operations/record_range.hpp"

namespace vexo {
namespace {

// The entries of the set holding entry `number`; just it when none does.
EntryRange setRange(const HistoryIndex& index, std::int64_t number) {
    // Callers pass one entry number, such as an undoneBy or a reference, and get the whole set
    // around it: entry 11 of the set 10-12 gives 10 to 12.
    const ChangeSetInfo* set = index.changeSetOf(number);
    return set == nullptr ? EntryRange{number, number} : EntryRange{set->first, set->last};
}

std::string entriesText(std::int64_t first, std::int64_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// `since` itself is left out: with 9, the first entry shown is 10. A record filter also drops
// damaged entries, whatever record number they carry; without a filter they are shown.
bool shows(const HistoryOptions& options, const StoredEntry& stored) {
    if (stored.number <= options.since) return false;
    return !options.records ||
           (stored.check == EntryCheck::valid && options.records->contains(stored.entry.recordNumber));
}

// A set's row, once its entries are gathered: what the index says of it.
void resolve(const HistoryIndex& index, HistoryRow& row, const ChangeSetInfo* set) {
    // `set` must not be null. It is copied because the report outlives the index that the pointer
    // leads into.
    row.set = *set;
    // Sets are compared by address, which works because both pointers come from the same index.
    row.toFinish = index.toFinish() == set;
    if (set->undoneBy != 0) row.undoneBy = setRange(index, set->undoneBy);
    row.oldestReference = setRange(index, set->oldestReference);
    row.newestReference = setRange(index, set->newestReference);
    // The sets are compared, not the entry numbers: references 10 and 12 differ, yet count as one
    // when both lie in the set 10-12.
    row.oneReferencedSet = index.changeSetOf(set->oldestReference) == index.changeSetOf(set->newestReference);
}

HistoryItem itemOf(const HistoryView& history, const StoredEntry& stored) {
    HistoryItem item;
    item.entry = stored.number;
    item.check = stored.check;
    item.record = stored.entry.recordNumber;
    // A damaged entry gives only its number, check and record number; the other fields keep their
    // defaults, as its contents are not to be relied on.
    if (stored.check != EntryCheck::valid) return item;
    const HistoryEntry& entry = stored.entry;
    const ChangeSetInfo* set = history.index.changeSetOf(stored.number);
    item.timeMicros = entry.timeMicros;
    item.source = entry.source;
    item.reference = entry.reference;
    item.pixels = pixelsChanged(entry.before, entry.after);
    item.state = history.index.state(stored.number);
    // An entry that belongs to no set is reported as a set of its own.
    item.changeSet = set != nullptr ? set->first : stored.number;
    item.sourceName = entry.sourceName;
    item.undoneBy = set != nullptr ? set->undoneBy : 0;
    return item;
}

// An archive of 0 bytes holds no record to put back: said so, whatever the
// history holds, before it is looked at.
void requireRecords(const std::filesystem::path& archive, PortraitArchive& open, const char* nothingDone) {
    if (open.length() > 0) return;
    throw ToolError(archive, std::string("is empty (0 bytes): an empty archive holds no records; ") + nothingDone);
}

// The sets undo takes back: the newest not undone, or every one after `to`.
std::vector<const ChangeSetInfo*> setsToUndo(const HistoryView& history, const std::optional<std::int64_t>& to,
                                             const std::string& historyName) {
    // The pointers lead into the history's index, so they may be used only while that history is
    // alive, which here means inside the callback of changeArchive.
    std::vector<const ChangeSetInfo*> sets;
    if (!to) {
        const ChangeSetInfo* set = history.index.toUndo();
        if (set == nullptr) throw ToolError(historyName, "nothing to undo");
        sets.push_back(set);
        return sets;
    }
    // Sets are taken back whole, so `to` must not split one. With a set 10-12, --to 11 is refused
    // and the message offers 12, which keeps the set, or 9, which takes it back too.
    const ChangeSetInfo* inside = history.index.changeSetOf(*to);
    if (inside != nullptr && inside->last != *to) {
        throw ToolError(historyName, "entry " + std::to_string(*to) + " is inside change set " +
                                         entriesText(inside->first, inside->last) + "; --to takes " +
                                         std::to_string(inside->last) + " or " + std::to_string(inside->first - 1));
    }
    const auto& all = history.index.changeSets();
    // The walk goes from the newest set back and ends at the first that starts at or before `to`,
    // so the result is newest first, the order the report promises.
    for (auto it = all.rbegin(); it != all.rend() && it->first > *to; ++it) {
        // Undo sets and sets already undone are passed over, as are those whose applied and
        // changedSince counts are both 0.
        if (it->isUndo() || it->undoneBy != 0 || it->applied + it->changedSince == 0) continue;
        sets.push_back(&*it);
    }
    if (sets.empty()) throw ToolError(historyName, "nothing to undo after entry " + std::to_string(*to));
    return sets;
}

// The set redo takes back: the newest undo, while nothing else was written since.
std::vector<const ChangeSetInfo*> setToRedo(const HistoryView& history, const std::string& historyName) {
    // The index alone decides what can be redone; everything after the return only chooses the
    // wording of the error.
    const ChangeSetInfo* set = history.index.toRedo();
    if (set != nullptr) return {set};
    const auto& all = history.index.changeSets();
    const bool undone = std::any_of(all.begin(), all.end(), [](const ChangeSetInfo& s) { return s.isUndo(); });
    // The newest set is to blame only if some undo exists and that set is neither an undo nor a
    // redo. `undone` also guards back(), since it is false for an empty list.
    const bool written = undone && !all.back().isUndo() && all.back().kind != HistorySource::redo;
    const bool one = !all.empty() && all.back().first == all.back().last;
    // If the newest set is 10-12, the message says that entries 10-12 were written since the last
    // undo.
    throw ToolError(historyName, written ? std::string("nothing to redo: ") + (one ? "entry " : "entries ") +
                                               entriesText(all.back().first, all.back().last) +
                                               (one ? " was" : " were") + " written since the last undo"
                                         : std::string("nothing to redo"));
}

// An undo or redo (`kind`) of the sets `choose` picks under the lock, as one
// change set; a cut-short one finished first is all it does.
template <typename Choose>
TakeBackReport takeBackWith(const std::filesystem::path& archive, const OperationContext& context, HistorySource kind,
                            const char* nothingDone, const Choose& choose) {
    TakeBackReport report;
    report.archive = archive;
    // Kept outside the callback so that its takenBack entries can still be read once changeArchive
    // has returned.
    ChangeSet change;
    report.written = changeArchive(context.lock, archive, [&](const HistoryView& history, PortraitArchive& open) {
        requireRecords(archive, open, nothingDone);
        // A set finished on the way in ends the operation: the empty change set asks for no
        // further write, and `taken` and `takenBack` stay empty.
        if (history.finished != nullptr) return ChangeSet{};
        // `choose` throws when there is nothing to take back, so `sets` holds at least one set
        // from here on.
        const std::vector<const ChangeSetInfo*> sets = choose(history);
        change = takeBack(history, sets, kind);
        // Cleared first, so that a repeated run of the callback would not list the sets twice. The
        // sets are then copied, as the pointers do not outlast the history.
        report.taken.clear();
        for (const ChangeSetInfo* set : sets) report.taken.push_back(*set);
        return change;
    });
    report.takenBack = change.takenBack;
    return report;
}

}  // namespace

// One pass over the entries fills both lists: `entries` gets an item for each entry shown, while
// `rows` gathers neighbouring entries of one set into a row. A row stays open until the set
// changes, a damaged entry comes or the pass ends, and only then does it get what the index says
// of its set.
HistoryReport readHistory(const HistoryOptions& options, const OperationContext& context) {
    HistoryReport report;
    report.archive = options.archive;
    report.filtered = options.records.has_value();
    readArchiveHistory(context.lock, options.archive, [&](const ArchiveState&, const HistoryView& history) {
        report.tornBytes = history.index.tornBytes();
        // An archive without a history file gives an empty report, not an error.
        if (history.file == nullptr) return;
        const ChangeSetInfo* current = nullptr;  // of the last row, while it gathers entries
        // This must run before another row is added, because it fills in whichever row is last.
        auto close = [&] {
            if (current != nullptr) resolve(history.index, report.rows.back(), current);
            current = nullptr;
        };
        history.file->forEach(
            [&](const StoredEntry& stored) {
                // Returning true keeps forEach going, so an entry that is filtered out does not
                // end the pass.
                if (!shows(options, stored)) return true;
                report.entries.push_back(itemOf(history, stored));
                if (stored.check != EntryCheck::valid) {
                    // A damaged entry gets a row of its own and splits the set around it: with 11
                    // damaged in 10-12, entry 10 and entry 12 end up in separate rows.
                    close();
                    HistoryRow row;
                    row.damagedEntry = stored.number;
                    row.check = stored.check;
                    row.damagedRecord = stored.entry.recordNumber;
                    report.rows.push_back(std::move(row));
                    return true;
                }
                const ChangeSetInfo* set = history.index.changeSetOf(stored.number);
                if (set != current || report.rows.empty()) {
                    close();
                    current = set;
                    report.rows.emplace_back();
                    // This is the time of the first entry shown, which under a filter need not be
                    // the first of the set.
                    report.rows.back().timeMicros = stored.entry.timeMicros;
                }
                HistoryRow& row = report.rows.back();
                row.records.push_back(stored.entry.recordNumber);
                if (!stored.entry.sourceName.empty()) row.names.push_back(stored.entry.sourceName);
                row.pixels += pixelsChanged(stored.entry.before, stored.entry.after);
                // 0 stands for no reference, so the first entry that has one sets it and later
                // ones leave it alone.
                if (row.reference == 0) row.reference = stored.entry.reference;
                return true;
            },
            1, history.index.usedSlots());
        // The last row is still open when the pass ends, and would otherwise lack its set.
        close();
    });
    return report;
}

TakeBackReport undoChange(const UndoOptions& options, const OperationContext& context) {
    const std::string historyName = historyNameOf(options.archive.string());
    // The choice is made inside the callback, so it rests on the same history that the change is
    // then built from.
    return takeBackWith(options.archive, context, HistorySource::undo, "nothing undone",
                        [&](const HistoryView& history) { return setsToUndo(history, options.to, historyName); });
}

TakeBackReport redoChange(const RedoOptions& options, const OperationContext& context) {
    const std::string historyName = historyNameOf(options.archive.string());
    // setToRedo gives one set at most, so each call redoes a single undo.
    return takeBackWith(options.archive, context, HistorySource::redo, "nothing redone",
                        [&](const HistoryView& history) { return setToRedo(history, historyName); });
}

RestoreReport restoreRecords(const RestoreOptions& options, const OperationContext& context) {
    // Indexed by the record number itself, leaving slot 0 unused. The numbers are not checked here
    // and must lie between 1 and kRecordCount.
    std::array<bool, kRecordCount + 1> wanted{};
    for (const int number : options.records) wanted[static_cast<std::size_t>(number)] = true;
    RestoreReport report;
    report.archive = options.archive;
    // Each record of the range goes back to what the first valid entry that wrote it (from entry
    // `before` on, or from the first entry with --original) found: the record as it stood before that
    // entry. Records no such entry wrote are left as they are.
    report.written =
        changeArchive(context.lock, options.archive, [&](const HistoryView& history, PortraitArchive& open) {
            requireRecords(options.archive, open, "nothing restored");
            std::array<bool, kRecordCount + 1> found{};
            // Counts the records still without an entry, so that the scan can stop at 0. This
            // relies on each number being listed once; with a duplicate it would not reach 0 and
            // the scan would run to its end.
            std::size_t left = options.records.size();
            ChangeSet set{HistorySource::restore, {}};
            report.restored.clear();
            report.already.clear();
            if (history.file != nullptr) {
                // The scan starts at entry `before`, or at 1 with --original, and runs to the last
                // used slot. For a single record without --original it covers entry `before`
                // alone, so if that entry wrote another record, nothing is found.
                history.file->forEach(
                    [&](const StoredEntry& stored) {
                        const std::int64_t record = stored.entry.recordNumber;
                        // The range test comes before the number is used as an index into the two
                        // arrays.
                        if (stored.check != EntryCheck::valid || record < 1 || record > kRecordCount) return true;
                        const auto slot = static_cast<std::size_t>(record);
                        // Entries come in ascending order and the first match wins. If entries 8
                        // and 12 wrote record 5, then `before` 6 takes what entry 8 found, and
                        // `before` 9 takes what entry 12 found.
                        if (!wanted[slot] || found[slot]) return true;
                        found[slot] = true;
                        // A record that holds it already is left as it is: no entry.
                        if (open.holdsRecord(static_cast<int>(record)) &&
                            open.readRecord(static_cast<int>(record)) == stored.entry.before) {
                            // It still counts as found, so a request whose records are all as
                            // wanted ends without an error and with an empty change set.
                            report.already.push_back({static_cast<int>(record), stored.number});
                            return --left > 0;
                        }
                        // The new entry refers to the one whose earlier picture it brings back;
                        // the number is narrowed to 32 bits for this.
                        set.records.push_back(ChangeRecord{static_cast<int>(record),
                                                           stored.entry.before,
                                                           static_cast<std::uint32_t>(stored.number),
                                                           {}});
                        report.restored.push_back({static_cast<int>(record), stored.number});
                        return --left > 0;
                    },
                    options.original ? 1 : options.before,
                    options.single && !options.original ? options.before : history.index.usedSlots());
            }
            // Finding entries for only some of the records is enough; the error is for a range
            // where none was found.
            if (set.records.empty() && report.already.empty()) {
                // The message follows the way of asking, such as "no entry 14 of record 7" for a
                // single record, or "no entry from 14 on of" followed by the records for a range.
                const std::string entries = options.original ? "no entry of "
                                            : options.single
                                                ? "no entry " + std::to_string(options.before) + " of "
                                                : "no entry from " + std::to_string(options.before) + " on of ";
                const std::string records = options.single ? "record " + std::to_string(options.records.front())
                                                           : "records " + describeRecords(options.records);
                throw ToolError(historyNameOf(options.archive.string()), entries + records);
            }
            return set;
        });
    return report;
}

// Gathers its findings under one reading of archive and history, then judges them at the end.
// Several are reported without making the result fail: torn bytes, unfinished sets, and records
// whose newest entry is in a state other than changedSince.
CheckReport checkArchive(const CheckOptions& options, const OperationContext& context) {
    CheckReport report;
    report.archive = options.archive;
    readArchiveHistory(context.lock, options.archive, [&](const ArchiveState& state, const HistoryView& history) {
        const HistoryIndex& index = history.index;
        report.length = state.length;
        report.validEntries = index.validEntries();
        report.freeSlots = index.freeSlots();
        report.tornBytes = index.tornBytes();
        if (history.file != nullptr) {
            history.file->forEach(
                [&](const StoredEntry& stored) {
                    // The count goes up for each damaged entry, but the list stops at
                    // kListedDamage: 250 damaged entries give a count of 250 and a list of 100.
                    if (stored.check != EntryCheck::valid && ++report.damagedCount <= CheckReport::kListedDamage) {
                        report.damaged.push_back(itemOf(history, stored));
                    }
                    return true;
                },
                1, index.usedSlots());
        }
        for (const ChangeSetInfo& set : index.changeSets()) {
            // The loop variable has to be a reference, because toFinish is recognized by the
            // address of the set inside the index.
            if (set.cutShort() || !set.complete()) report.unfinished.push_back({set, index.toFinish() == &set});
        }
        for (int n = 1; n <= kRecordCount; ++n) {
            const std::int64_t newest = index.lastEntryOf(n);
            // 0 means that no entry is known for the record, so there is nothing to hold it
            // against.
            if (newest == 0 || index.state(newest) == EntryState::applied) continue;
            report.notHolding.push_back({n, newest, index.state(newest)});
        }
    });
    // Widened to 64 bits before multiplying. The length must match exactly, so both a shorter and
    // a longer archive fail the check.
    constexpr std::int64_t kArchiveBytes = std::int64_t{kRecordCount} * kRecordBytes;
    report.ok = report.length == kArchiveBytes && report.damagedCount == 0 &&
                std::none_of(report.notHolding.begin(), report.notHolding.end(),
                             [](const CheckedRecord& r) { return r.state == EntryState::changedSince; });
    return report;
}

}  // namespace vexo
