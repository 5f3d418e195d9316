#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "operations/operation_context.hpp"
#include "patches/patch_plan.hpp"
#include "portrait/records/archive_history.hpp"

namespace vexo {

// Mods shared as patches of the records they changed (docs/PATCHES.md).

// patch create BASE MODDED OUT [RANGE], or patch create ARCHIVE --since ENTRY
// OUT: the records (of RANGE) that differ, or were written after the entry,
// each expecting the bytes of the base.
struct PatchCreateOptions {
    std::filesystem::path base;    // with `since`: the archive
    std::filesystem::path modded;  // not with `since`
    std::filesystem::path out;
    std::optional<std::string> range;  // a range list of the records compared; none: all
    std::optional<std::int64_t> since;
    bool bps = false;  // a BPS patch of the whole archive instead of the record patch
    std::string title;
    std::string author;
    std::string description;
    bool force = false;  // replace an existing OUT
};
struct PatchCreateReport {
    std::filesystem::path out;
    bool bps = false;
    std::vector<int> records;  // in the patch
    std::size_t bytes = 0;     // of the file written
};
PatchCreateReport createPatch(const PatchCreateOptions& options, const OperationContext& context);

// patch apply ARCHIVE PATCH: a record patch, a BPS or (with force) an IPS
// patch, decided against the archive under its write lock; its records are
// written as one change set.
struct PatchApplyOptions {
    std::filesystem::path archive;
    std::filesystem::path patch;
    bool dryRun = false;
    bool skipConflicts = false;  // write the records without conflict, leave the others
    bool force = false;          // write every record, conflicts too; apply an IPS patch
};
struct PatchApplyReport {
    std::filesystem::path archive;
    std::filesystem::path patch;
    bool dryRun = false;
    Plan plan;  // each item `chosen` when written (or, in a dry run, when it would be)
    PlanChoice choice;
    bool applied = false;  // written (nothing to write counts): not refused, no dry run
    // Refused for its conflicts: nothing written, and the one line that says
    // why ("m.vxp: 1 conflict with kaodata.dat (record 21); nothing written
    // ..."), to report as a failure after the records.
    std::string refusal;
    WrittenChangeSet written;
};
PatchApplyReport applyPatch(const PatchApplyOptions& options, const OperationContext& context);

// patch show PATCH [ARCHIVE]: the header and the records; with ARCHIVE, what
// applying would do to each, and `png` drawn: each record before and after.
struct PatchShowOptions {
    std::filesystem::path patch;
    std::filesystem::path archive;  // empty: none
    std::filesystem::path png;      // empty: none (needs the archive)
    int scale = 1;
};
struct PatchShowReport {
    std::filesystem::path patch;
    PatchKind kind = PatchKind::record;
    std::size_t bytes = 0;
    RecordPatch header;          // a record patch: its texts and records
    BpsPatch bps;                // a BPS patch: its sizes, CRC-32s and metadata
    bool bpsRecordCrcs = false;  // its metadata holds the CRC-32 of each record of its base
    std::size_t hunks = 0;       // an IPS patch
    // Without an archive: each record and the CRC-32 it expects (none for IPS).
    std::vector<std::pair<int, std::optional<std::uint32_t>>> records;
    std::filesystem::path archive;
    std::optional<Plan> plan;   // with an archive
    std::filesystem::path png;  // asked for
    bool drawn = false;         // written: the plan has records
};
PatchShowReport showPatch(const PatchShowOptions& options, const OperationContext& context);

}  // namespace vexo
