#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "patches/bps_patch.hpp"
#include "patches/ips_patch.hpp"
#include "patches/record_patch.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

// What a patch of any of the three formats would do to an archive, record by
// record, before anything is written: plain functions of the patch and the
// archive's records (patch apply and patch show decide and report from it).

enum class PatchKind { record, bps, ips };
// The format `bytes` begin as; nullopt: none of the three.
std::optional<PatchKind> patchKindOf(std::span<const std::uint8_t> bytes);

// What a patch would do to one record of an archive.
struct PlanItem {
    int recordNumber = 0;
    RecordOutcome outcome = RecordOutcome::write;
    std::optional<std::uint32_t> expectedCrc;  // none for IPS, and BPS made elsewhere
    std::uint32_t actualCrc = 0;
    PortraitRecord before;
    PortraitRecord after;
    std::int64_t lastEntry = 0;  // the history entry that last wrote the record (conflicts)
    std::string lastEntryName;   // "entry 41 (import)"
    bool chosen = false;         // chosen to be written (in a dry run: would be)
};

struct Plan {
    PatchKind kind = PatchKind::record;
    std::vector<PlanItem> items;  // ascending record numbers
};

// The archive a patch is planned against, as it stands, with what its history
// says of the records.
struct PlanTarget {
    std::string name;  // as messages name it
    std::int64_t length = 0;
    std::vector<PortraitRecord> records;                 // the whole records it holds
    std::vector<std::uint8_t> bytes;                     // the same as bytes
    std::function<std::int64_t(int)> lastEntryOf;        // the entry that last wrote record n; 0: none
    std::function<std::string(std::int64_t)> entryName;  // "entry 41 (import)"
};

// The records as the bytes of an archive, one after the other.
std::vector<std::uint8_t> archiveBytesOf(std::span<const PortraitRecord> records);

// A record patch's plan: each of its records written, already there or a
// conflict (with the entry that last wrote it). A record past the end of the
// target throws PatchError.
Plan planFor(const RecordPatch& patch, const PlanTarget& target);

// Whether a BPS patch was made from the target: its size and CRC-32 are the
// patch's source's. When they are not, `differing` names the records that
// differ from the base, where the patch carries each record's CRC-32.
struct BpsBase {
    bool matches = false;
    std::optional<std::vector<int>> differing;
};
BpsBase bpsBaseOf(const BpsPatch& patch, const PlanTarget& target);
// The plan of a BPS patch of the target's length made from it (bpsBaseOf):
// every record whose bytes it changes. Throws PatchError for a damaged patch.
Plan planFor(const BpsPatch& patch, const PlanTarget& target);
// The plan of an IPS patch (a target of whole records): every record it
// touches, changed or not.
Plan planFor(const IpsPatch& patch, const PlanTarget& target);

// What applying chooses to write: the records without conflict, and the
// conflicts too with `force`. Any conflict refuses the whole patch unless
// `skipConflicts` or `force`.
struct PlanChoice {
    std::vector<int> touched;    // every record of the plan
    std::vector<int> conflicts;  // those in conflict
    bool refused = false;        // nothing is written
    std::size_t toWrite = 0;     // records chosen
};
PlanChoice choosePlanItems(Plan& plan, bool force, bool skipConflicts);

// A CRC-32 as eight hex digits.
std::string hex32(std::uint32_t value);

}  // namespace vexo
