// The write-back, step by step (docs/HISTORY.md, "The write-back"): the lock
// and the history as it stands, a cut-short undo or redo finished, the set
// chosen and checked, its entries appended in blocks and flushed once, and
// only then its records written and the archive flushed once.
// What it promises and relies on: the top of history_writer.hpp.
#include "portrait/records/history_writer.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "portrait/records/history_migration.hpp"
#include "portrait/records/history_replay.hpp"

namespace vexo {

RecordStretch::RecordStretch(std::int64_t first, std::int64_t last)
    : low(first),
      bytes(static_cast<std::size_t>(last - first + 1) * kRecordBytes),
      touched(static_cast<std::size_t>(last - first + 1), false) {}

std::span<std::uint8_t, kRecordBytes> RecordStretch::record(std::int64_t recordNumber) {
    return std::span<std::uint8_t, kRecordBytes>(
        bytes.data() + static_cast<std::size_t>(recordNumber - low) * kRecordBytes, kRecordBytes);
}

void RecordStretch::read(FileServices& files, const PortraitArchive& archive) {
    files.readBytesAt(archive.fileNumber(), recordPosition(low), bytes);
}

void RecordStretch::write(FileServices& files, const PortraitArchive& archive) const {
    std::vector<std::int64_t> written;
    const auto high = low + static_cast<std::int64_t>(touched.size()) - 1;
    for (std::int64_t first = low; first <= high;) {
        std::int64_t end = first;
        while (end <= high && touched[static_cast<std::size_t>(end - low)]) ++end;
        if (end > first) {
            try {
                files.writeBytesAt(archive.fileNumber(), recordPosition(first),
                                   std::span(bytes).subspan(static_cast<std::size_t>(first - low) * kRecordBytes,
                                                            static_cast<std::size_t>(end - first) * kRecordBytes));
            } catch (const FatalError& error) {
                if (written.empty()) throw;
                throw PartialWrite(error, written, first);
            }
            for (std::int64_t n = first; n < end; ++n) written.push_back(n);
        }
        first = std::max(end, first + 1);
    }
}

namespace {

// The entries are written in blocks of this many slots.
constexpr std::int64_t kWriteSlots = 256;
constexpr auto kSlotBytes = static_cast<std::int64_t>(kHistoryEntryBytes);

std::int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Where the next entry goes (its number), read from the end of the history
// only: after the last slot that is not free, or over it when it is torn.
// A history whose newest entry is of a newer version is not appended to.
std::int64_t nextEntry(const HistoryFile& file, const std::string& historyName) {
    std::int64_t next = 1;
    file.forEachNewestFirst(
        [&](const StoredEntry& stored) {
            if (stored.check == EntryCheck::newerVersion) refuseNewerHistory(historyName, stored.number);
            next = stored.check == EntryCheck::damaged ? stored.number : stored.number + 1;
            return false;
        },
        kHistoryGrowthEntries);
    return next;
}

// A write-back under way: the archive, locked, and its history.
struct WriteBack {
    WriteBack(FileServices& allFiles, PortraitArchive& openArchive, std::string_view archiveName)
        : files(allFiles), archive(openArchive), historyName(historyNameOf(archiveName)) {}

    FileServices& files;
    PortraitArchive& archive;
    std::string historyName;
    bool existed = false;             // the history was there before this write
    std::optional<HistoryFile> file;  // the history as it stands, open as kHistoryFileNumber

