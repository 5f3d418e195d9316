/*
 * Turns a patch of any of the three formats into a list of items, each with a record's bytes
 * before and after and an outcome. A record patch is judged record by record through planPatch and
 * can meet conflicts; BPS and IPS patches are applied to the target's bytes as a whole, and the
 * result is compared with the target. choosePlanItems then marks the items to write; the archive
 * itself is not written here.
 */
#include "patches/patch_plan.hpp"

#include <algorithm>
#include <cstdio>

#include "patches/archive_patches.hpp"
#include "shell/files/crc32.hpp"

namespace vexo {
namespace {

PortraitRecord recordAt(std::span<const std::uint8_t> bytes, int recordNumber) {
    PortraitRecord record;
    // Record numbers count from 1, so record 3 begins at 2 * kRecordBytes. The caller must know
    // that the whole record lies inside `bytes`.
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(recordNumber - 1) * kRecordBytes;
    std::copy(from, from + kRecordBytes, record.bytes.begin());
    return record;
}

// Items for the records whose bytes differ between the archive and a whole
// new file of the same length, and the records `touched` besides.
std::vector<PlanItem> itemsOfTarget(const PlanTarget& target, std::span<const std::uint8_t> patched,
                                    std::span<const int> touched,
                                    const std::optional<std::vector<std::uint32_t>>& expected) {
    std::vector<int> numbers(touched.begin(), touched.end());
    for (const int n : recordsDiffering(target.bytes, patched)) numbers.push_back(n);
    // A record can be both touched and changed; sorting brings the two entries together for unique
    // and gives the plan its ascending order.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<PlanItem> items;
    for (const int n : numbers) {
        PlanItem item;
        item.recordNumber = n;
        item.before = target.records[static_cast<std::size_t>(n) - 1];
        item.after = recordAt(patched, n);
        item.actualCrc = crcOfRecord(item.before);
        // A touched record whose bytes come out the same is reported but not written. No conflict
        // arises on this path.
        item.outcome = item.before == item.after ? RecordOutcome::alreadyThere : RecordOutcome::write;
        // The first CRC belongs to record 1; a record past the end of the list keeps no expected
        // CRC.
        if (expected && static_cast<std::size_t>(n) <= expected->size()) item.expectedCrc = (*expected)[n - 1];
        items.push_back(item);
    }
    return items;
}

}  // namespace

std::optional<PatchKind> patchKindOf(std::span<const std::uint8_t> bytes) {
    if (looksLikeRecordPatch(bytes)) return PatchKind::record;
    if (looksLikeBps(bytes)) return PatchKind::bps;
    if (looksLikeIps(bytes)) return PatchKind::ips;
    return std::nullopt;
}

std::vector<std::uint8_t> archiveBytesOf(std::span<const PortraitRecord> records) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(records.size() * kRecordBytes);
    for (const PortraitRecord& record : records) bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
    return bytes;
}

Plan planFor(const RecordPatch& patch, const PlanTarget& target) {
    Plan plan{PatchKind::record, {}};
    const auto planned = planPatch(patch, target.records);
    // planPatch returns one entry for each patch record in the same order, so index k names the
    // same record in both lists.
    for (std::size_t k = 0; k < planned.size(); ++k) {
        const PlannedRecord& p = planned[k];
        // Checked before target.records is indexed below; one such record refuses the whole patch.
        if (p.outcome == RecordOutcome::missing) {
            throw PatchError("writes record " + std::to_string(p.recordNumber) + ", past the end of " + target.name +
                             " (" + std::to_string(target.length) + " bytes)");
        }
        PlanItem item;
        item.recordNumber = p.recordNumber;
        item.outcome = p.outcome;
        item.expectedCrc = p.expectedCrc;
        item.actualCrc = p.actualCrc;
        item.before = target.records[static_cast<std::size_t>(p.recordNumber) - 1];
        item.after = patch.records[k].record;
        if (p.outcome == RecordOutcome::conflict) {
            item.lastEntry = target.lastEntryOf(p.recordNumber);
            if (item.lastEntry != 0) item.lastEntryName = target.entryName(item.lastEntry);
        }
        plan.items.push_back(item);
    }
    return plan;
}

BpsBase bpsBaseOf(const BpsPatch& patch, const PlanTarget& target) {
    BpsBase base;
    base.matches = patch.sourceSize == target.bytes.size() && crc32Of(target.bytes) == patch.sourceCrc;
    if (!base.matches) {
        // `differing` stays nullopt when the metadata holds no CRCs, which is not the same as an
        // empty list: there the CRCs were compared and no record differed.
        if (const auto crcs = sourceRecordCrcs(patch.metadata))
            base.differing = recordsDifferingFrom(target.bytes, *crcs);
    }
    return base;
}

Plan planFor(const BpsPatch& patch, const PlanTarget& target) {
    // applyBps throws when the target is not the patch's source, so a caller that wants to name
    // the differing records asks bpsBaseOf first.
    return {PatchKind::bps, itemsOfTarget(target, applyBps(patch, target.bytes), {}, sourceRecordCrcs(patch.metadata))};
}

Plan planFor(const IpsPatch& patch, const PlanTarget& target) {
    // The touched records are passed along so that hunks writing the bytes already there still
    // show in the plan.
    return {PatchKind::ips, itemsOfTarget(target, applyIps(patch, target.bytes), recordsTouched(patch), std::nullopt)};
}

PlanChoice choosePlanItems(Plan& plan, bool force, bool skipConflicts) {
    PlanChoice choice;
    for (PlanItem& item : plan.items) {
        choice.touched.push_back(item.recordNumber);
        if (item.outcome == RecordOutcome::conflict) choice.conflicts.push_back(item.recordNumber);
        item.chosen = item.outcome == RecordOutcome::write || (item.outcome == RecordOutcome::conflict && force);
    }
    // Refusal is known only once every item has been seen, hence the second pass. With two writes
    // and one conflict, no option chooses 0 records, `skipConflicts` 2 and `force` 3; with both
    // options, `force` wins.
    choice.refused = !choice.conflicts.empty() && !skipConflicts && !force;
    for (PlanItem& item : plan.items) {
        if (choice.refused) item.chosen = false;
        choice.toWrite += item.chosen ? 1 : 0;
    }
    return choice;
}

std::string hex32(std::uint32_t value) {
    // Eight digits and the closing null; 0x1a2b becomes "00001a2b".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace vexo
