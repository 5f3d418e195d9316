#include "portrait/records/archive_history.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "shell/files/atomic_file.hpp"
#include "shell/files/crc32.hpp"
#include "shell/files/sys_calls.hpp"

namespace vexo {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'X', 'H', 'S'};
constexpr std::array<std::uint8_t, 4> kHeaderMagic = {'V', 'X', 'H', 'F'};
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kSourceAt = 6;
constexpr std::size_t kTimeAt = 8;
constexpr std::size_t kRecordAt = 16;
constexpr std::size_t kReferenceAt = 20;
constexpr std::size_t kBeforeAt = 24;
constexpr std::size_t kAfterAt = kBeforeAt + kRecordBytes;
constexpr std::size_t kChecksumAtV1 = kAfterAt + kRecordBytes;
static_assert(kChecksumAtV1 + 4 == kHistoryEntryBytesV1);
constexpr std::size_t kChangeSetAt = kAfterAt + kRecordBytes;
constexpr std::size_t kChangeSetSizeAt = kChangeSetAt + 4;
constexpr std::size_t kNameLengthAt = kChangeSetSizeAt + 4;
constexpr std::size_t kNameAt = kNameLengthAt + 1;
constexpr std::size_t kChecksumAt = kHistoryEntryBytes - 4;
static_assert(kNameAt + kSourceNameBytes <= kChecksumAt);
constexpr std::int64_t kBlockSlots = 64;