    // Opens the history (created when missing), refused when it is not a
    // regular file or is the archive.
    void openHistory() {
        files.openArchive(historyName, kHistoryFileNumber);
        requireOpenHistoryUsable(files, historyName, archive.fileNumber());
        file.emplace(files);
    }
};

// The history that exists, open; refused when its format or newest entry is
// newer, before anything is written.
void openExisting(WriteBack& back) {
    onHistory([&] {
        if (!back.existed) return;
        back.openHistory();
        if (back.file->newerFormat()) refuseNewerHistory(back.historyName, 0);
        nextEntry(*back.file, back.historyName);
    });
}

// The archive's whole records, in one read.
std::vector<PortraitRecord> wholeRecords(FileServices& files, PortraitArchive& archive) {
    const std::int64_t whole = std::min<std::int64_t>(archive.length() / kRecordBytes, kRecordCount);
    std::vector<PortraitRecord> current(static_cast<std::size_t>(whole));
    if (whole > 0) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(whole) * kRecordBytes);
        files.readBytesAt(archive.fileNumber(), recordPosition(1), bytes);
        for (std::size_t n = 0; n < current.size(); ++n) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(n * kRecordBytes), kRecordBytes,
                        current[n].bytes.begin());
        }
    }
    return current;
}

// The set `choose` picks from the history and the archive as they stand.
ChangeSet chosenSet(WriteBack& back, const FinishedSet& finished, const ChooseChangeSet& choose) {
    const std::vector<PortraitRecord> current = wholeRecords(back.files, back.archive);
    HistoryIndex index;
    onHistory([&] {
        if (back.file) index = HistoryIndex(*back.file, current);
    });
    const HistoryFile* file = back.file ? &*back.file : nullptr;
    return choose(HistoryView{file, index, finished.first != 0 ? &finished : nullptr}, back.archive);
}

// The stretch of the records `set` writes; every record number must be 1 to
// kRecordCount and inside the archive's `archiveBytes`.
RecordStretch stretchOf(const ChangeSet& set, std::int64_t archiveBytes, std::string_view archiveName) {
    std::int64_t low = kRecordCount;
    std::int64_t high = 1;
    auto requireRecord = [&](std::int64_t recordNumber) {
        if (recordNumber < 1 || recordNumber > kRecordCount ||
            recordNumber * static_cast<std::int64_t>(kRecordBytes) > archiveBytes) {
            throw FatalError(fatal::kBadRecordNumber,
                             "record " + std::to_string(recordNumber) + " of " + std::string(archiveName));
        }
        low = std::min(low, recordNumber);
        high = std::max(high, recordNumber);
    };
    for (const ChangeRecord& change : set.records) requireRecord(change.recordNumber);
    for (const TakenBack& back : set.takenBack) requireRecord(back.recordNumber);
    return RecordStretch(low, high);
}

// A write that changes no byte leaves no entry. An undo or redo is written
// all the same: its entries mark what it took back.
bool changesNothing(const ChangeSet& set, const RecordStretch& found) {
    if (set.kind == HistorySource::undo || set.kind == HistorySource::redo || !set.takenBack.empty()) return false;
    std::vector<std::uint8_t> leaves = found.bytes;
    for (const ChangeRecord& change : set.records) {
        std::copy(change.record.bytes.begin(), change.record.bytes.end(),
                  leaves.begin() + static_cast<std::ptrdiff_t>(change.recordNumber - found.low) * kRecordBytes);
    }
    return leaves == found.bytes;
}

// The history open for the entries (created when missing, turned into format
// 2 when of format 1); the number of the next entry.
std::int64_t prepareHistory(WriteBack& back) {
    std::int64_t next = 1;
    onHistory([&] {
        if (!back.file) back.openHistory();
        next = nextEntry(*back.file, back.historyName);
        if (back.file->format() == HistoryFormat::one) {
            migrateToFormatTwo(back.files, *back.file, back.historyName, next);
            back.openHistory();
        }
    });
    return next;
}

