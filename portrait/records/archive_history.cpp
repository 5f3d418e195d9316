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
// Byte offsets within a slot. Both formats share those up to the end of the second record image:
// the two images of 1920 bytes begin at 24 and 1944 and end at 3864.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kSourceAt = 6;
constexpr std::size_t kTimeAt = 8;
constexpr std::size_t kRecordAt = 16;
constexpr std::size_t kReferenceAt = 20;
constexpr std::size_t kBeforeAt = 24;
constexpr std::size_t kAfterAt = kBeforeAt + kRecordBytes;
// Format 1 has its checksum straight after the images, at 3864, which makes a slot of 3868 bytes.
constexpr std::size_t kChecksumAtV1 = kAfterAt + kRecordBytes;
static_assert(kChecksumAtV1 + 4 == kHistoryEntryBytesV1);
// Format 2 goes on with the change set's fields where format 1 has its checksum, so the name
// begins at 3864 + 4 + 4 + 1 = 3873.
constexpr std::size_t kChangeSetAt = kAfterAt + kRecordBytes;
constexpr std::size_t kChangeSetSizeAt = kChangeSetAt + 4;
constexpr std::size_t kNameLengthAt = kChangeSetSizeAt + 4;
constexpr std::size_t kNameAt = kNameLengthAt + 1;
// The last four bytes of the slot, whatever the length of the name; the checksum covers all the
// bytes before it, the unused ones too.
constexpr std::size_t kChecksumAt = kHistoryEntryBytes - 4;
static_assert(kNameAt + kSourceNameBytes <= kChecksumAt);
// The most slots forEach reads at once, which bounds the memory a long history takes.
constexpr std::int64_t kBlockSlots = 64;

// Stores a value lowest byte first, whatever the machine's own order. The type of the argument
// sets the width of the field, so a uint16_t of 0x0102 fills two bytes, 02 and 01; passing a wider
// type would run into the next field.
template <typename Bytes, typename Value>
void put(Bytes& bytes, std::size_t at, Value value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(Value); ++i, bits >>= 8) bytes[at + i] = static_cast<std::uint8_t>(bits);
}

// The inverse of put: it starts from the highest byte and shifts the others in below. Value must
// have the width the field was written with.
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
    // No bytes count as zero too. With a single byte the memcmp compares nothing and the first
    // test alone decides.
    return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// A name cut to at most kSourceNameBytes bytes, never inside a UTF-8 character.
std::string shortName(const std::string& name) {
    if (name.size() <= kSourceNameBytes) return name;
    // The byte at `end` is the first one cut off. While it is a continuation byte the cut lies
    // inside a character and moves back: with a limit of 10 and a three-byte character at 9 to 11,
    // the name keeps 9 bytes.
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
    // Runs on every way out, so also after an explicit close, or when the history was never
    // opened. A destructor must not let an exception out during unwinding, as that would end the
    // program; code that needs to hear of a failed close calls closeFile itself.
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

// The reason is handed over twice: behind the file's name as the place of the error, and alone for
// callers that name the file themselves.
[[noreturn]] void refuse(const std::string& historyName, const char* message, const std::string& reason) {
    throw HistoryError(message, historyName + ": " + reason, reason);
}

// An entry number of 0 means that the format of the whole file is newer, not that of a single
// entry.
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
    // requireUsableHistory judged the path before the open. This asks the open file itself, so a
    // name that came to stand for another file in between is noticed, as is a file created by the
    // open.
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
        case HistorySource::paint:
            return "paint";
    }
    return "source " + std::to_string(static_cast<int>(source));
}

namespace {

// An entry encoded into a slot of zero bytes.
void encodeEntryInto(const HistoryEntry& entry, std::span<std::uint8_t, kHistoryEntryBytes> bytes) {
    // Nothing here clears the slot. The bytes behind a short name stay as they came and count in
    // the checksum, so the caller must hand in zeros.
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
    // Must come last, as it covers every field written above.
    put(bytes, kChecksumAt, crc32Of(std::span<const std::uint8_t>(bytes).first(kChecksumAt)));
}

}  // namespace

EncodedEntry encodeEntry(const HistoryEntry& entry) {
    EncodedEntry bytes{};
    encodeEntryInto(entry, bytes);
    return bytes;
}