template <typename Bytes, typename Value>
void put(Bytes& bytes, std::size_t at, Value value) {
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

// All bytes zero: the first is, and each equals the next (one memcmp).
bool allZero(std::span<const std::uint8_t> bytes) {
    return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// A name cut to at most kSourceNameBytes bytes, never inside a UTF-8 character.
std::string shortName(const std::string& name) {
    if (name.size() <= kSourceNameBytes) return name;
    std::size_t end = kSourceNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Runs `work` on the history (file kHistoryFileNumber); its failures become
// HistoryError.
template <typename Work>
void onHistory(Work work) {
    try {
        work();
    } catch (const HistoryError&) {
        throw;
    } catch (const FatalError& error) {
        throw HistoryError(error);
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

[[noreturn]] void refuse(const std::string& historyName, const char* message, const std::string& reason) {
    throw HistoryError(message, historyName + ": " + reason, reason);
}

[[noreturn]] void refuseNewer(const std::string& historyName, std::int64_t entry) {
    refuse(historyName, fatal::kIllegalFunctionCall,
           entry > 0 ? "entry " + std::to_string(entry) + " is written by a newer version; not written to"
                     : "written by a newer version (its format is newer); not written to");
}

std::string kindOf(sys::FileKind kind) {
    using sys::FileKind;
    if (kind == FileKind::directory) return "is a folder";
    if (kind == FileKind::fifo) return "is a FIFO, not a regular file";
    if (kind == FileKind::device) return "is a device, not a regular file";
    if (kind == FileKind::socket) return "is a socket, not a regular file";
    return "is not a regular file";
}

// The open history is a regular file and not the archive.
void requireOpenHistoryUsable(FileServices& files, const std::string& historyName, int archiveNumber) {
    const FileServices::Identity history = files.identityOf(kHistoryFileNumber);
    if (!history.regular) refuse(historyName, fatal::kIllegalFunctionCall, "is not a regular file");
    if (history == files.identityOf(archiveNumber)) {
        refuse(historyName, fatal::kIllegalFunctionCall, "is the archive itself (the same file); not used as history");
    }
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
        case HistorySource::patchApply:
            return "patch apply";
        case HistorySource::redo:
            return "redo";
    }
    return "source " + std::to_string(static_cast<int>(source));
}

namespace {

// An entry encoded into a slot of zero bytes.
void encodeEntryInto(const HistoryEntry& entry, std::span<std::uint8_t, kHistoryEntryBytes> bytes) {
    std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
    put(bytes, kVersionAt, kHistoryVersion);
    put(bytes, kSourceAt, static_cast<std::uint16_t>(entry.source));
    put(bytes, kTimeAt, entry.timeMicros);
    put(bytes, kRecordAt, entry.recordNumber);
    put(bytes, kReferenceAt, entry.reference);
    std::copy(entry.before.bytes.begin(), entry.before.bytes.end(), bytes.begin() + kBeforeAt);
    std::copy(entry.after.bytes.begin(), entry.after.bytes.end(), bytes.begin() + kAfterAt);
    put(bytes, kChangeSetAt, entry.changeSet);
    put(bytes, kChangeSetSizeAt, entry.changeSetSize);
    const std::string name = shortName(entry.sourceName);
    bytes[kNameLengthAt] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), bytes.begin() + kNameAt);
    put(bytes, kChecksumAt, crc32Of(std::span<const std::uint8_t>(bytes).first(kChecksumAt)));
}

}  // namespace

EncodedEntry encodeEntry(const HistoryEntry& entry) {
    EncodedEntry bytes{};
    encodeEntryInto(entry, bytes);
    return bytes;
}

EncodedEntry encodeHeader() {
    EncodedEntry bytes{};
    std::copy(kHeaderMagic.begin(), kHeaderMagic.end(), bytes.begin());
    put(bytes, kVersionAt, kHistoryVersion);
    put(bytes, kChecksumAt, crc32Of(std::span(bytes).first(kChecksumAt)));
    return bytes;
}

EncodedEntryV1 encodeEntryV1(const HistoryEntry& entry) {
    EncodedEntryV1 bytes{};
    std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
    put(bytes, kVersionAt, std::uint16_t{1});
    put(bytes, kSourceAt, static_cast<std::uint16_t>(entry.source));
    put(bytes, kTimeAt, entry.timeMicros);
    put(bytes, kRecordAt, entry.recordNumber);
    put(bytes, kReferenceAt, entry.reference);
    std::copy(entry.before.bytes.begin(), entry.before.bytes.end(), bytes.begin() + kBeforeAt);
    std::copy(entry.after.bytes.begin(), entry.after.bytes.end(), bytes.begin() + kAfterAt);
    put(bytes, kChecksumAtV1, crc32Of(std::span(bytes).first(kChecksumAtV1)));
    return bytes;
}

EntryCheck decodeEntry(HistoryFormat format, std::span<const std::uint8_t> bytes, std::int64_t number,
                       HistoryEntry& entry) {
    if (allZero(bytes)) return EntryCheck::free;
    const std::size_t checksumAt = format == HistoryFormat::one ? kChecksumAtV1 : kChecksumAt;
    const bool tagged = std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
    if (!tagged || get<std::uint32_t>(bytes, checksumAt) != crc32Of(bytes.first(checksumAt))) {
        return EntryCheck::damaged;
    }
    const auto version = get<std::uint16_t>(bytes, kVersionAt);
    if (version == 0 || version < static_cast<std::uint16_t>(format)) return EntryCheck::damaged;
    if (version > static_cast<std::uint16_t>(format)) return EntryCheck::newerVersion;
    entry.source = static_cast<HistorySource>(get<std::uint16_t>(bytes, kSourceAt));
    entry.timeMicros = get<std::int64_t>(bytes, kTimeAt);
    entry.recordNumber = get<std::int32_t>(bytes, kRecordAt);
    entry.reference = get<std::uint32_t>(bytes, kReferenceAt);
    std::copy_n(bytes.begin() + kBeforeAt, kRecordBytes, entry.before.bytes.begin());
    std::copy_n(bytes.begin() + kAfterAt, kRecordBytes, entry.after.bytes.begin());
    if (format == HistoryFormat::one) {
        entry.changeSet = static_cast<std::uint32_t>(number);
        entry.changeSetSize = 1;
        entry.sourceName.clear();
    } else {
        entry.changeSet = get<std::uint32_t>(bytes, kChangeSetAt);
        entry.changeSetSize = get<std::uint32_t>(bytes, kChangeSetSizeAt);
        const std::size_t length = bytes[kNameLengthAt];
        // A change set begins at or before its entry and holds it.
        if (length > kSourceNameBytes || entry.changeSet == 0 || entry.changeSet > number || entry.changeSetSize == 0 ||
            number - entry.changeSet >= entry.changeSetSize) {
            return EntryCheck::damaged;
        }
        entry.sourceName.assign(bytes.begin() + kNameAt, bytes.begin() + kNameAt + static_cast<std::ptrdiff_t>(length));
    }
    if (entry.recordNumber < 1 || entry.recordNumber > kRecordCount) return EntryCheck::badRecord;
    return EntryCheck::valid;
}

std::string historyNameOf(std::string_view archiveName) { return std::string(archiveName) + ".history"; }

bool requireUsableHistory(FileServices& files, std::string_view archiveName, int archiveNumber) {
    const std::string name = historyNameOf(archiveName);
    const std::filesystem::path path = files.workingDirectory() / name;
    sys::FileKind kind = sys::FileKind::other;
    sys::FileIdentity history;
    const int error = sys::kindOf(path, true, kind, &history);
    if (error == ELOOP) refuse(name, fatal::kIllegalFunctionCall, "is a symbolic link loop");
    // Missing, or a dangling link (created where it points, as any file): an empty history.
    if (error != 0) return false;
    if (kind != sys::FileKind::regular) {
        refuse(name, kind == sys::FileKind::directory ? fatal::kPermissionDenied : fatal::kIllegalFunctionCall,
               kindOf(kind));
    }
    const FileServices::Identity archive = files.identityOf(archiveNumber);
    if (archive.device == history.device && archive.inode == history.inode) {
        refuse(name, fatal::kIllegalFunctionCall, "is the archive itself (the same file); not used as history");
    }
    return true;
}

// ---- reading

HistoryFile::HistoryFile(FileServices& files) : files_(files) {
    length_ = files_.archiveLength(kHistoryFileNumber);
    // The first slot, the header of format 2, in one read (past the end: zero).
    EncodedEntry header{};
    if (length_ > 0) files_.readBytesAt(kHistoryFileNumber, 1, header);
    const bool tagged = length_ >= 4 && std::equal(kHeaderMagic.begin(), kHeaderMagic.end(), header.begin());
    const auto size = static_cast<std::int64_t>(kHistoryEntryBytes);
    if (length_ == 0 || tagged) {
        format_ = HistoryFormat::two;
        if (length_ < size) {
            partial_ = length_;
            partialZero_ = length_ == 0;
            return;
        }
        const auto version = get<std::uint16_t>(header, kVersionAt);
        newerFormat_ = get<std::uint32_t>(header, kChecksumAt) == crc32Of(std::span(header).first(kChecksumAt)) &&
                       version > kHistoryVersion;
        slots_ = length_ / size - 1;
        partial_ = length_ % size;
    } else {
        format_ = HistoryFormat::one;
        const auto v1 = static_cast<std::int64_t>(kHistoryEntryBytesV1);
        slots_ = length_ / v1;
        partial_ = length_ % v1;
    }
    if (partial_ > 0) {
        std::vector<std::uint8_t> rest(static_cast<std::size_t>(partial_));
        files_.readBytesAt(kHistoryFileNumber, length_ - partial_ + 1, rest);
        partialZero_ = allZero(rest);
    }
}

std::size_t HistoryFile::slotBytes() const {
    return format_ == HistoryFormat::one ? kHistoryEntryBytesV1 : kHistoryEntryBytes;
}

std::int64_t HistoryFile::positionOf(std::int64_t number) const {
    const auto size = static_cast<std::int64_t>(slotBytes());
    return (format_ == HistoryFormat::one ? number - 1 : number) * size + 1;
}

bool HistoryFile::visitBlock(std::int64_t start, std::int64_t end, bool newestFirst,
                             const std::function<bool(const StoredEntry&)>& visit) const {
    // Slots start to end - 1 (numbers from 1) in one read.
    const std::size_t size = slotBytes();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(end - start) * size);
    files_.readBytesAt(kHistoryFileNumber, positionOf(start), block);
    StoredEntry stored;
    auto one = [&](std::int64_t number) {
        stored.number = number;
        const auto bytes =
            std::span<const std::uint8_t>(block).subspan(static_cast<std::size_t>(number - start) * size, size);
        stored.check = decodeEntry(format_, bytes, number, stored.entry);
        return stored.check == EntryCheck::free || visit(stored);
    };
    if (newestFirst) {
        for (std::int64_t number = end; number-- > start;) {
            if (!one(number)) return false;
        }
    } else {
        for (std::int64_t number = start; number < end; ++number) {
            if (!one(number)) return false;
        }
    }
    return true;
}

void HistoryFile::forEach(const std::function<bool(const StoredEntry&)>& visit, std::int64_t first,
                          std::int64_t last) const {
    if (newerFormat_) return;
    const std::int64_t end = (last <= 0 || last > slots_ ? slots_ : last) + 1;
    for (std::int64_t start = std::max<std::int64_t>(first, 1); start < end; start += kBlockSlots) {
        if (!visitBlock(start, std::min(end, start + kBlockSlots), false, visit)) return;
    }
}

void HistoryFile::forEachNewestFirst(const std::function<bool(const StoredEntry&)>& visit,
                                     std::int64_t blockSlots) const {
    if (newerFormat_) return;
    for (std::int64_t end = slots_ + 1; end > 1;) {
        const std::int64_t start = std::max<std::int64_t>(1, end - blockSlots);
        if (!visitBlock(start, end, true, visit)) return;
        end = start;
    }
}

StoredEntry HistoryFile::read(std::int64_t number) const {
    StoredEntry found;
    found.number = number;
    found.check = EntryCheck::free;
    forEach(
        [&](const StoredEntry& stored) {
            found = stored;
            return false;
        },
        number, number);
    return found;
}

// ---- the index

namespace {
constexpr std::uint8_t kValidBase = 8;
}

HistoryIndex::HistoryIndex(const HistoryFile& file, std::span<const PortraitRecord> current) {
    slots_.assign(static_cast<std::size_t>(file.slots()), static_cast<std::uint8_t>(EntryCheck::free));
    std::vector<std::optional<PortraitRecord>> later(kRecordCount + 1);
    for (int n = 1; n <= kRecordCount; ++n) {
        if (static_cast<std::size_t>(n) <= current.size()) later[static_cast<std::size_t>(n)] = current[n - 1];
    }
    if (!file.partialIsZero()) torn_ = file.partialBytes();
    bool newest = true;
    std::int64_t used = 0;
    std::vector<ChangeSetInfo> reversed;
    file.forEachNewestFirst([&](const StoredEntry& stored) {
        const auto at = static_cast<std::size_t>(stored.number - 1);
        if (newest) {
            newest = false;
            if (stored.check == EntryCheck::damaged) {
                // The torn tail of an interrupted append.
                torn_ += static_cast<std::int64_t>(file.slotBytes());
                return true;
            }
            if (stored.check == EntryCheck::newerVersion) newestNewer_ = stored.number;
        }
        if (used == 0) used = stored.number;
        slots_[at] = static_cast<std::uint8_t>(stored.check);
        if (stored.check != EntryCheck::valid) return true;
        const HistoryEntry& entry = stored.entry;
        const auto n = static_cast<std::size_t>(entry.recordNumber);
        EntryState state = EntryState::changedSince;
        if (later[n] && *later[n] == entry.after) {
            state = EntryState::applied;
        } else if (later[n] && *later[n] == entry.before) {
            state = EntryState::notApplied;
        }
        later[n] = entry.before;
        if (lastEntry_[n] == 0) lastEntry_[n] = stored.number;
        slots_[at] = static_cast<std::uint8_t>(kValidBase + static_cast<std::uint8_t>(state));
        ++valid_;
        if (reversed.empty() || reversed.back().first != static_cast<std::int64_t>(entry.changeSet)) {
            ChangeSetInfo set;
            set.first = entry.changeSet;
            set.last = static_cast<std::uint32_t>(stored.number);
            set.declaredSize = entry.changeSetSize;
            set.kind = entry.source;
            reversed.push_back(set);
        }
        ChangeSetInfo& set = reversed.back();
        ++set.found;
        if (state == EntryState::applied) ++set.applied;
        if (state == EntryState::notApplied) ++set.notApplied;
        if (state == EntryState::changedSince) ++set.changedSince;
        if (entry.reference > 0 && (set.oldestReference == 0 || entry.reference < set.oldestReference)) {
            set.oldestReference = entry.reference;
        }
        set.newestReference = std::max(set.newestReference, entry.reference);
        return true;
    });
    slots_.resize(static_cast<std::size_t>(used));
    free_ = std::count(slots_.begin(), slots_.end(), static_cast<std::uint8_t>(EntryCheck::free));
    std::reverse(reversed.begin(), reversed.end());
    sets_ = std::move(reversed);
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

// Which change sets each undo took back and each redo gave back, oldest first.
// An undo takes back the live sets (no undo, not undone) that lie between the
// oldest entry it names and itself, newest first, as many as it has entries
// (each set taken back gives it one at least); taking back a redo takes back
// what that redo gave back too. A redo gives back the sets of the undo it
// takes back.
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
        if (set.kind == HistorySource::undo && set.oldestReference > 0) {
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
        } else if (set.kind == HistorySource::redo && set.oldestReference > 0) {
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
        if (it->kind == HistorySource::redo) continue;
        if (!it->isUndo()) return nullptr;
        if (it->undoneBy == 0) return &*it;
    }
    return nullptr;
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

ChangeSet takeBack(const HistoryView& history, std::span<const ChangeSetInfo* const> sets, HistorySource kind) {
    ChangeSet change;
    change.kind = kind;
    if (history.file == nullptr) return change;
    for (const ChangeSetInfo* set : sets) {
        std::vector<ChangeRecord> records;
        history.file->forEach(
            [&](const StoredEntry& stored) {
                if (stored.check != EntryCheck::valid || history.index.state(stored.number) == EntryState::notApplied) {
                    return true;
                }
                records.push_back(
                    {stored.entry.recordNumber, stored.entry.before, static_cast<std::uint32_t>(stored.number), {}});
                return true;
            },
            set->first, set->last);
        change.records.insert(change.records.end(), records.rbegin(), records.rend());
    }
    return change;
}

// ---- writing

namespace {

// Where the next entry goes (its number), read from the end of the history
// only: after the last slot that is not free, or over it when it is torn.
// A history whose newest entry is of a newer version is not appended to.
std::int64_t nextEntry(const HistoryFile& file, const std::string& historyName) {
    std::int64_t next = 1;
    file.forEachNewestFirst(
        [&](const StoredEntry& stored) {
            if (stored.check == EntryCheck::newerVersion) refuseNewer(historyName, stored.number);
            next = stored.check == EntryCheck::damaged ? stored.number : stored.number + 1;
            return false;
        },
        kHistoryGrowthEntries);
    return next;
}

// A format-1 history rewritten as format 2 into `converted`, whole or not at
// all (an AtomicFile, committed by the caller: a symbolic link to it stays).
// Every entry keeps its number and becomes a change set of its own; a damaged
// slot keeps its bytes (and stays damaged); a torn tail is left out.
void convertToFormatTwo(FileServices& files, const HistoryFile& file, AtomicFile& converted, std::int64_t next) {
    converted.write(encodeHeader());
    std::vector<std::uint8_t> slot(kHistoryEntryBytes);
    std::vector<std::uint8_t> raw(kHistoryEntryBytesV1);
    for (std::int64_t number = 1; number < next; ++number) {
        files.readBytesAt(kHistoryFileNumber, file.positionOf(number), raw);
        HistoryEntry entry;
        const EntryCheck check = decodeEntry(HistoryFormat::one, raw, number, entry);
        if (check == EntryCheck::valid || check == EntryCheck::badRecord) {
            const EncodedEntry bytes = encodeEntry(entry);
            converted.write(bytes);
        } else {
            std::fill(slot.begin(), slot.end(), std::uint8_t{0});
            std::copy(raw.begin(), raw.end(), slot.begin());
            converted.write(slot);
        }
    }
}

WrittenChangeSet writeBack(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                           const ChooseChangeSet* choose, const ChangeSet* fixed) {
    archive.lock(FileServices::Lock::exclusive);
    const std::string historyName = historyNameOf(archiveName);
    const bool existed = requireUsableHistory(files, archiveName, archive.fileNumber());
    const HistoryCloser closer(files);
    std::optional<HistoryFile> file;
    onHistory([&] {
        if (!existed) return;
        files.openArchive(historyName, kHistoryFileNumber);
        requireOpenHistoryUsable(files, historyName, archive.fileNumber());
        file.emplace(files);
        if (file->newerFormat()) refuseNewer(historyName, 0);
    });
    ChangeSet chosen;
    if (choose != nullptr) {
        std::vector<PortraitRecord> current;
        const std::int64_t whole = std::min<std::int64_t>(archive.length() / kRecordBytes, kRecordCount);
        for (int n = 1; n <= whole; ++n) current.push_back(archive.readRecord(n));
        HistoryIndex index;
        onHistory([&] {
            if (file) index = HistoryIndex(*file, current);
        });
        chosen = (*choose)(HistoryView{file ? &*file : nullptr, index}, archive);
        fixed = &chosen;
    }
    const ChangeSet& set = *fixed;
    if (set.records.empty()) return {};
    const std::int64_t archiveBytes = archive.length();
    std::int64_t low = kRecordCount;
    std::int64_t high = 1;
    for (const ChangeRecord& change : set.records) {
        if (change.recordNumber < 1 || change.recordNumber > kRecordCount ||
            change.recordNumber * static_cast<std::int64_t>(kRecordBytes) > archiveBytes) {
            throw FatalError(fatal::kBadRecordNumber,
                             "record " + std::to_string(change.recordNumber) + " of " + std::string(archiveName));
        }
        low = std::min(low, change.recordNumber);
        high = std::max(high, change.recordNumber);
    }
    std::int64_t next = 1;
    onHistory([&] {
        if (!file) {
            files.openArchive(historyName, kHistoryFileNumber);
            requireOpenHistoryUsable(files, historyName, archive.fileNumber());
            file.emplace(files);
        }
        next = nextEntry(*file, historyName);
        if (file->format() == HistoryFormat::one) {
            if (next > 1) {
                AtomicFile converted(files.workingDirectory() / historyName);
                convertToFormatTwo(files, *file, converted, next);
                // Closed before the new file takes its name: Windows replaces
                // no open file. The archive's lock is held all along.
                files.closeFile(kHistoryFileNumber);
                converted.commit();
            } else {
                files.setFileLength(kHistoryFileNumber, 0);
                files.closeFile(kHistoryFileNumber);
            }
            files.openArchive(historyName, kHistoryFileNumber);
            requireOpenHistoryUsable(files, historyName, archive.fileNumber());
            file.emplace(files);
        }
    });
    // The records as the set finds them, in one read of the stretch they lie in.
    std::vector<std::uint8_t> found(static_cast<std::size_t>(high - low + 1) * kRecordBytes);
    files.readBytesAt(archive.fileNumber(), recordPosition(low), found);
    auto recordAt = [&](std::int64_t n) {
        return std::span<std::uint8_t, kRecordBytes>(found.data() + static_cast<std::size_t>(n - low) * kRecordBytes,
                                                     kRecordBytes);
    };
    // Where the entries go: after the header of a new history (or one whose
    // header was torn), else from slot `next`. An entry past the last whole
    // slot grows the file by kHistoryGrowthEntries - 1 free slots besides, so
    // that later entries overwrite bytes the file has and their flush has no
    // length to record. The one write covers any torn bytes at the end.
    const auto slotBytes = static_cast<std::int64_t>(kHistoryEntryBytes);
    const auto size = static_cast<std::uint32_t>(set.records.size());
    const bool fresh = file->fileBytes() < slotBytes;
    if (fresh) next = 1;
    const std::int64_t start = fresh ? 0 : file->positionOf(next) - 1;  // a byte offset
    const std::int64_t wholeEnd = fresh ? 0 : file->positionOf(file->slots() + 1) - 1;
    const std::int64_t headerSlots = fresh ? 1 : 0;
    const bool grows = start + (headerSlots + size) * slotBytes > wholeEnd;
    const std::int64_t slots = headerSlots + size + (grows ? kHistoryGrowthEntries - 1 : 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(slots * slotBytes));
    if (fresh) {
        const EncodedEntry header = encodeHeader();
        std::copy(header.begin(), header.end(), bytes.begin());
    }
    HistoryEntry entry;
    entry.timeMicros = nowMicros();
    entry.source = set.kind;
    entry.changeSet = static_cast<std::uint32_t>(next);
    entry.changeSetSize = size;
    for (std::uint32_t i = 0; i < size; ++i) {
        const ChangeRecord& change = set.records[i];
        entry.recordNumber = static_cast<std::int32_t>(change.recordNumber);
        entry.reference = change.reference;
        entry.sourceName = change.sourceName;
        // A record that comes twice: its second "before" is its first "after".
        const auto before = recordAt(change.recordNumber);
        std::copy(before.begin(), before.end(), entry.before.bytes.begin());
        entry.after = change.record;
        std::copy(change.record.bytes.begin(), change.record.bytes.end(), before.begin());
        encodeEntryInto(entry, std::span<std::uint8_t, kHistoryEntryBytes>(
                                   bytes.data() + static_cast<std::size_t>(headerSlots + i) * kHistoryEntryBytes,
                                   kHistoryEntryBytes));
    }
    onHistory([&] {
        if (!fresh && !grows && file->fileBytes() != wholeEnd) files.setFileLength(kHistoryFileNumber, wholeEnd);
        files.writeBytesAt(kHistoryFileNumber, start + 1, bytes);
        files.flushArchiveData(kHistoryFileNumber);
        files.closeFile(kHistoryFileNumber);
        if (!existed) files.flushFolder();
    });
    // The records. Each once: from `found`, which now holds what the set
    // leaves in its stretch, each run of consecutive records in one write. A
    // set that holds a record twice (an undo of several sets) writes each of
    // its records in turn, so a crash between two writes of that record
    // leaves the archive holding what one of its entries wrote.
    std::vector<bool> touched(static_cast<std::size_t>(high - low + 1), false);
    bool twice = false;
    for (const ChangeRecord& change : set.records) {
        const auto at = static_cast<std::size_t>(change.recordNumber - low);
        twice = twice || touched[at];
        touched[at] = true;
    }
    std::vector<std::int64_t> written;
    auto write = [&](std::int64_t first, std::span<const std::uint8_t> bytes) {
        try {
            files.writeBytesAt(archive.fileNumber(), recordPosition(first), bytes);
        } catch (const FatalError& error) {
            if (written.empty()) throw;
            throw PartialWrite(error, written, first);
        }
        const auto count = static_cast<std::int64_t>(bytes.size() / kRecordBytes);
        for (std::int64_t n = first; n < first + count; ++n) written.push_back(n);
    };
    if (twice) {
        for (const ChangeRecord& change : set.records) write(change.recordNumber, change.record.bytes);
    } else {
        for (std::int64_t first = low; first <= high;) {
            std::int64_t end = first;
            while (end <= high && touched[static_cast<std::size_t>(end - low)]) ++end;
            if (end > first) {
                write(first, std::span<const std::uint8_t>(found).subspan(
                                 static_cast<std::size_t>(first - low) * kRecordBytes,
                                 static_cast<std::size_t>(end - first) * kRecordBytes));
            }
            first = std::max(end, first + 1);
        }
    }
    archive.flush();
    return {next, next, next + size - 1};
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

std::vector<const StoredEntry*> HistoryRead::valid() const {
    std::vector<const StoredEntry*> found;
    for (const StoredEntry& stored : entries) {
        if (stored.check == EntryCheck::valid) found.push_back(&stored);
    }
    return found;
}

HistoryRead readHistory(FileServices& files, std::string_view archiveName) {
    HistoryRead history;
    const HistoryCloser closer(files);
    onHistory([&] {
        if (!files.openArchiveIfPresent(historyNameOf(archiveName), kHistoryFileNumber)) return;
        const HistoryFile file(files);
        const HistoryIndex index(file, {});
        history.tornBytes = index.tornBytes();
        file.forEach(
            [&](const StoredEntry& stored) {
                history.entries.push_back(stored);
                return true;
            },
            1, index.usedSlots());
        if (index.usedSlots() == 0) history.entries.clear();
        files.closeFile(kHistoryFileNumber);
    });
    return history;
}

}  // namespace vexo