// Where the entries go: after the header of a new history (or one whose
// header was torn), else from slot `next`. An entry past the last whole slot
// grows the file by kHistoryGrowthEntries - 1 free slots besides, so that
// later entries overwrite bytes the file has and their flush has no length
// to record.
struct Placement {
    Placement(const HistoryFile& file, std::int64_t nextEntry, std::int64_t entries)
        : fresh(file.fileBytes() < kSlotBytes),
          next(fresh ? 1 : nextEntry),
          start(fresh ? 0 : file.positionOf(next) - 1),
          wholeEnd(fresh ? 0 : file.positionOf(file.slots() + 1) - 1),
          headerSlots(fresh ? 1 : 0),
          grows(start + (headerSlots + entries) * kSlotBytes > wholeEnd),
          slots(headerSlots + entries + (grows ? kHistoryGrowthEntries - 1 : 0)) {}

    bool fresh;                // a new history, or one whose header was torn
    std::int64_t next;         // the first entry's number
    std::int64_t start;        // a byte offset
    std::int64_t wholeEnd;     // the end of the last whole slot, a byte offset
    std::int64_t headerSlots;  // 1: the header is written first
    bool grows;
    std::int64_t slots;  // all that is written, from `start`
};

// The slots of a placement, written in blocks of kWriteSlots, so memory does
// not grow with the set: the first covers any torn bytes at the end, and a
// set of up to kWriteSlots entries is one write.
class SlotBlocks {
public:
    SlotBlocks(FileServices& files, const Placement& place)
        : files_(files),
          end_(place.start + place.slots * kSlotBytes),
          offset_(place.start),
          block_(static_cast<std::size_t>(std::min(place.slots, kWriteSlots) * kSlotBytes)) {}

    // The next slot of the block, of zero bytes.
    std::span<std::uint8_t, kHistoryEntryBytes> slot() {
        return std::span<std::uint8_t, kHistoryEntryBytes>(
            block_.data() + static_cast<std::size_t>(filled_) * kHistoryEntryBytes, kHistoryEntryBytes);
    }
    std::int64_t room() const { return kWriteSlots - filled_; }

    // `count` more slots in the block; a full block, or the last, is written.
    void put(std::int64_t count) {
        filled_ += count;
        if (filled_ < kWriteSlots && offset_ + filled_ * kSlotBytes < end_) return;
        onHistory([&] {
            files_.writeBytesAt(kHistoryFileNumber, offset_ + 1,
                                std::span(block_).first(static_cast<std::size_t>(filled_ * kSlotBytes)));
        });
        offset_ += filled_ * kSlotBytes;
        filled_ = 0;
        std::fill(block_.begin(), block_.end(), std::uint8_t{0});
    }

private:
    FileServices& files_;
    std::int64_t end_;
    std::int64_t offset_;  // where the block goes
    std::vector<std::uint8_t> block_;
    std::int64_t filled_ = 0;  // slots in the block
};

// Each record of `set` in its order, with the bytes it writes (its own, or
// the "before" of the entry it takes back, from `blocks`).
template <typename Visit>
void forEachChange(const ChangeSet& set, EntryBlocks* blocks, Visit visit) {
    for (const ChangeRecord& change : set.records) visit(change);
    if (set.takenBack.empty()) return;
    if (blocks == nullptr) throw FatalError(fatal::kIllegalFunctionCall, "an undo without a history");
    ChangeRecord change;
    for (const TakenBack& back : set.takenBack) {
        change.recordNumber = back.recordNumber;
        change.reference = back.entry;
        change.record = blocks->entry(back.entry, back.recordNumber).before;
        visit(change);
    }
}

// The entry of `change` into `slot`: its "before" what the stretch holds
// (for a record that comes twice, its first "after"), which then holds its
// "after".
void encodeChange(HistoryEntry& entry, const ChangeRecord& change, RecordStretch& stretch,
                  std::span<std::uint8_t, kHistoryEntryBytes> slot) {
    entry.recordNumber = static_cast<std::int32_t>(change.recordNumber);
    entry.reference = change.reference;
    entry.sourceName = change.sourceName;
    const auto before = stretch.record(change.recordNumber);
    std::copy(before.begin(), before.end(), entry.before.bytes.begin());
    entry.after = change.record;
    std::copy(change.record.bytes.begin(), change.record.bytes.end(), before.begin());
    stretch.touched[static_cast<std::size_t>(change.recordNumber - stretch.low)] = true;
    encodeEntryInto(entry, slot);
}

