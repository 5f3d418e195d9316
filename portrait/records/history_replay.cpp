// The undo replay: the change sets met oldest first, each undo taking back
// and each redo giving back as the history says; what the next undo, redo or
// finish takes; the set that takes them back; and the finish of an undo or
// redo cut short, read from the end of the history only.
// What it promises and relies on: the top of history_replay.hpp.
#include "portrait/records/history_replay.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace vexo {

// Which change sets each undo took back and each redo gave back, oldest first.
// An undo takes back the live sets (no undo, not undone) that lie between the
// oldest entry it names and itself, newest first, as many as it has entries
// (each set taken back gives it one at least); taking back a redo takes back
// what that redo gave back too. A redo gives back the sets of the undo it
// takes back. A cut-short undo takes back nothing, and a cut-short redo gives
// back nothing unless part of it reached the archive: the history never calls
// a set undone while the archive holds it.
void HistoryIndex::replayUndos() {
    std::vector<std::uint32_t> live;  // the sets neither undone nor undos, oldest first
    std::map<std::size_t, std::vector<std::uint32_t>> undid;
    std::map<std::size_t, std::vector<std::uint32_t>> revived;
    auto unlive = [&](std::uint32_t k) {
        const auto at = std::lower_bound(live.begin(), live.end(), k);
        if (at != live.end() && *at == k) live.erase(at);
    };
    for (std::size_t i = 0; i < sets_.size(); ++i) {
        ChangeSetInfo& set = sets_[i];
        if (set.kind == HistorySource::undo && set.oldestReference > 0 && !set.cutShort()) {
            std::uint32_t budget = set.found;
            while (!live.empty() && budget > 0) {
                const std::uint32_t t = live.back();
                ChangeSetInfo& target = sets_[t];
                if (target.last < set.oldestReference) break;
                live.pop_back();
                target.undoneBy = set.first;
                undid[i].push_back(t);
                if (target.applied + target.changedSince > 0) --budget;
                if (target.kind != HistorySource::redo) continue;
                for (const std::uint32_t k : revived[t]) {
                    if (sets_[k].undoneBy != 0) continue;
                    sets_[k].undoneBy = set.first;
                    undid[i].push_back(k);
                    unlive(k);
                }
            }
        } else if (set.kind == HistorySource::redo && set.oldestReference > 0 &&
                   (!set.cutShort() || (set.complete() && set.reached))) {
            const ChangeSetInfo* undo = changeSetOf(set.oldestReference);
            if (undo != nullptr && undo->isUndo() && undo->undoneBy == 0 && undo->first < set.first) {
                const auto u = static_cast<std::size_t>(undo - sets_.data());
                sets_[u].undoneBy = set.first;
                for (const std::uint32_t k : undid[u]) {
                    if (sets_[k].undoneBy != sets_[u].first) continue;
                    sets_[k].undoneBy = 0;
                    revived[i].push_back(k);
                    live.insert(std::lower_bound(live.begin(), live.end(), k), k);
                }
            }
        }
        if (!set.isUndo()) live.push_back(static_cast<std::uint32_t>(i));
    }
}

const ChangeSetInfo* HistoryIndex::toUndo() const {
    for (auto it = sets_.rbegin(); it != sets_.rend(); ++it) {
        if (it->isUndo() || it->undoneBy != 0 || it->applied + it->changedSince == 0) continue;
        return &*it;
    }
    return nullptr;
}

const ChangeSetInfo* HistoryIndex::toRedo() const {
    for (auto it = sets_.rbegin(); it != sets_.rend(); ++it) {
        if (it->kind == HistorySource::redo || it->cutShort()) continue;
        if (!it->isUndo()) return nullptr;
        if (it->undoneBy == 0) return &*it;
    }
    return nullptr;
}

const ChangeSetInfo* HistoryIndex::toFinish() const {
    if (sets_.empty()) return nullptr;
    const ChangeSetInfo& set = sets_.back();
    const bool finishable = set.cutShort() && set.complete() && set.reached && set.changedSince == 0;
    return finishable && set.last == usedSlots() ? &set : nullptr;
}

