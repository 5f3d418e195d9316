#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patches/patch_error.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

// The archive's own patch format (docs/PATCHES.md): whole records, each with
// the CRC-32 of the record it expects to replace, so that patches on different
// records apply in any order and a record changed by someone else is found.

inline constexpr std::array<std::uint8_t, 8> kPatchMagic{'V', 'E', 'X', 'O', 'P', 'T', 'C', 'H'};
inline constexpr std::uint16_t kPatchVersion = 1;
// Each of title, author and description, in bytes of UTF-8.
inline constexpr std::size_t kPatchTextBytes = 65535;

struct PatchRecord {
    int recordNumber = 0;           // 1 to kRecordCount
    std::uint32_t expectedCrc = 0;  // CRC-32 of the record the patch replaces
    PortraitRecord record;          // what it writes

    bool operator==(const PatchRecord&) const = default;
};

struct RecordPatch {
    std::string title;
    std::string author;
    std::string description;
    std::vector<PatchRecord> records;  // ascending record numbers, each once

    bool operator==(const RecordPatch&) const = default;
};

// The zlib level patches are written at, chosen by bench/patch_bench.cpp
// (bytes and time of each level). A reader takes any level: the body is one
// zlib stream whatever it was compressed at.
inline constexpr int kPatchCompressionLevel = 6;

// The file's bytes, the body compressed at zlib level `level` (1 to 9).
// Throws PatchError for texts that are too long or not UTF-8, for no
// records, a record number outside 1 to kRecordCount or a record twice.
std::vector<std::uint8_t> encodePatch(const RecordPatch& patch, int level = kPatchCompressionLevel);

// Reads a whole file; anything but a well-formed patch of a version this code
// reads throws PatchError saying what is wrong. Never reads past `bytes`.
RecordPatch decodePatch(std::span<const std::uint8_t> bytes);

// Whether `bytes` begin as a patch of this format (of any version).
bool looksLikeRecordPatch(std::span<const std::uint8_t> bytes);

// A patch that turns `base` into `modded` over the records `numbers` (all
// records both hold when empty): every record that differs, expecting its
// bytes in `base`.
RecordPatch patchBetween(std::span<const PortraitRecord> base, std::span<const PortraitRecord> modded,
                         std::span<const int> numbers = {});

// What applying a patch would do to each of its records, against the records
// an archive holds (record n at index n - 1).
enum class RecordOutcome {
    write,         // the archive holds what the patch expects
    alreadyThere,  // the archive already holds the patch's bytes
    conflict,      // it holds something else
    missing,       // the archive is too short to hold the record
};
struct PlannedRecord {
    int recordNumber = 0;
    RecordOutcome outcome = RecordOutcome::write;
    std::uint32_t expectedCrc = 0;
    std::uint32_t actualCrc = 0;  // of the record the archive holds (0 when missing)
};
std::vector<PlannedRecord> planPatch(const RecordPatch& patch, std::span<const PortraitRecord> current);

std::uint32_t crcOfRecord(const PortraitRecord& record);

// Whether `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);

}  // namespace vexo