// The entries of `set` (and a header first, for a new history) where
// `place` puts them, the history flushed once and closed.
void appendEntries(WriteBack& back, const ChangeSet& set, RecordStretch& stretch, const Placement& place) {
    const auto size = static_cast<std::uint32_t>(set.size());
    SlotBlocks blocks(back.files, place);
    onHistory([&] {
        if (!place.fresh && !place.grows && back.file->fileBytes() != place.wholeEnd) {
            back.files.setFileLength(kHistoryFileNumber, place.wholeEnd);
        }
    });
    if (place.fresh) {
        const EncodedEntry header = encodeHeader();
        std::copy(header.begin(), header.end(), blocks.slot().begin());
        blocks.put(1);
    }
    HistoryEntry entry;
    entry.timeMicros = nowMicros();
    entry.source = set.kind;
    entry.changeSet = static_cast<std::uint32_t>(place.next);
    entry.changeSetSize = size;
    std::optional<EntryBlocks> taken;
    if (!set.takenBack.empty()) taken.emplace(*back.file);
    onHistory([&] {
        forEachChange(set, taken ? &*taken : nullptr, [&](const ChangeRecord& change) {
            encodeChange(entry, change, stretch, blocks.slot());
            blocks.put(1);
        });
        // The free slots a growing file gets past the set, in the last block.
        for (std::int64_t left = place.slots - place.headerSlots - size; left > 0;) {
            const std::int64_t now = std::min(left, blocks.room());
            left -= now;
            blocks.put(now);
        }
        back.files.flushArchiveData(kHistoryFileNumber);
        back.files.closeFile(kHistoryFileNumber);
        if (!back.existed) back.files.flushFolder();
    });
}

WrittenChangeSet writeBack(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                           const ChooseChangeSet* choose, const ChangeSet* fixed) {
    archive.lock(FileServices::Lock::exclusive);
    WriteBack back(files, archive, archiveName);
    back.existed = requireUsableHistory(files, archiveName, archive.fileNumber());
    const HistoryCloser closer(files);
    WrittenChangeSet result;
    openExisting(back);
    if (back.file) result.finished = finishCutShort(files, archive, *back.file);
    ChangeSet chosen;
    if (choose != nullptr) {
        chosen = chosenSet(back, result.finished, *choose);
        fixed = &chosen;
    }
    const ChangeSet& set = *fixed;
    if (set.empty()) return result;
    // The records as the set finds them, in one read of the stretch they lie in.
    RecordStretch stretch = stretchOf(set, archive.length(), archiveName);
    stretch.read(files, archive);
    if (changesNothing(set, stretch)) {
        result.unchanged = true;
        return result;
    }
    const std::int64_t next = prepareHistory(back);
    const Placement place(*back.file, next, static_cast<std::int64_t>(set.size()));
    appendEntries(back, set, stretch, place);
    // The records. Each once, from the stretch, which now holds what the set
    // leaves in it: each run of consecutive records in one write. A record
    // the set holds twice is written once, with what its last entry wrote,
    // so a crash leaves it as the set found it or as the set leaves it.
    stretch.write(files, archive);
    archive.flush();
    result.id = place.next;
    result.firstEntry = place.next;
    result.lastEntry = place.next + static_cast<std::int64_t>(set.size()) - 1;
    return result;
}

}  // namespace

WrittenChangeSet writeChangeSet(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                                const ChangeSet& set) {
    return writeBack(files, archive, archiveName, nullptr, &set);
}

WrittenChangeSet writeChangeSet(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                                const ChooseChangeSet& choose) {
    return writeBack(files, archive, archiveName, &choose, nullptr);
}

}  // namespace vexo
