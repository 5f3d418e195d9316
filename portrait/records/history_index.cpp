// The index: one pass over the slots, newest first, judging each valid entry
// applied, not applied or changed since by what followed it (docs/HISTORY.md,
// "Applied or not"), and gathering the change sets; then replayUndos()
// (history_replay.cpp) marks what the undos and redos took back.
// What it promises and relies on: the top of history_index.hpp.
#include "portrait/records/history_index.hpp"

#include <algorithm>
#include <optional>

namespace vexo {
namespace {

constexpr std::uint8_t kValidBase = 8;

// The entries of one change set met so far (newest first), judged when the
// set ends: a record the set writes more than once is written once, with its
// last "after", so its entries are judged together against what followed the
// set. The newest of them whose "after" is what followed, and every older one,
// are applied, the newer ones not; none such: all are not applied when what
// followed is the oldest one's "before", else changed since.
class SetJudge {
public:
    explicit SetJudge(std::vector<std::optional<PortraitRecord>>& later)
        : later_(later),
          newestMatch_(kRecordCount + 1, -1),
          oldestBefore_(kRecordCount + 1),
          beforeMatch_(kRecordCount + 1, false) {}

    void add(std::int64_t number, const HistoryEntry& entry) {
        const auto n = static_cast<std::size_t>(entry.recordNumber);
        const std::optional<PortraitRecord>& followed = later_[n];
        const auto at = static_cast<std::int32_t>(entries_.size());
        if (!seen_[n]) touched_.push_back(static_cast<std::uint16_t>(n));
        if (newestMatch_[n] < 0 && followed && *followed == entry.after) newestMatch_[n] = at;
        seen_[n] = true;
        beforeMatch_[n] = followed && *followed == entry.before;
        oldestBefore_[n] = entry.before;
        entries_.push_back(
            {static_cast<std::uint32_t>(number), static_cast<std::uint16_t>(n), entry.before != entry.after});
    }

    // Each entry's state (`mark`), and what followed each record's entries
    // before the set: its oldest entry's "before".
    template <typename Mark>
    void finish(Mark mark) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            const std::int32_t match = newestMatch_[e.record];
            const EntryState state =
                match >= 0 ? (static_cast<std::int32_t>(i) >= match ? EntryState::applied : EntryState::notApplied)
                : beforeMatch_[e.record] ? EntryState::notApplied
                                         : EntryState::changedSince;
            mark(e.number, state, e.changes);
        }
        for (const std::uint16_t n : touched_) {
            later_[n] = oldestBefore_[n];
            newestMatch_[n] = -1;
            seen_[n] = false;
        }
        touched_.clear();
        entries_.clear();
    }

private:
    struct Entry {
        std::uint32_t number;
        std::uint16_t record;
        bool changes;  // its "before" and "after" differ
    };

    std::vector<std::optional<PortraitRecord>>& later_;
    std::vector<Entry> entries_;
    std::vector<std::uint16_t> touched_;
    std::vector<std::int32_t> newestMatch_;
    std::vector<PortraitRecord> oldestBefore_;
    std::vector<bool> beforeMatch_;
    std::vector<bool> seen_ = std::vector<bool>(kRecordCount + 1, false);
};

}  // namespace

// The pass: each slot met (newest first) into the index, each change set
// judged when the pass leaves it.
class HistoryIndex::Pass {
public:
    Pass(HistoryIndex& index, const HistoryFile& file, std::span<const PortraitRecord> current)
        : index_(index), file_(file), later_(kRecordCount + 1), judge_(later_) {
        for (int n = 1; n <= kRecordCount; ++n) {
            if (static_cast<std::size_t>(n) <= current.size()) later_[static_cast<std::size_t>(n)] = current[n - 1];
        }
    }

    bool visit(const StoredEntry& stored) {
        if (newest_) {
            newest_ = false;
            if (stored.check == EntryCheck::damaged) {
                // The torn tail of an interrupted append.
                index_.torn_ += static_cast<std::int64_t>(file_.slotBytes());
                return true;
            }
            if (stored.check == EntryCheck::newerVersion) index_.newestNewer_ = stored.number;
        }
        if (used_ == 0) used_ = stored.number;
        index_.slots_[static_cast<std::size_t>(stored.number - 1)] = static_cast<std::uint8_t>(stored.check);
        if (stored.check == EntryCheck::valid) add(stored);
        return true;
    }

