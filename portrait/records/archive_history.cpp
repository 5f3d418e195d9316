#include "portrait/records/archive_history.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "shell/files/crc32.hpp"

namespace vexo {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'X', 'H', 'S'};
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kSourceAt = 6;
constexpr std::size_t kTimeAt = 8;
constexpr std::size_t kRecordAt = 16;
constexpr std::size_t kReferenceAt = 20;
constexpr std::size_t kBeforeAt = 24;
constexpr std::size_t kAfterAt = kBeforeAt + kRecordBytes;
constexpr std::size_t kChecksumAt = kAfterAt + kRecordBytes;
static_assert(kChecksumAt + 4 == kHistoryEntryBytes);
constexpr auto kEntrySize = static_cast<std::int64_t>(kHistoryEntryBytes);

template <typename Value>
void put(EncodedEntry& bytes, std::size_t at, Value value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(Value); ++i, bits >>= 8) bytes[at + i] = static_cast<std::uint8_t>(bits);
}

template <typename Value>
Value get(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = sizeof(Value); i-- > 0;) bits = bits << 8 | bytes[at + i];
    return static_cast<Value>(bits);
}

std::int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs `work` on the history (file kHistoryFileNumber); its failures become
// HistoryError.
template <typename Work>
void onHistory(Work work) {
    try {
        work();
    } catch (const FatalError& error) {
        throw HistoryError(error.message(), error.place());
    }
}

// Closes the history if it is still open when a failure unwinds.
class HistoryCloser {
public:
    explicit HistoryCloser(FileServices& files) : files_(files) {}
    ~HistoryCloser() {
        try {
            files_.closeFile(kHistoryFileNumber);
        } catch (const FatalError&) {
            // Only reached while another failure is already unwinding.
        }
    }
    HistoryCloser(const HistoryCloser&) = delete;
    HistoryCloser& operator=(const HistoryCloser&) = delete;

private:
    FileServices& files_;
};

HistoryRead readOpenHistory(FileServices& files) {
    const std::int64_t length = files.archiveLength(kHistoryFileNumber);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length > 0) files.readBytesAt(kHistoryFileNumber, 1, bytes);
    return parseHistory(bytes);
}

[[noreturn]] void refuseNewerVersion(const std::string& historyName) {
    throw HistoryError(fatal::kIllegalFunctionCall, "writing " + historyName + ": written by a newer version");
}

