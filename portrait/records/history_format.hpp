#pragma once

// The history's bytes: the sizes of its slots, an entry and the header as
// values, and their encoding (docs/HISTORY.md, "Formats").
//
// Promises: encodeEntry() and encodeHeader() give the slots of format 2 to the
// byte; decodeEntry() takes any bytes of a slot's size (of either format) and
// says what they hold, never reading past them. Relies on: crc32Of() for the
// checksums, and nothing of the file layer.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "portrait/records/portrait_record.hpp"

namespace vexo {

inline constexpr int kHistoryFileNumber = 9;
// The format written: 2. Format 1 (the first release's) is read, and turned
// into format 2 by the first write (docs/HISTORY.md, "Formats").
inline constexpr std::uint16_t kHistoryVersion = 2;
inline constexpr std::size_t kHistoryEntryBytes = 4096;    // a slot of format 2
inline constexpr std::size_t kHistoryEntryBytesV1 = 3868;  // a slot of format 1
inline constexpr std::int64_t kHistoryGrowthEntries = 16;
inline constexpr std::size_t kSourceNameBytes = 63;

// What wrote a change set. The numbers are stored; never reuse one.
enum class HistorySource : std::uint16_t {
    editorSave = 1,
    editorCopy = 2,
    toolImport = 3,
    sheetImport = 4,
    restore = 5,
    undo = 6,
    batchImport = 7,
    patchApply = 8,
    redo = 9,
    paint = 10,  // the studio's paint panel: a whole painting of one record
};
// "editor save", "copy", "import", ...; "source N" for a number not known here.
std::string sourceName(HistorySource source);

struct HistoryEntry {
    std::int64_t timeMicros = 0;  // since 1970-01-01 00:00 UTC
    HistorySource source = HistorySource::editorSave;
    std::int32_t recordNumber = 0;
    // The entry an undo or redo takes back, or the one a restore took its bytes from; 0: none.
    std::uint32_t reference = 0;
    // The change set: the number of its first entry, and how many entries it has.
    std::uint32_t changeSet = 0;
    std::uint32_t changeSetSize = 1;
    std::string sourceName;  // where the record came from (a file, a sheet cell); may be empty
    PortraitRecord before;
    PortraitRecord after;

    bool operator==(const HistoryEntry&) const = default;
};

enum class HistoryFormat { one = 1, two = 2 };

using EncodedEntry = std::array<std::uint8_t, kHistoryEntryBytes>;
// A format-2 slot; the first slot of a format-2 history is its header.
EncodedEntry encodeEntry(const HistoryEntry& entry);
EncodedEntry encodeHeader();
// encodeEntry() into a slot of zero bytes (the writer's block).
void encodeEntryInto(const HistoryEntry& entry, std::span<std::uint8_t, kHistoryEntryBytes> slot);
// The fields an entry of either format holds at the same places (its tag,
// `version`, source, time, record, reference, before and after), and the
// checksum of a slot's bytes but its last four, stored in them: together, an
// entry of format 1.
void encodeSharedFields(const HistoryEntry& entry, std::uint16_t version, std::span<std::uint8_t> slot);
void sealSlot(std::span<std::uint8_t> slot);

// The first slot of a history: whether it begins with the header's tag, and
// whether it is a whole header (its checksum right) of a newer format.
bool isHeaderSlot(std::span<const std::uint8_t, kHistoryEntryBytes> slot);
bool headerIsNewer(std::span<const std::uint8_t, kHistoryEntryBytes> slot);
// Bytes that are all zero: a free slot, or free space past the last one.
bool allZero(std::span<const std::uint8_t> bytes);

// free: all zero bytes, no entry. damaged: no tag, a wrong checksum, version 0,
// or a change set that does not fit its place. badRecord: whole, but naming a
// record outside 1 to 307 (never written back).
enum class EntryCheck : std::uint8_t { valid, damaged, newerVersion, badRecord, free };
// `bytes` is one slot of `format`; `number` is its entry number (for the change
// set's check; format 1: each entry is its own change set).
EntryCheck decodeEntry(HistoryFormat format, std::span<const std::uint8_t> bytes, std::int64_t number,
                       HistoryEntry& entry);

struct StoredEntry {
    std::int64_t number = 0;  // from 1, its place in the file
    EntryCheck check = EntryCheck::valid;
    HistoryEntry entry;
};

// Pixels whose colour differs between two records (an entry's before and after).
int pixelsChanged(const PortraitRecord& before, const PortraitRecord& after);

}  // namespace vexo