ChangeSet takeBack(const HistoryView& history, std::span<const ChangeSetInfo* const> sets, HistorySource kind) {
    ChangeSet change;
    change.kind = kind;
    if (history.file == nullptr) return change;
    for (const ChangeSetInfo* set : sets) {
        const std::size_t start = change.takenBack.size();
        history.file->forEach(
            [&](const StoredEntry& stored) {
                if (stored.check != EntryCheck::valid || history.index.state(stored.number) == EntryState::notApplied) {
                    return true;
                }
                change.takenBack.push_back({static_cast<std::uint32_t>(stored.number), stored.entry.recordNumber});
                return true;
            },
            set->first, set->last);
        std::reverse(change.takenBack.begin() + static_cast<std::ptrdiff_t>(start), change.takenBack.end());
    }
    return change;
}

namespace {

// The newest change set, read newest first from the end of the history, when
// it is an undo or redo: each of its records as it started (its oldest
// entry's "before") and as it ends (its newest entry's "after").
struct NewestSet {
    FinishedSet set;  // `last` 0: the newest set is no undo or redo
    std::uint32_t declared = 0;
    std::uint32_t found = 0;
    bool whole = true;  // no slot of it damaged
    std::vector<std::optional<PortraitRecord>> ends = std::vector<std::optional<PortraitRecord>>(kRecordCount + 1);
    std::vector<PortraitRecord> starts = std::vector<PortraitRecord>(kRecordCount + 1);

    // forEachNewestFirst's visit of one slot; false: the set is read.
    bool visit(const StoredEntry& stored, bool newest) {
        if (newest && stored.check == EntryCheck::damaged) return true;  // a torn tail
        if (stored.check != EntryCheck::valid) {
            whole = false;
            return false;
        }
        const HistoryEntry& entry = stored.entry;
        if (set.last == 0) {
            if (entry.source != HistorySource::undo && entry.source != HistorySource::redo) return false;
            set.first = entry.changeSet;
            set.last = stored.number;
            set.kind = entry.source;
            declared = entry.changeSetSize;
        } else if (entry.changeSet != set.first) {
            return false;
        }
        const auto n = static_cast<std::size_t>(entry.recordNumber);
        if (!ends[n]) ends[n] = entry.after;
        starts[n] = entry.before;
        ++found;
        return stored.number > set.first;
    }

    // The stretch of the records it writes; nullopt: one of them lies past
    // the archive's end.
    std::optional<RecordStretch> stretch(PortraitArchive& archive) const {
        std::int64_t low = kRecordCount + 1;
        std::int64_t high = 0;
        for (int n = 1; n <= kRecordCount; ++n) {
            if (!ends[static_cast<std::size_t>(n)]) continue;
            if (!archive.holdsRecord(n)) return std::nullopt;
            low = std::min<std::int64_t>(low, n);
            high = n;
        }
        return RecordStretch(low, high);
    }
};

}  // namespace

FinishedSet finishCutShort(FileServices& files, PortraitArchive& archive, const HistoryFile& file) {
    NewestSet newest;
    bool first = true;
    file.forEachNewestFirst(
        [&](const StoredEntry& stored) { return newest.visit(stored, std::exchange(first, false)); },
        kHistoryGrowthEntries);
    if (newest.set.last == 0 || !newest.whole || newest.found != newest.declared) return {};
    std::optional<RecordStretch> stretch = newest.stretch(archive);
    if (!stretch) return {};
    stretch->read(files, archive);
    FinishedSet& set = newest.set;
    bool reached = false;
    for (std::int64_t n = stretch->low; n < stretch->low + static_cast<std::int64_t>(stretch->touched.size()); ++n) {
        const std::optional<PortraitRecord>& ends = newest.ends[static_cast<std::size_t>(n)];
        if (!ends) continue;
        const auto at = stretch->record(n);
        const PortraitRecord& starts = newest.starts[static_cast<std::size_t>(n)];
        if (std::equal(at.begin(), at.end(), ends->bytes.begin())) {
            reached = reached || starts != *ends;
        } else if (std::equal(at.begin(), at.end(), starts.bytes.begin())) {
            std::copy(ends->bytes.begin(), ends->bytes.end(), at.begin());
            stretch->touched[static_cast<std::size_t>(n - stretch->low)] = true;
            set.records.push_back(n);
        } else {
            return {};  // written by another program since
        }
    }
    if (!reached || set.records.empty()) return {};
    stretch->write(files, archive);
    archive.flush();
    return std::move(set);
}

}  // namespace vexo