// The header has the size of a slot and keeps version and checksum where an entry has them, but
// bears a tag of its own, so it can't pass for an entry. As it fills slot 0, entry n lies n slots
// into the file.
EncodedEntry encodeHeader() {
    EncodedEntry bytes{};
    std::copy(kHeaderMagic.begin(), kHeaderMagic.end(), bytes.begin());
    put(bytes, kVersionAt, kHistoryVersion);
    put(bytes, kChecksumAt, crc32Of(std::span(bytes).first(kChecksumAt)));
    return bytes;
}

// Format 1 has no room for the change set or the source's name, so these are dropped; decodeEntry
// puts in the entry's own number, a size of 1 and an empty name.
EncodedEntryV1 encodeEntryV1(const HistoryEntry& entry) {
    EncodedEntryV1 bytes{};
    std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
    // The number is written out because kHistoryVersion is the version of format 2, and its type
    // makes the field two bytes wide.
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

// The tests run from the weakest claim to the strongest: free, damaged, of a newer version, then
// the fields. `entry` is complete only for valid and badRecord; for the other results it may be
// untouched or partly filled.
EntryCheck decodeEntry(HistoryFormat format, std::span<const std::uint8_t> bytes, std::int64_t number,
                       HistoryEntry& entry) {
    if (allZero(bytes)) return EntryCheck::free;
    const std::size_t checksumAt = format == HistoryFormat::one ? kChecksumAtV1 : kChecksumAt;
    const bool tagged = std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
    // The checksum is tested before the version, so that stray bytes in a torn slot are not taken
    // for a newer version, which would block further writing.
    if (!tagged || get<std::uint32_t>(bytes, checksumAt) != crc32Of(bytes.first(checksumAt))) {
        return EntryCheck::damaged;
    }
    const auto version = get<std::uint16_t>(bytes, kVersionAt);
    // The format's own number is the one version accepted. In a file of format 1, version 0 is
    // damaged and version 2 under a good checksum is newer.
    if (version == 0 || version < static_cast<std::uint16_t>(format)) return EntryCheck::damaged;
    if (version > static_cast<std::uint16_t>(format)) return EntryCheck::newerVersion;
    entry.source = static_cast<HistorySource>(get<std::uint16_t>(bytes, kSourceAt));
    entry.timeMicros = get<std::int64_t>(bytes, kTimeAt);
    entry.recordNumber = get<std::int32_t>(bytes, kRecordAt);
    entry.reference = get<std::uint32_t>(bytes, kReferenceAt);
    std::copy_n(bytes.begin() + kBeforeAt, kRecordBytes, entry.before.bytes.begin());
    std::copy_n(bytes.begin() + kAfterAt, kRecordBytes, entry.after.bytes.begin());
    if (format == HistoryFormat::one) {
        // Each entry of format 1 becomes a change set of one, so the index and the undo code need
        // not tell the formats apart.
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
            // A set that begins at 5 with size 3 holds entries 5, 6 and 7. For entry 7 the
            // distance 2 is below 3 and passes; for entry 8 the distance is 3 and the slot is
            // damaged.
            return EntryCheck::damaged;
        }
        entry.sourceName.assign(bytes.begin() + kNameAt, bytes.begin() + kNameAt + static_cast<std::ptrdiff_t>(length));
    }
    // Tested last, when all fields are filled in, so convertToFormatTwo can carry such an entry
    // over unchanged.
    if (entry.recordNumber < 1 || entry.recordNumber > kRecordCount) return EntryCheck::badRecord;
    return EntryCheck::valid;
}

std::string historyNameOf(std::string_view archiveName) { return std::string(archiveName) + ".history"; }

// Returns whether there is a history yet. Files that can't serve throw, and they are judged by
// path before anything opens them, since opening a FIFO can wait for its other end.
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
    // Device and inode are compared because a link can give the archive a second name; entries
    // written there would overwrite its records.
    if (archive.device == history.device && archive.inode == history.inode) {
        refuse(name, fatal::kIllegalFunctionCall, "is the archive itself (the same file); not used as history");
    }
    return true;
}

// ---- reading

