// The history's byte layout (docs/HISTORY.md, "Format 2" and "Format 1"):
// where each field of an entry and of the header lies, little-endian, and the
// checks a slot must pass to be read. The layout of format 1 is that of
// format 2 up to its checksum, so both are decoded by one function.
// What it promises and relies on: the top of history_format.hpp.
#include "portrait/records/history_format.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "shell/files/crc32.hpp"

namespace vexo {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'X', 'H', 'S'};
constexpr std::array<std::uint8_t, 4> kHeaderMagic = {'V', 'X', 'H', 'F'};
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kSourceAt = 6;
constexpr std::size_t kTimeAt = 8;
constexpr std::size_t kRecordAt = 16;
constexpr std::size_t kReferenceAt = 20;
// With 1920 bytes a record, the before image starts at 24, the after image at 1944, and the shared
// layout ends at 3864.
constexpr std::size_t kBeforeAt = 24;
constexpr std::size_t kAfterAt = kBeforeAt + kRecordBytes;
constexpr std::size_t kChecksumAtV1 = kAfterAt + kRecordBytes;
static_assert(kChecksumAtV1 + 4 == kHistoryEntryBytesV1);
// The same offset as kChecksumAtV1: these four bytes are the checksum in format 1 and the change
// set in format 2, so the format must be known before they are read.
constexpr std::size_t kChangeSetAt = kAfterAt + kRecordBytes;
constexpr std::size_t kChangeSetSizeAt = kChangeSetAt + 4;
constexpr std::size_t kNameLengthAt = kChangeSetSizeAt + 4;
constexpr std::size_t kNameAt = kNameLengthAt + 1;
constexpr std::size_t kChecksumAt = kHistoryEntryBytes - 4;
// The longest name must end at or before the checksum, or sealing the slot would overwrite its
// last bytes.
static_assert(kNameAt + kSourceNameBytes <= kChecksumAt);

// The type of the value decides how many bytes are written, so a field whose type changes width
// moves the layout. The low byte goes first: a 16-bit 0x0102 is stored as 02 01. Negative values
// keep their two's complement bytes.
template <typename Bytes, typename Value>
void put(Bytes& bytes, std::size_t at, Value value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(Value); ++i, bits >>= 8) bytes[at + i] = static_cast<std::uint8_t>(bits);
}

// Starts at the highest byte and shifts down to the lowest, the reverse of put; Value must have
// the width the field was written with.
template <typename Value>
Value get(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = sizeof(Value); i-- > 0;) bits = bits << 8 | bytes[at + i];
    return static_cast<Value>(bits);
}

bool checksumHolds(std::span<const std::uint8_t> bytes, std::size_t checksumAt) {
    return get<std::uint32_t>(bytes, checksumAt) == crc32Of(bytes.first(checksumAt));
}

// A name cut to at most kSourceNameBytes bytes, never inside a UTF-8 character.
std::string shortName(const std::string& name) {
    if (name.size() <= kSourceNameBytes) return name;
    // name[end] is the first byte cut off. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back to the lead byte and drops that character whole.
    std::size_t end = kSourceNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// The fields of format 2 past those of format 1; false when they do not fit
// entry `number` (a change set begins at or before its entry and holds it).
bool decodeChangeSet(std::span<const std::uint8_t> bytes, std::int64_t number, HistoryEntry& entry) {
    entry.changeSet = get<std::uint32_t>(bytes, kChangeSetAt);
    entry.changeSetSize = get<std::uint32_t>(bytes, kChangeSetSizeAt);
    const std::size_t length = bytes[kNameLengthAt];
    // A set that begins at entry 5 with size 3 holds 5, 6 and 7; entry 8 gives 8 - 5 >= 3 and is
    // refused. The length is checked here too, before it is used to copy the name.
    if (length > kSourceNameBytes || entry.changeSet == 0 || entry.changeSet > number || entry.changeSetSize == 0 ||
        number - entry.changeSet >= entry.changeSetSize) {
        return false;
    }
    entry.sourceName.assign(bytes.begin() + kNameAt, bytes.begin() + kNameAt + static_cast<std::ptrdiff_t>(length));
    return true;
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
    // decodeEntry casts the stored number without checking it, so a value outside the enumerators
    // can arrive here and is shown by its number.
    return "source " + std::to_string(static_cast<int>(source));
}

// Leaves the slot unsealed: the caller writes whatever follows the two records and then calls
// sealSlot.
void encodeSharedFields(const HistoryEntry& entry, std::uint16_t version, std::span<std::uint8_t> slot) {
    std::copy(kMagic.begin(), kMagic.end(), slot.begin());
    put(slot, kVersionAt, version);
    put(slot, kSourceAt, static_cast<std::uint16_t>(entry.source));
    put(slot, kTimeAt, entry.timeMicros);
    put(slot, kRecordAt, entry.recordNumber);
    put(slot, kReferenceAt, entry.reference);
    std::copy(entry.before.bytes.begin(), entry.before.bytes.end(), slot.begin() + kBeforeAt);
    std::copy(entry.after.bytes.begin(), entry.after.bytes.end(), slot.begin() + kAfterAt);
}

// Must come last, since the checksum covers every byte before the final four. Its place follows
// from the length of the span, so the span must be exactly one slot of its format.
void sealSlot(std::span<std::uint8_t> slot) {
    const std::size_t at = slot.size() - 4;
    put(slot, at, crc32Of(std::span<const std::uint8_t>(slot).first(at)));
}

// Bytes between the name and the checksum are not written but are covered by the checksum;
// encodeEntry passes a zeroed slot, so there they are zero.
void encodeEntryInto(const HistoryEntry& entry, std::span<std::uint8_t, kHistoryEntryBytes> slot) {
    encodeSharedFields(entry, kHistoryVersion, slot);
    put(slot, kChangeSetAt, entry.changeSet);
    put(slot, kChangeSetSizeAt, entry.changeSetSize);
    const std::string name = shortName(entry.sourceName);
    slot[kNameLengthAt] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), slot.begin() + kNameAt);
    sealSlot(slot);
}