// All bytes zero: the first is, and each equals the next (one memcmp).
bool allZero(std::span<const std::uint8_t> bytes) {
    return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// Where the next entry goes (a slot number from 0), read from the end of the
// history only: after the last slot that is not free, or over it when it is
// torn. A history whose last entry is of a newer format is not appended to.
std::int64_t nextSlot(FileServices& files, const std::string& historyName) {
    const std::int64_t slots = files.archiveLength(kHistoryFileNumber) / kEntrySize;
    std::vector<std::uint8_t> block;
    for (std::int64_t end = slots; end > 0;) {
        const std::int64_t start = std::max<std::int64_t>(0, end - kHistoryGrowthEntries);
        block.resize(static_cast<std::size_t>((end - start) * kEntrySize));
        files.readBytesAt(kHistoryFileNumber, start * kEntrySize + 1, block);
        for (std::int64_t slot = end; slot-- > start;) {
            const auto bytes = std::span<const std::uint8_t>(block).subspan(
                static_cast<std::size_t>((slot - start) * kEntrySize), kHistoryEntryBytes);
            if (allZero(bytes)) continue;
            HistoryEntry ignored;
            switch (decodeEntry(bytes, ignored)) {
                case EntryCheck::valid:
                    return slot + 1;
                case EntryCheck::badChecksum:
                    return slot;
                case EntryCheck::newerVersion:
                    refuseNewerVersion(historyName);
            }
        }
        end = start;
    }
    return 0;
}

// Writes `entry` into slot `slot`. The history first loses any bytes of an
// interrupted write beyond its last whole slot; past the end it grows by
// kHistoryGrowthEntries slots, the entry and free ones: later entries then
// overwrite bytes that exist, and their flush has no file size to record.
void putEntry(FileServices& files, std::int64_t slot, const HistoryEntry& entry) {
    const std::int64_t length = files.archiveLength(kHistoryFileNumber);
    const std::int64_t whole = length / kEntrySize;
    const EncodedEntry bytes = encodeEntry(entry);
    if (slot < whole) {
        if (length != whole * kEntrySize) files.setFileLength(kHistoryFileNumber, whole * kEntrySize);
        files.writeBytesAt(kHistoryFileNumber, slot * kEntrySize + 1, bytes);
        return;
    }
    if (length != slot * kEntrySize) files.setFileLength(kHistoryFileNumber, slot * kEntrySize);
    std::vector<std::uint8_t> grown(kHistoryEntryBytes * kHistoryGrowthEntries, 0);
    std::copy(bytes.begin(), bytes.end(), grown.begin());
    files.writeBytesAt(kHistoryFileNumber, slot * kEntrySize + 1, grown);
}

// The write-back: the lock, the entry appended and flushed, then the record.
// `wholeHistory`: `choose` looks at the history (undo, restore), so it is read.
void writeBack(FileServices& files, PortraitArchive& archive, std::string_view archiveName, bool wholeHistory,
               const ChooseChange& choose) {
    archive.lock(FileServices::Lock::exclusive);
    const std::string historyName = historyNameOf(archiveName);
    std::error_code ignored;
    const bool existed = std::filesystem::exists(files.workingDirectory() / historyName, ignored);
    const HistoryCloser closer(files);
    std::int64_t slot = 0;
    HistoryRead history;
    onHistory([&] {
        files.openArchive(historyName, kHistoryFileNumber);
        slot = nextSlot(files, historyName);
        if (wholeHistory) history = readOpenHistory(files);
    });
    if (std::any_of(history.entries.begin(), history.entries.end(),
                    [](const StoredEntry& stored) { return stored.check == EntryCheck::newerVersion; })) {
        refuseNewerVersion(historyName);
    }
    const RecordChange change = choose(history, archive);
    HistoryEntry entry;
    entry.timeMicros = nowMicros();
    entry.source = change.source;
    entry.recordNumber = static_cast<std::int32_t>(change.recordNumber);
    entry.reference = change.reference;
    entry.before = archive.readRecord(change.recordNumber);
    entry.after = change.record;
    onHistory([&] {
        putEntry(files, slot, entry);
        files.flushArchiveData(kHistoryFileNumber);
        files.closeFile(kHistoryFileNumber);
        if (!existed) files.flushFolder();
    });
    archive.writeRecord(change.recordNumber, change.record);
}

}  // namespace

std::string sourceName(HistorySource source) {
    switch (source) {
        case HistorySource::editorSave:
            return "editor save";
        case HistorySource::editorCopy:
            return "copy";
        case HistorySource::toolImport:
            return "import";
        case HistorySource::sheetImport:
            return "sheet import";
        case HistorySource::restore:
            return "restore";
        case HistorySource::undo:
            return "undo";
        case HistorySource::batchImport:
            return "batch import";
    }
    return "source " + std::to_string(static_cast<int>(source));
}

EncodedEntry encodeEntry(const HistoryEntry& entry) {
    EncodedEntry bytes{};
    std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
    put(bytes, kVersionAt, kHistoryVersion);
    put(bytes, kSourceAt, static_cast<std::uint16_t>(entry.source));
    put(bytes, kTimeAt, entry.timeMicros);
    put(bytes, kRecordAt, entry.recordNumber);
    put(bytes, kReferenceAt, entry.reference);
    std::copy(entry.before.bytes.begin(), entry.before.bytes.end(), bytes.begin() + kBeforeAt);
    std::copy(entry.after.bytes.begin(), entry.after.bytes.end(), bytes.begin() + kAfterAt);
    put(bytes, kChecksumAt, crc32Of(std::span(bytes).first(kChecksumAt)));
    return bytes;
}

EntryCheck decodeEntry(std::span<const std::uint8_t> bytes, HistoryEntry& entry) {
    const bool tagged = std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
    if (!tagged || get<std::uint32_t>(bytes, kChecksumAt) != crc32Of(bytes.first(kChecksumAt))) {
        return EntryCheck::badChecksum;
    }
    if (get<std::uint16_t>(bytes, kVersionAt) != kHistoryVersion) return EntryCheck::newerVersion;
    entry.source = static_cast<HistorySource>(get<std::uint16_t>(bytes, kSourceAt));
    entry.timeMicros = get<std::int64_t>(bytes, kTimeAt);
    entry.recordNumber = get<std::int32_t>(bytes, kRecordAt);
    entry.reference = get<std::uint32_t>(bytes, kReferenceAt);
    std::copy_n(bytes.begin() + kBeforeAt, kRecordBytes, entry.before.bytes.begin());
    std::copy_n(bytes.begin() + kAfterAt, kRecordBytes, entry.after.bytes.begin());
    return EntryCheck::valid;
}