HistoryFile::HistoryFile(FileServices& files) : files_(files) {
    // The length is taken once. After the file is converted or created anew this object no longer
    // describes it, which is why writeBack builds another.
    length_ = files_.archiveLength(kHistoryFileNumber);
    // The first slot, the header of format 2, in one read (past the end: zero).
    EncodedEntry header{};
    if (length_ > 0) files_.readBytesAt(kHistoryFileNumber, 1, header);
    // The tag alone decides the format, and an empty file counts as format 2. A file that has
    // bytes but no tag is read as format 1.
    const bool tagged = length_ >= 4 && std::equal(kHeaderMagic.begin(), kHeaderMagic.end(), header.begin());
    const auto size = static_cast<std::int64_t>(kHistoryEntryBytes);
    if (length_ == 0 || tagged) {
        format_ = HistoryFormat::two;
        if (length_ < size) {
            // Shorter than one slot, a tagged file is a header whose write was cut short. It has
            // no entries, and its tag is not zero, so partialZero_ holds only for the empty file.
            partial_ = length_;
            partialZero_ = length_ == 0;
            return;
        }
        const auto version = get<std::uint16_t>(header, kVersionAt);
        // A newer version is believed only under a good checksum. With a damaged header the file
        // is still read as format 2.
        newerFormat_ = get<std::uint32_t>(header, kChecksumAt) == crc32Of(std::span(header).first(kChecksumAt)) &&
                       version > kHistoryVersion;
        // The header is no entry: a file of five whole slots has four.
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
        // Positions in a file count from 1: with a length of 100 and a rest of 10, the rest is
        // bytes 91 to 100.
        files_.readBytesAt(kHistoryFileNumber, length_ - partial_ + 1, rest);
        // Zeros at the end hold nothing of an entry, so HistoryIndex does not report them as torn.
        partialZero_ = allZero(rest);
    }
}

std::size_t HistoryFile::slotBytes() const {
    return format_ == HistoryFormat::one ? kHistoryEntryBytesV1 : kHistoryEntryBytes;
}

std::int64_t HistoryFile::positionOf(std::int64_t number) const {
    const auto size = static_cast<std::int64_t>(slotBytes());
    // Entry 1 is at position 1 in format 1, and one slot later in format 2, behind the header. The
    // number may be slots_ + 1, which gives the end of the whole slots.
    return (format_ == HistoryFormat::one ? number - 1 : number) * size + 1;
}

// Returns false only when `visit` asked to stop. Free slots are passed over without a call.
bool HistoryFile::visitBlock(std::int64_t start, std::int64_t end, bool newestFirst,
                             const std::function<bool(const StoredEntry&)>& visit) const {
    // Slots start to end - 1 (numbers from 1) in one read.
    const std::size_t size = slotBytes();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(end - start) * size);
    files_.readBytesAt(kHistoryFileNumber, positionOf(start), block);
    // One StoredEntry serves all the slots of the block. A visitor must copy what it wants to
    // keep, and must look at `check` first: behind a damaged slot `entry` can still hold the
    // fields of the slot before.
    StoredEntry stored;
    auto one = [&](std::int64_t number) {
        stored.number = number;
        const auto bytes =
            std::span<const std::uint8_t>(block).subspan(static_cast<std::size_t>(number - start) * size, size);
        stored.check = decodeEntry(format_, bytes, number, stored.entry);
        return stored.check == EntryCheck::free || visit(stored);
    };
    if (newestFirst) {
        // The test comes before the decrement, so start 7 and end 10 visit 9, 8 and 7.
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
    // The slots of a newer format may be laid out otherwise, so none are decoded; the history
    // looks empty to the visitor.
    if (newerFormat_) return;
    // `last` is included, and 0 or a number too large means the last slot. With 100 slots and no
    // limit `end` is 101, and the blocks are 1 to 64 and 65 to 100.
    const std::int64_t end = (last <= 0 || last > slots_ ? slots_ : last) + 1;
    for (std::int64_t start = std::max<std::int64_t>(first, 1); start < end; start += kBlockSlots) {
        if (!visitBlock(start, std::min(end, start + kBlockSlots), false, visit)) return;
    }
}

void HistoryFile::forEachNewestFirst(const std::function<bool(const StoredEntry&)>& visit,
                                     std::int64_t blockSlots) const {
    if (newerFormat_) return;
    // With 150 slots in blocks of 64 the reads are 87 to 150, 23 to 86 and 1 to 22. blockSlots
    // must be at least 1, or `end` would never move.
    for (std::int64_t end = slots_ + 1; end > 1;) {
        const std::int64_t start = std::max<std::int64_t>(1, end - blockSlots);
        if (!visitBlock(start, end, true, visit)) return;
        end = start;
    }
}