    // The last set judged; the slots in use; the sets, oldest first.
    void finish() {
        judged();
        index_.slots_.resize(static_cast<std::size_t>(used_));
        std::reverse(reversed_.begin(), reversed_.end());
        index_.sets_ = std::move(reversed_);
    }

private:
    void add(const StoredEntry& stored) {
        const HistoryEntry& entry = stored.entry;
        const auto n = static_cast<std::size_t>(entry.recordNumber);
        if (index_.lastEntry_[n] == 0) index_.lastEntry_[n] = stored.number;
        ++index_.valid_;
        if (reversed_.empty() || reversed_.back().first != static_cast<std::int64_t>(entry.changeSet)) {
            judged();
            ChangeSetInfo set;
            set.first = entry.changeSet;
            set.last = static_cast<std::uint32_t>(stored.number);
            set.declaredSize = entry.changeSetSize;
            set.kind = entry.source;
            reversed_.push_back(set);
        }
        judge_.add(stored.number, entry);
        ChangeSetInfo& set = reversed_.back();
        ++set.found;
        if (entry.reference > 0 && (set.oldestReference == 0 || entry.reference < set.oldestReference)) {
            set.oldestReference = entry.reference;
        }
        set.newestReference = std::max(set.newestReference, entry.reference);
    }

    // The states of the entries of the set met last.
    void judged() {
        if (reversed_.empty()) return;
        ChangeSetInfo& set = reversed_.back();
        judge_.finish([&](std::uint32_t number, EntryState state, bool changes) {
            index_.slots_[number - 1] = static_cast<std::uint8_t>(kValidBase + static_cast<std::uint8_t>(state));
            if (state == EntryState::applied) ++set.applied;
            if (state == EntryState::notApplied) ++set.notApplied;
            if (state == EntryState::changedSince) ++set.changedSince;
            if (changes && state != EntryState::notApplied) set.reached = true;
        });
    }

    HistoryIndex& index_;
    const HistoryFile& file_;
    std::vector<std::optional<PortraitRecord>> later_;
    SetJudge judge_;
    std::vector<ChangeSetInfo> reversed_;
    bool newest_ = true;
    std::int64_t used_ = 0;
};

HistoryIndex::HistoryIndex(const HistoryFile& file, std::span<const PortraitRecord> current) {
    slots_.assign(static_cast<std::size_t>(file.slots()), static_cast<std::uint8_t>(EntryCheck::free));
    if (!file.partialIsZero()) torn_ = file.partialBytes();
    Pass pass(*this, file, current);
    file.forEachNewestFirst([&](const StoredEntry& stored) { return pass.visit(stored); });
    pass.finish();
    free_ = std::count(slots_.begin(), slots_.end(), static_cast<std::uint8_t>(EntryCheck::free));
    replayUndos();
}

EntryCheck HistoryIndex::check(std::int64_t number) const {
    if (number < 1 || number > usedSlots()) return EntryCheck::free;
    const std::uint8_t kind = slots_[static_cast<std::size_t>(number - 1)];
    return kind >= kValidBase ? EntryCheck::valid : static_cast<EntryCheck>(kind);
}

EntryState HistoryIndex::state(std::int64_t number) const {
    const std::uint8_t kind = slots_[static_cast<std::size_t>(number - 1)];
    return static_cast<EntryState>(kind - kValidBase);
}

const ChangeSetInfo* HistoryIndex::changeSetOf(std::int64_t number) const {
    const auto found = std::lower_bound(sets_.begin(), sets_.end(), number,
                                        [](const ChangeSetInfo& set, std::int64_t n) { return set.last < n; });
    if (found == sets_.end() || found->first > number) return nullptr;
    return &*found;
}

std::int64_t HistoryIndex::lastEntryOf(int recordNumber) const {
    if (recordNumber < 1 || recordNumber > kRecordCount) return 0;
    return lastEntry_[static_cast<std::size_t>(recordNumber)];
}

}  // namespace vexo