std::vector<const StoredEntry*> HistoryRead::valid() const {
    std::vector<const StoredEntry*> found;
    for (const StoredEntry& stored : entries) {
        if (stored.check == EntryCheck::valid) found.push_back(&stored);
    }
    return found;
}

HistoryRead parseHistory(std::span<const std::uint8_t> bytes) {
    HistoryRead history;
    const std::size_t whole = bytes.size() / kHistoryEntryBytes;
    auto slot = [&](std::size_t i) { return bytes.subspan(i * kHistoryEntryBytes, kHistoryEntryBytes); };
    std::size_t used = whole;
    while (used > 0 && allZero(slot(used - 1))) --used;
    for (std::size_t i = 0; i < used; ++i) {
        StoredEntry stored;
        stored.number = static_cast<std::int64_t>(i) + 1;
        stored.check = decodeEntry(slot(i), stored.entry);
        history.entries.push_back(stored);
    }
    const auto partial = bytes.subspan(whole * kHistoryEntryBytes);
    if (!allZero(partial)) history.tornBytes = static_cast<std::int64_t>(partial.size());
    if (!history.entries.empty() && history.entries.back().check == EntryCheck::badChecksum) {
        history.entries.pop_back();
        history.tornBytes += kEntrySize;
    }
    return history;
}

std::string historyNameOf(std::string_view archiveName) { return std::string(archiveName) + ".history"; }

HistoryRead readHistory(FileServices& files, std::string_view archiveName) {
    HistoryRead history;
    const HistoryCloser closer(files);
    onHistory([&] {
        if (!files.openArchiveIfPresent(historyNameOf(archiveName), kHistoryFileNumber)) return;
        history = readOpenHistory(files);
        files.closeFile(kHistoryFileNumber);
    });
    return history;
}

std::vector<EntryState> entryStates(const HistoryRead& history, std::span<const PortraitRecord> current) {
    const auto valid = history.valid();
    std::vector<EntryState> states(valid.size());
    std::vector<std::optional<PortraitRecord>> following(kRecordCount + 1);
    for (int n = 1; n <= kRecordCount; ++n) {
        if (static_cast<std::size_t>(n) <= current.size()) following[static_cast<std::size_t>(n)] = current[n - 1];
    }
    std::vector<std::optional<PortraitRecord>> later(following);
    for (std::size_t i = valid.size(); i-- > 0;) {
        const HistoryEntry& entry = valid[i]->entry;
        const int n = entry.recordNumber;
        if (n < 1 || n > kRecordCount) {
            states[i] = EntryState::changedSince;
            continue;
        }
        const std::optional<PortraitRecord>& next = later[static_cast<std::size_t>(n)];
        if (next && *next == entry.after) {
            states[i] = EntryState::applied;
        } else if (next && *next == entry.before) {
            states[i] = EntryState::notApplied;
        } else {
            states[i] = EntryState::changedSince;
        }
        later[static_cast<std::size_t>(n)] = entry.before;
    }
    return states;
}

std::optional<std::size_t> entryToUndo(const HistoryRead& history, std::span<const EntryState> states) {
    const auto valid = history.valid();
    std::set<std::uint32_t> undone;
    for (const StoredEntry* stored : valid) {
        if (stored->entry.source == HistorySource::undo) undone.insert(stored->entry.reference);
    }
    for (std::size_t i = valid.size(); i-- > 0;) {
        const StoredEntry& stored = *valid[i];
        if (stored.entry.source == HistorySource::undo || states[i] == EntryState::notApplied) continue;
        if (!undone.contains(static_cast<std::uint32_t>(stored.number))) return i;
    }
    return std::nullopt;
}

int pixelsChanged(const PortraitRecord& before, const PortraitRecord& after) {
    int changed = 0;
    for (std::size_t group = 0; group < static_cast<std::size_t>(kGroupCount); ++group) {
        unsigned differ = 0;
        for (std::size_t plane = 0; plane < static_cast<std::size_t>(kPlanes); ++plane) {
            const std::size_t at = group * kPlanes + plane;
            differ |= static_cast<unsigned>(before.bytes[at] ^ after.bytes[at]);
        }
        changed += std::popcount(differ);
    }
    return changed;
}

void writeRecordWithHistory(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                            const RecordChange& change) {
    writeBack(files, archive, archiveName, false, [&](const HistoryRead&, PortraitArchive&) { return change; });
}

void writeRecordWithHistory(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                            const ChooseChange& choose) {
    writeBack(files, archive, archiveName, true, choose);
}

}  // namespace vexo