// The visitor stops at once, so one slot is read. A free slot or one past the end is never visited
// and leaves the result as free. The number must be at least 1, because forEach takes a last of 0
// as no limit.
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
// slots_ keeps one byte a slot: an EntryCheck as it is, or, for a valid entry, this base plus its
// EntryState. The values of EntryCheck must therefore stay below 8.
constexpr std::uint8_t kValidBase = 8;
}

namespace {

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
    SetJudge judge(later);
    auto judged = [&] {
        if (reversed.empty()) return;
        ChangeSetInfo& set = reversed.back();
        judge.finish([&](std::uint32_t number, EntryState state, bool changes) {
            slots_[number - 1] = static_cast<std::uint8_t>(kValidBase + static_cast<std::uint8_t>(state));
            if (state == EntryState::applied) ++set.applied;
            if (state == EntryState::notApplied) ++set.notApplied;
            if (state == EntryState::changedSince) ++set.changedSince;
            if (changes && state != EntryState::notApplied) set.reached = true;
        });
    };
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
        if (lastEntry_[n] == 0) lastEntry_[n] = stored.number;
        ++valid_;
        if (reversed.empty() || reversed.back().first != static_cast<std::int64_t>(entry.changeSet)) {
            judged();
            ChangeSetInfo set;
            set.first = entry.changeSet;
            set.last = static_cast<std::uint32_t>(stored.number);
            set.declaredSize = entry.changeSetSize;
            set.kind = entry.source;
            reversed.push_back(set);
        }
        judge.add(stored.number, entry);
        ChangeSetInfo& set = reversed.back();
        ++set.found;
        if (entry.reference > 0 && (set.oldestReference == 0 || entry.reference < set.oldestReference)) {
            set.oldestReference = entry.reference;
        }
        set.newestReference = std::max(set.newestReference, entry.reference);
        return true;
    });
    judged();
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
    // Only for a number whose check is valid; nothing here tests the range, and for other slots
    // the subtraction gives no state.
    const std::uint8_t kind = slots_[static_cast<std::size_t>(number - 1)];
    return static_cast<EntryState>(kind - kValidBase);
}