EncodedEntry encodeEntry(const HistoryEntry& entry) {
    EncodedEntry bytes{};
    encodeEntryInto(entry, bytes);
    return bytes;
}

EncodedEntry encodeHeader() {
    EncodedEntry bytes{};
    std::copy(kHeaderMagic.begin(), kHeaderMagic.end(), bytes.begin());
    put(bytes, kVersionAt, kHistoryVersion);
    sealSlot(bytes);
    return bytes;
}

bool isHeaderSlot(std::span<const std::uint8_t, kHistoryEntryBytes> slot) {
    return std::equal(kHeaderMagic.begin(), kHeaderMagic.end(), slot.begin());
}

// Expects a slot isHeaderSlot has accepted, as it does not look at the magic. False also covers a
// failed checksum, so it does not prove the header intact.
bool headerIsNewer(std::span<const std::uint8_t, kHistoryEntryBytes> slot) {
    return checksumHolds(slot, kChecksumAt) && get<std::uint16_t>(slot, kVersionAt) > kHistoryVersion;
}

// All bytes zero: the first is, and each equals the next (one memcmp).
bool allZero(std::span<const std::uint8_t> bytes) {
    return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

EntryCheck decodeEntry(HistoryFormat format, std::span<const std::uint8_t> bytes, std::int64_t number,
                       HistoryEntry& entry) {
    // Tested before the magic, or an empty slot would count as damaged.
    if (allZero(bytes)) return EntryCheck::free;
    const std::size_t checksumAt = format == HistoryFormat::one ? kChecksumAtV1 : kChecksumAt;
    const bool tagged = std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
    // The checksum is verified before the version is trusted, so newerVersion is reported only for
    // an intact slot.
    if (!tagged || !checksumHolds(bytes, checksumAt)) return EntryCheck::damaged;
    const auto version = get<std::uint16_t>(bytes, kVersionAt);
    // In a format 2 history an entry of version 1 is damaged, while one of version 3 is newer.
    if (version == 0 || version < static_cast<std::uint16_t>(format)) return EntryCheck::damaged;
    if (version > static_cast<std::uint16_t>(format)) return EntryCheck::newerVersion;
    entry.source = static_cast<HistorySource>(get<std::uint16_t>(bytes, kSourceAt));
    entry.timeMicros = get<std::int64_t>(bytes, kTimeAt);
    entry.recordNumber = get<std::int32_t>(bytes, kRecordAt);
    entry.reference = get<std::uint32_t>(bytes, kReferenceAt);
    std::copy_n(bytes.begin() + kBeforeAt, kRecordBytes, entry.before.bytes.begin());
    std::copy_n(bytes.begin() + kAfterAt, kRecordBytes, entry.after.bytes.begin());
    // Format 1 stores no change set, so each entry becomes a set of its own: entry 7 gets change
    // set 7, size 1. The name is cleared because the caller may reuse the entry object.
    if (format == HistoryFormat::one) {
        entry.changeSet = static_cast<std::uint32_t>(number);
        entry.changeSetSize = 1;
        entry.sourceName.clear();
    } else if (!decodeChangeSet(bytes, number, entry)) {
        return EntryCheck::damaged;
    }
    // Checked last, so with badRecord the entry's fields are already filled in.
    if (entry.recordNumber < 1 || entry.recordNumber > kRecordCount) return EntryCheck::badRecord;
    return EntryCheck::valid;
}

int pixelsChanged(const PortraitRecord& before, const PortraitRecord& after) {
    int changed = 0;
    for (std::size_t group = 0; group < static_cast<std::size_t>(kGroupCount); ++group) {
        unsigned differ = 0;
        for (std::size_t plane = 0; plane < static_cast<std::size_t>(kPlanes); ++plane) {
            const std::size_t at = group * kPlanes + plane;
            // A bit is set when that pixel differs in at least one plane, so a pixel counts once.
            // Differences of 0x81, 0x01 and 0x00 in the three planes combine to 0x81: two pixels.
            differ |= static_cast<unsigned>(before.bytes[at] ^ after.bytes[at]);
        }
        changed += std::popcount(differ);
    }
    return changed;
}

}  // namespace vexo