const ChangeSetInfo* HistoryIndex::changeSetOf(std::int64_t number) const {
    // Finds the first set that ends at or after the number. With sets 1 to 3 and 6 to 7, number 5
    // finds the second, which begins later, so 5 belongs to none. The pointer leads into sets_ and
    // lasts no longer than the index.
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
        // A set whose entries are all notApplied is passed over, since undoing it would write
        // nothing.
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

int pixelsChanged(const PortraitRecord& before, const PortraitRecord& after) {
    int changed = 0;
    for (std::size_t group = 0; group < static_cast<std::size_t>(kGroupCount); ++group) {
        unsigned differ = 0;
        for (std::size_t plane = 0; plane < static_cast<std::size_t>(kPlanes); ++plane) {
            const std::size_t at = group * kPlanes + plane;
            // A group is one byte from each plane, with a bit a pixel. Joining the differences
            // counts a pixel once however many planes changed: 10000000 and 10000001 give
            // 10000001, two pixels.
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

// ---- writing

namespace {

// Where the next entry goes (its number), read from the end of the history
// only: after the last slot that is not free, or over it when it is torn.
// A history whose newest entry is of a newer version is not appended to.
std::int64_t nextEntry(const HistoryFile& file, const std::string& historyName) {
    std::int64_t next = 1;
    // Stops at the first slot in use. With slots 1 to 5 valid the next is 6, and a torn slot 6 is
    // written over. Blocks as large as the growth usually find that slot in one read, since an
    // append leaves fewer free slots than that behind it.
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
    // The header goes first, so that entry n lands in slot n, where references and set numbers
    // expect it.
    converted.write(encodeHeader());
    std::vector<std::uint8_t> slot(kHistoryEntryBytes);
    std::vector<std::uint8_t> raw(kHistoryEntryBytesV1);
    for (std::int64_t number = 1; number < next; ++number) {
        files.readBytesAt(kHistoryFileNumber, file.positionOf(number), raw);
        HistoryEntry entry;
        const EntryCheck check = decodeEntry(HistoryFormat::one, raw, number, entry);
        // An entry with a bad record number was decoded in full and is encoded again; it stays a
        // bad record in the new format.
        if (check == EntryCheck::valid || check == EntryCheck::badRecord) {
            const EncodedEntry bytes = encodeEntry(entry);
            converted.write(bytes);
        } else {
            // Cleared each time, as the buffer still holds the slot before and a new slot is
            // longer than an old one. A free slot thus stays all zeros and free.
            std::fill(slot.begin(), slot.end(), std::uint8_t{0});
            std::copy(raw.begin(), raw.end(), slot.begin());
            converted.write(slot);
        }
    }
}

// Writes records of the stretch `found` (records `low` on, as the archive is
// to hold them) whose `touched` flag is set: each run of consecutive ones in
// one positioned write. A failure after a first write names the records
// written before it (PartialWrite).
void writeRuns(FileServices& files, PortraitArchive& archive, std::int64_t low, std::span<const std::uint8_t> found,
               const std::vector<bool>& touched) {
    std::vector<std::int64_t> written;
    const auto high = low + static_cast<std::int64_t>(touched.size()) - 1;
    for (std::int64_t first = low; first <= high;) {
        std::int64_t end = first;
        while (end <= high && touched[static_cast<std::size_t>(end - low)]) ++end;
        if (end > first) {
            try {
                files.writeBytesAt(archive.fileNumber(), recordPosition(first),
                                   found.subspan(static_cast<std::size_t>(first - low) * kRecordBytes,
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

// The "before" of entries the history holds, read in blocks of kBlockSlots
// (an undo's or redo's TakenBack entries are read newest first).
class EntryBlocks {
public:
    explicit EntryBlocks(const HistoryFile& file) : file_(file) {}

    const HistoryEntry& entry(std::int64_t number, std::int64_t recordNumber) {
        if (block_.empty() || number < start_ || number >= start_ + kBlockSlots) {
            start_ = (number - 1) / kBlockSlots * kBlockSlots + 1;
            block_.assign(static_cast<std::size_t>(kBlockSlots), StoredEntry{0, EntryCheck::free, {}});
            file_.forEach(
                [&](const StoredEntry& stored) {
                    block_[static_cast<std::size_t>(stored.number - start_)] = stored;
                    return true;
                },
                start_, start_ + kBlockSlots - 1);
        }
        const StoredEntry& stored = block_[static_cast<std::size_t>(number - start_)];
        if (number < 1 || stored.number != number || stored.check != EntryCheck::valid ||
            stored.entry.recordNumber != recordNumber) {
            throw FatalError(fatal::kIllegalFunctionCall, "history entry " + std::to_string(number) +
                                                              " is not one of record " + std::to_string(recordNumber));
        }
        return stored.entry;
    }

private:
    const HistoryFile& file_;
    std::int64_t start_ = 0;
    std::vector<StoredEntry> block_;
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

// The newest change set, when it is an undo or redo cut short after part of
// it reached the archive (toFinish): the records it left unwritten get its
// newest entry's "after" of each, and the archive is flushed. Read from the
// end of the history only; a set that is not whole, or one whose records are
// neither where it started nor where it ends (another program wrote them),
// is left as it is.
FinishedSet finishCutShort(FileServices& files, PortraitArchive& archive, const HistoryFile& file) {
    FinishedSet set;
    std::uint32_t declared = 0;
    std::uint32_t found = 0;
    bool whole = true;
    bool newest = true;
    std::vector<std::optional<PortraitRecord>> target(kRecordCount + 1);
    std::vector<PortraitRecord> start(kRecordCount + 1);
    file.forEachNewestFirst(
        [&](const StoredEntry& stored) {
            const bool first = newest;
            newest = false;
            if (first && stored.check == EntryCheck::damaged) return true;  // a torn tail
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
            if (!target[n]) target[n] = entry.after;
            start[n] = entry.before;
            ++found;
            return stored.number > set.first;
        },
        kHistoryGrowthEntries);
    if (set.last == 0 || !whole || found != declared) return {};
    std::int64_t low = kRecordCount + 1;
    std::int64_t high = 0;
    for (int n = 1; n <= kRecordCount; ++n) {
        if (!target[static_cast<std::size_t>(n)]) continue;
        if (!archive.holdsRecord(n)) return {};
        low = std::min<std::int64_t>(low, n);
        high = n;
    }
    std::vector<std::uint8_t> stretch(static_cast<std::size_t>(high - low + 1) * kRecordBytes);
    files.readBytesAt(archive.fileNumber(), recordPosition(low), stretch);
    std::vector<bool> touched(static_cast<std::size_t>(high - low + 1), false);
    bool reached = false;
    for (std::int64_t n = low; n <= high; ++n) {
        const std::optional<PortraitRecord>& ends = target[static_cast<std::size_t>(n)];
        if (!ends) continue;
        const auto at = std::span(stretch).subspan(static_cast<std::size_t>(n - low) * kRecordBytes, kRecordBytes);
        const PortraitRecord& starts = start[static_cast<std::size_t>(n)];
        if (std::equal(at.begin(), at.end(), ends->bytes.begin())) {
            reached = reached || starts != *ends;
        } else if (std::equal(at.begin(), at.end(), starts.bytes.begin())) {
            std::copy(ends->bytes.begin(), ends->bytes.end(), at.begin());
            touched[static_cast<std::size_t>(n - low)] = true;
            set.records.push_back(n);
        } else {
            return {};  // written by another program since
        }
    }
    if (!reached || set.records.empty()) return {};
    writeRuns(files, archive, low, stretch, touched);
    archive.flush();
    return set;
}

WrittenChangeSet writeBack(FileServices& files, PortraitArchive& archive, std::string_view archiveName,
                           const ChooseChangeSet* choose, const ChangeSet* fixed) {
    archive.lock(FileServices::Lock::exclusive);
    const std::string historyName = historyNameOf(archiveName);
    const bool existed = requireUsableHistory(files, archiveName, archive.fileNumber());
    const HistoryCloser closer(files);
    std::optional<HistoryFile> file;
    WrittenChangeSet result;
    onHistory([&] {
        if (!existed) return;
        files.openArchive(historyName, kHistoryFileNumber);
        requireOpenHistoryUsable(files, historyName, archive.fileNumber());
        file.emplace(files);
        if (file->newerFormat()) refuseNewer(historyName, 0);
        nextEntry(*file, historyName);  // refuses a newer newest entry before anything is written
    });
    if (file) result.finished = finishCutShort(files, archive, *file);
    ChangeSet chosen;
    if (choose != nullptr) {
        // The archive's whole records, in one read.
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
        HistoryIndex index;
        onHistory([&] {
            if (file) index = HistoryIndex(*file, current);
        });
        chosen = (*choose)(
            HistoryView{file ? &*file : nullptr, index, result.finished.first != 0 ? &result.finished : nullptr},
            archive);
        fixed = &chosen;
    }
    const ChangeSet& set = *fixed;
    if (set.empty()) return result;
    const std::int64_t archiveBytes = archive.length();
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
    // The records as the set finds them, in one read of the stretch they lie in.
    std::vector<std::uint8_t> found(static_cast<std::size_t>(high - low + 1) * kRecordBytes);
    files.readBytesAt(archive.fileNumber(), recordPosition(low), found);
    auto recordAt = [&](std::int64_t n) {
        return std::span<std::uint8_t, kRecordBytes>(found.data() + static_cast<std::size_t>(n - low) * kRecordBytes,
                                                     kRecordBytes);
    };
    std::vector<bool> touched(static_cast<std::size_t>(high - low + 1), false);
    // A write that changes no byte leaves no entry. An undo or redo is
    // written all the same: its entries mark what it took back.
    if (set.kind != HistorySource::undo && set.kind != HistorySource::redo && set.takenBack.empty()) {
        std::vector<std::uint8_t> leaves = found;
        for (const ChangeRecord& change : set.records) {
            std::copy(change.record.bytes.begin(), change.record.bytes.end(),
                      leaves.begin() + static_cast<std::ptrdiff_t>(change.recordNumber - low) * kRecordBytes);
        }
        if (leaves == found) {
            result.unchanged = true;
            return result;
        }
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
    // Where the entries go: after the header of a new history (or one whose
    // header was torn), else from slot `next`. An entry past the last whole
    // slot grows the file by kHistoryGrowthEntries - 1 free slots besides, so
    // that later entries overwrite bytes the file has and their flush has no
    // length to record. The entries are written in blocks of kWriteSlots, so
    // memory does not grow with the set; the first covers any torn bytes at
    // the end, and a set of up to kWriteSlots entries is one write.
    constexpr std::int64_t kWriteSlots = 256;
    const auto slotBytes = static_cast<std::int64_t>(kHistoryEntryBytes);
    const auto size = static_cast<std::uint32_t>(set.size());
    const bool fresh = file->fileBytes() < slotBytes;
    if (fresh) next = 1;
    const std::int64_t start = fresh ? 0 : file->positionOf(next) - 1;  // a byte offset
    const std::int64_t wholeEnd = fresh ? 0 : file->positionOf(file->slots() + 1) - 1;
    const std::int64_t headerSlots = fresh ? 1 : 0;
    const bool grows = start + (headerSlots + size) * slotBytes > wholeEnd;
    const std::int64_t slots = headerSlots + size + (grows ? kHistoryGrowthEntries - 1 : 0);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(slots, kWriteSlots) * slotBytes));
    std::int64_t filled = 0;              // slots in `block`
    std::int64_t offset = start;          // where `block` goes
    auto put = [&](std::int64_t count) {  // `count` more slots in the block; full: written
        filled += count;
        if (filled < kWriteSlots && offset + filled * slotBytes < start + slots * slotBytes) return;
        onHistory([&] {
            files.writeBytesAt(kHistoryFileNumber, offset + 1,
                               std::span(block).first(static_cast<std::size_t>(filled * slotBytes)));
        });
        offset += filled * slotBytes;
        filled = 0;
        std::fill(block.begin(), block.end(), std::uint8_t{0});
    };
    onHistory([&] {
        if (!fresh && !grows && file->fileBytes() != wholeEnd) files.setFileLength(kHistoryFileNumber, wholeEnd);
    });
    if (fresh) {
        const EncodedEntry header = encodeHeader();
        std::copy(header.begin(), header.end(), block.begin());
        put(1);
    }
    HistoryEntry entry;
    entry.timeMicros = nowMicros();
    entry.source = set.kind;
    entry.changeSet = static_cast<std::uint32_t>(next);
    entry.changeSetSize = size;
    std::optional<EntryBlocks> blocks;
    if (!set.takenBack.empty()) blocks.emplace(*file);
    onHistory([&] {
        forEachChange(set, blocks ? &*blocks : nullptr, [&](const ChangeRecord& change) {
            entry.recordNumber = static_cast<std::int32_t>(change.recordNumber);
            entry.reference = change.reference;
            entry.sourceName = change.sourceName;
            // A record that comes twice: its second "before" is its first "after".
            const auto before = recordAt(change.recordNumber);
            std::copy(before.begin(), before.end(), entry.before.bytes.begin());
            entry.after = change.record;
            std::copy(change.record.bytes.begin(), change.record.bytes.end(), before.begin());
            touched[static_cast<std::size_t>(change.recordNumber - low)] = true;
            encodeEntryInto(
                entry, std::span<std::uint8_t, kHistoryEntryBytes>(
                           block.data() + static_cast<std::size_t>(filled) * kHistoryEntryBytes, kHistoryEntryBytes));
            put(1);
        });
        // The free slots a growing file gets past the set, in the last block.
        for (std::int64_t left = slots - headerSlots - size; left > 0;) {
            const std::int64_t now = std::min(left, kWriteSlots - filled);
            left -= now;
            put(now);
        }
        files.flushArchiveData(kHistoryFileNumber);
        files.closeFile(kHistoryFileNumber);
        if (!existed) files.flushFolder();
    });
    // The records. Each once, from `found`, which now holds what the set
    // leaves in its stretch: each run of consecutive records in one write.
    // A record the set holds twice is written once, with what its last entry
    // wrote, so a crash leaves it as the set found it or as the set leaves it.
    writeRuns(files, archive, low, found, touched);
    archive.flush();
    result.id = next;
    result.firstEntry = next;
    result.lastEntry = next + size - 1;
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

// The pointers lead into `entries` and hold only while that vector is unchanged.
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
        // No current records are given: the index serves only for the number of used slots and the
        // torn bytes, and its states mean nothing here.
        const HistoryIndex index(file, {});
        history.tornBytes = index.tornBytes();
        file.forEach(
            [&](const StoredEntry& stored) {
                history.entries.push_back(stored);
                return true;
            },
            1, index.usedSlots());
        // With no slot in use the limit above is 0, which forEach takes as none, so a lone torn
        // slot would have been listed.
        if (index.usedSlots() == 0) history.entries.clear();
        // Closed here so that a failure is reported as a HistoryError; the closer would swallow
        // it.
        files.closeFile(kHistoryFileNumber);
    });
    return history;
}

}  // namespace vexo
