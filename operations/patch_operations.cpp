// patch create, apply and show.
#include "operations/patch_operations.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "operations/operation_inputs.hpp"
#include "operations/record_range.hpp"
#include "operations/report_text.hpp"
#include "patches/archive_patches.hpp"
#include "pictures/contact_sheet.hpp"
#include "shell/files/crc32.hpp"

namespace vexo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Larger than any patch of a 307-record archive can be, even a BPS of
// literal bytes only.
constexpr std::uintmax_t kLargestPatchFile = 16u << 20;

Bytes readPatchFile(const fs::path& file) {
    return readInputFile(file, kLargestPatchFile, "larger than any patch of an archive");
}

// The first bytes decide the kind, not the extension, so a renamed patch is still recognised.
PatchKind kindOf(const fs::path& file, std::span<const std::uint8_t> bytes) {
    if (const std::optional<PatchKind> kind = patchKindOf(bytes)) return *kind;
    throw ToolError(file, "not a patch: it begins as none of a record patch (VEXOPTCH), BPS (BPS1) or IPS (PATCH)");
}

// The decoder's error knows nothing of the file; it is rethrown here with the patch's name in
// front.
RecordPatch decodeOrRefuse(const fs::path& file, std::span<const std::uint8_t> bytes) {
    try {
        return decodePatch(bytes);
    } catch (const PatchError& error) {
        throw ToolError(file, error.what());
    }
}

// The archive as it stands and its history, inside a reader or chooser of
// the history (the functions use `view`, valid only there).
PlanTarget targetOf(const fs::path& archive, std::int64_t length, std::vector<PortraitRecord> records,
                    const HistoryView& view) {
    // `length` is the true size of the archive, while `bytes` is rebuilt from the records read.
    // The two differ when the file does not consist of exactly those records, which is what
    // `requireWholeRecords` tests.
    PlanTarget target{archive.string(), length, std::move(records), {}, {}, {}};
    target.bytes = archiveBytesOf(target.records);
    target.lastEntryOf = [&view](int recordNumber) { return view.lastEntryOf(recordNumber); };
    // Gives "entry 12" and adds the source in brackets only if there is a history file and the
    // entry passes its check, so a damaged entry's source is not quoted.
    target.entryName = [&view](std::int64_t number) {
        std::string name = "entry " + std::to_string(number);
        if (view.file != nullptr) {
            const StoredEntry stored = view.file->read(number);
            if (stored.check == EntryCheck::valid) name += " (" + sourceName(stored.entry.source) + ")";
        }
        return name;
    };
    return target;
}

// Runs `use` on the archive as it stands, under a shared lock, writing nothing.
void withTarget(const OperationContext& context, const fs::path& archive,
                const std::function<void(const PlanTarget&)>& use) {
    readArchiveHistory(context.lock, archive, [&](const ArchiveState& state, const HistoryView& view) {
        use(targetOf(archive, state.length, state.records, view));
    });
}

void requireWholeRecords(const PlanTarget& target, PatchKind kind) {
    // BPS and IPS patches address bytes of the whole file, so bytes outside the records would have
    // no place in a plan made of records.
    if (static_cast<std::size_t>(target.length) != target.bytes.size()) {
        throw ToolError(target.name, std::string("is not whole records; a ") +
                                         (kind == PatchKind::bps ? "BPS" : "IPS") +
                                         " patch applies to whole records only");
    }
}

// A BPS patch made from the target and keeping its length, else ToolError
// naming the patch.
void requireBpsBase(const fs::path& patchFile, const BpsPatch& patch, const PlanTarget& target,
                    const std::string& outcome) {
    // The cause is chosen from the most to the least telling: the records known to differ, then a
    // different size, and only with equal sizes the two checksums.
    const BpsBase base = bpsBaseOf(patch, target);
    if (!base.matches) {
        std::string cause = "made for another archive";
        if (base.differing) {
            cause += ": records " + describeRecords(*base.differing) + " of " + target.name + " differ from its base";
        } else if (patch.sourceSize != target.bytes.size()) {
            cause += " (of " + std::to_string(patch.sourceSize) + " bytes; " + target.name + " is " +
                     std::to_string(target.bytes.size()) + ")";
        } else {
            cause += " (its base's CRC-32 is " + hex32(patch.sourceCrc) + ", " + target.name + "'s " +
                     hex32(crc32Of(target.bytes)) + ")";
        }
        throw ToolError(patchFile, cause + outcome);
    }
    // Even with the right base, a patch that changes the length is refused, since a plan replaces
    // records and cannot add or remove any.
    if (patch.targetSize != patch.sourceSize) {
        throw ToolError(patchFile, "would make " + target.name + " " + std::to_string(patch.targetSize) +
                                       " bytes long; it is " + std::to_string(patch.sourceSize) + outcome);
    }
}

// The plan of a patch against an archive. Bad input and, for BPS, another
// base throw ToolError naming the patch; `outcome` ends each refusal ("; nothing
// written" when applying).
Plan planOf(const fs::path& patchFile, std::span<const std::uint8_t> bytes, const PlanTarget& target,
            const std::string& outcome) {
    const PatchKind kind = kindOf(patchFile, bytes);
    // Covers both parsing and planning, so a `PatchError` from either names the patch and ends in
    // `outcome`. Parsing comes before the test for whole records: a broken BPS or IPS patch is
    // reported as such whatever the archive looks like.
    try {
        // A record patch needs neither the whole-records test nor one base for the entire archive;
        // it is planned record by record.
        if (kind == PatchKind::record) return planFor(decodeOrRefuse(patchFile, bytes), target);
        if (kind == PatchKind::bps) {
            const BpsPatch patch = parseBps(bytes);
            requireWholeRecords(target, kind);
            requireBpsBase(patchFile, patch, target, outcome);
            return planFor(patch, target);
        }
        const IpsPatch patch = parseIps(bytes);
        requireWholeRecords(target, kind);
        return planFor(patch, target);
    } catch (const PatchError& error) {
        throw ToolError(patchFile, error.what() + outcome);
    }
}

// A patch written over an archive would destroy it.
void requireNotAnArchive(const fs::path& out, const fs::path& archive) {
    // The output usually does not exist yet; with the error code that yields false instead of an
    // exception.
    std::error_code error;
    if (fs::equivalent(out, archive, error)) throw ToolError(out, "is an archive; the patch needs a name of its own");
}

// The records as they were just after history entry `since`: each record
// written by a valid entry after it takes that entry's "before".
std::vector<PortraitRecord> recordsAsAfterEntry(const fs::path& archive, std::vector<PortraitRecord> records,
                                                const HistoryView& view, std::int64_t since) {
    // Stays 0 without a history or without a valid entry, and then 0 is the only `since` accepted.
    std::int64_t newest = 0;
    if (view.file != nullptr) {
        // Returning true goes on to the next older entry and false stops, so damaged entries at
        // the end are passed over and the newest valid one sets the limit.
        view.file->forEachNewestFirst([&](const StoredEntry& stored) {
            if (stored.check != EntryCheck::valid) return true;
            newest = stored.number;
            return false;
        });
    }
    if (since < 0 || since > newest) {
        throw ToolError(historyNameOf(archive.string()), "has no entry " + std::to_string(since) +
                                                             " (its entries are 1 to " + std::to_string(newest) +
                                                             "; 0 means before the first)");
    }
    // Nothing was written after `since`, so the records as they stand are already the answer.
    if (view.file == nullptr || since == newest) return records;
    // One longer than the records so that record numbers, which start at 1, index it directly.
    std::vector<bool> seen(records.size() + 1, false);
    view.file->forEach(
        [&](const StoredEntry& stored) {
            const auto n = static_cast<std::size_t>(stored.entry.recordNumber);
            // Only the first valid entry after `since` counts for a record. If entries 6 and 9
            // both wrote record 3 and `since` is 5, the "before" of entry 6 is the state wanted;
            // that of entry 9 already contains the change made by 6. Numbers outside the records
            // are skipped, as they would index past the end.
            if (stored.check == EntryCheck::valid && n >= 1 && n <= records.size() && !seen[n]) {
                seen[n] = true;
                records[n - 1] = stored.entry.before;
            }
            return true;
        },
        since + 1);
    return records;
}

// The base and modded records a patch is made between, and what they are
// ("differing between a.dat and b.dat") for a refusal.
struct PatchSides {
    std::vector<PortraitRecord> base;
    std::vector<PortraitRecord> modded;
    // The records to compare, filled only when `sidesBetween` is given a range; otherwise empty.
    std::vector<int> numbers;
    // Completes the sentence "no record is ..." in `createPatch`, so it has to read on from there.
    std::string from;
};

// Takes both sides from one archive: the records as they stand and the same records wound back to
// entry `since`. `options.since` must be set, as it is dereferenced without a test.
PatchSides sidesSince(const PatchCreateOptions& options, const OperationContext& context) {
    PatchSides sides;
    const fs::path& archive = options.base;
    requireNotAnArchive(options.out, archive);
    // Records and history come from the same read, so the winding back starts from the state the
    // history describes.
    readArchiveHistory(context.lock, archive, [&](const ArchiveState& state, const HistoryView& view) {
        if (options.bps && static_cast<std::size_t>(state.length) != state.records.size() * kRecordBytes) {
            throw ToolError(archive, "is not whole records; a BPS patch is made of whole archives");
        }
        sides.modded = state.records;
        sides.base = recordsAsAfterEntry(archive, state.records, view, *options.since);
    });
    sides.from = "changed in " + archive.string() + " since entry " + std::to_string(*options.since);
    return sides;
}

PatchSides sidesBetween(const PatchCreateOptions& options) {
    PatchSides sides;
    requireNotAnArchive(options.out, options.base);
    requireNotAnArchive(options.out, options.modded);
    // A bad range is refused before either archive is read.
    if (options.range) sides.numbers = requireRecordRange(*options.range);
    const ArchiveContents a = readArchiveContents(options.base);
    const ArchiveContents b = readArchiveContents(options.modded);
    // Both lengths must agree, so testing the first against its records settles the second as
    // well. Other formats skip this, as they carry single records.
    if (options.bps &&
        (a.length != b.length || static_cast<std::size_t>(a.length) != a.records.size() * kRecordBytes)) {
        throw ToolError(options.modded, "is not whole records of the length of " + options.base.string() +
                                            "; a BPS patch is made between two archives of one length");
    }
    sides.base = a.records;
    sides.modded = b.records;
    sides.from = "differing between " + options.base.string() + " and " + options.modded.string();
    return sides;
}

}  // namespace

PatchCreateReport createPatch(const PatchCreateOptions& options, const OperationContext& context) {
    // A given `since` selects the history of the base archive; `modded` and `range` are then not
    // looked at.
    const PatchSides sides = options.since ? sidesSince(options, context) : sidesBetween(options);
    RecordPatch patch;
    try {
        // There is no patch file to blame yet, only what the user asked for, so a `PatchError`
        // here becomes a `UsageError`.
        patch = patchBetween(sides.base, sides.modded, sides.numbers);
    } catch (const PatchError& error) {
        throw UsageError(error.what());
    }
    // Refused before anything is encoded, so no empty patch is left behind under the output name.
    if (patch.records.empty()) throw ToolError(options.out, "not written: no record is " + sides.from);
    patch.title = options.title;
    patch.author = options.author;
    patch.description = options.description;
    // Pointers to the patch's own texts, each paired with the option to name in a refusal. The
    // checks run before either encoding, so BPS metadata obeys the same limits as a record patch.
    for (const auto& [text, option] : {std::pair{&patch.title, "--title"}, std::pair{&patch.author, "--author"},
                                       std::pair{&patch.description, "--description"}}) {
        if (text->size() > kPatchTextBytes) throw UsageError(std::string(option) + " is longer than 65535 bytes");
        if (!isUtf8(*text)) throw UsageError(std::string(option) + " is not UTF-8");
    }
    Bytes bytes;
    if (options.bps) {
        // Built from the base plus the patch's records rather than taken from `modded`. With a
        // range of 1 to 10, a difference in record 20 therefore stays out of the BPS patch, just
        // as it stays out of a record patch.
        std::vector<PortraitRecord> target = sides.base;
        for (const PatchRecord& record : patch.records)
            target[static_cast<std::size_t>(record.recordNumber) - 1] = record.record;
        const Bytes source = archiveBytesOf(sides.base);
        bytes = encodeBps(source, archiveBytesOf(target),
                          bpsMetadataOf(patch.title, patch.author, patch.description, source));
    } else {
        bytes = encodePatch(patch);
    }
    writeOutputFile(options.out, bytes, options.force ? AtomicFile::Publish::replace : AtomicFile::Publish::createNew);
    PatchCreateReport report{options.out, options.bps, {}, bytes.size()};
    for (const PatchRecord& record : patch.records) report.records.push_back(record.recordNumber);
    return report;
}

// Applies a patch by deciding a plan inside the archive's callback and returning the chosen
// records as one change set. The patch is read and its kind found first, so an unreadable or
// foreign file is refused before the archive is opened.
PatchApplyReport applyPatch(const PatchApplyOptions& options, const OperationContext& context) {
    const Bytes bytes = readPatchFile(options.patch);
    const PatchKind kind = kindOf(options.patch, bytes);
    PatchApplyReport report;
    report.archive = options.archive;
    report.patch = options.patch;
    report.dryRun = options.dryRun;
    // Decided against the archive as it stands: under the write lock when
    // applying, so nothing changes between the decision and the writes.
    auto decide = [&](const PlanTarget& target) {
        report.plan = planOf(options.patch, bytes, target, "; nothing written");
        // Marks the chosen items and sets `refused` in the choice; the code after the callback
        // reads both from `report`.
        report.choice = choosePlanItems(report.plan, options.force, options.skipConflicts);
        // Comes after the choice so that the message can list the records touched. The exception
        // leaves the callback before a change set is returned, and it stops a dry run in the same
        // way.
        if (kind == PatchKind::ips && !options.force) {
            const std::vector<int>& touched = report.choice.touched;
            throw ToolError(options.patch, "an IPS patch has no base check: it would write records " +
                                               (touched.empty() ? std::string("(none)") : describeRecords(touched)) +
                                               " whatever they hold; nothing written (--force applies it)");
        }
    };
    if (options.dryRun) {
        withTarget(context, options.archive, decide);
    } else {
        // The patch's records are one change set: one undo takes them back.
        report.written =
            changeArchive(context.lock, options.archive, [&](const HistoryView& view, PortraitArchive& portraits) {
                const std::int64_t length = portraits.length();
                std::vector<PortraitRecord> records;
                // Division drops an incomplete record at the end: a length of two and a half
                // records reads two. `length` itself is passed on unrounded, so
                // `requireWholeRecords` can still see the remainder.
                const std::int64_t whole = std::min<std::int64_t>(length / kRecordBytes, kRecordCount);
                for (int n = 1; n <= whole; ++n) records.push_back(portraits.readRecord(n));
                decide(targetOf(options.archive, length, std::move(records), view));
                ChangeSet set{HistorySource::patchApply, {}};
                // An empty set means nothing to write. A refusal returns normally instead of
                // throwing, so that the caller still receives the plan and its conflicts.
                if (report.choice.refused) return set;
                // With `skipConflicts` some items can stay unchosen; only chosen ones enter the
                // set. The history records the patch's file name without its directory.
                for (const PlanItem& item : report.plan.items) {
                    if (item.chosen)
                        set.records.push_back({item.recordNumber, item.after, 0, options.patch.filename().string()});
                }
                return set;
            });
    }
    // Says that the patch was accepted in a real run, not that records changed; `written` tells
    // what the change set did.
    report.applied = !report.choice.refused && !options.dryRun;
    if (report.choice.refused) {
        const std::vector<int>& conflicts = report.choice.conflicts;
        // The error is built only for its wording and not thrown. One conflict reads "(record 7)",
        // several "(records ...)".
        report.refusal =
            ToolError(options.patch, plural(conflicts.size(), "conflict", "conflicts") + " with " +
                                         options.archive.string() + " (record" + (conflicts.size() == 1 ? " " : "s ") +
                                         describeRecords(conflicts) +
                                         "); nothing written (--skip-conflicts writes the others, "
                                         "--force writes them all)")
                .what();
    }
    return report;
}

PatchShowReport showPatch(const PatchShowOptions& options, const OperationContext& context) {
    // Checked before any work, so a drawing named like the archive is refused before the patch is
    // even read.
    if (!options.png.empty()) requireNotTheArchive(options.png, options.archive);
    const Bytes bytes = readPatchFile(options.patch);
    PatchShowReport report;
    report.patch = options.patch;
    report.kind = kindOf(options.patch, bytes);
    report.bytes = bytes.size();
    report.archive = options.archive;
    report.png = options.png;
    // The archive is optional: without one `plan` stays empty and only the patch itself is
    // described. The outcome passed is empty because showing writes no record, so a refusal needs
    // no word on it.
    if (!options.archive.empty()) {
        withTarget(context, options.archive,
                   [&](const PlanTarget& target) { report.plan = planOf(options.patch, bytes, target, ""); });
    }
    // Parsed again apart from the plan, since the plan exists only with an archive while this
    // description is wanted in either case.
    try {
        if (report.kind == PatchKind::record) {
            report.header = decodeOrRefuse(options.patch, bytes);
            for (PatchRecord& record : report.header.records) {
                report.records.push_back({record.recordNumber, record.expectedCrc});
            }
        } else if (report.kind == PatchKind::bps) {
            report.bps = parseBps(bytes);
            report.bps.actions = {};  // they lie in `bytes`, gone with this call
            // Tells only whether the metadata carries checksums of the base's records; the values
            // are not kept.
            report.bpsRecordCrcs = sourceRecordCrcs(report.bps.metadata).has_value();
        } else {
            const IpsPatch patch = parseIps(bytes);
            report.hunks = patch.hunks.size();
            // An IPS patch does not say what its records held before, hence no checksum beside
            // each number.
            for (const int n : recordsTouched(patch)) report.records.push_back({n, std::nullopt});
        }
    } catch (const PatchError& error) {
        throw ToolError(options.patch, error.what());
    }
    // Without a plan, or with one that has no items, there is nothing to draw; `drawn` then stays
    // unset, so the caller can tell that no picture was written.
    if (!options.png.empty() && report.plan && !report.plan->items.empty()) {
        std::vector<DiffRow> rows;
        // Every item gets a row, conflicting or not, because no choice is made when showing.
        for (const PlanItem& item : report.plan->items) rows.push_back({item.recordNumber, item.before, item.after});
        writeOutputFile(options.png, encodeIndexedPng(scaledPicture(diffPicture(rows), options.scale)));
        report.drawn = true;
    }
    return report;
}

}  // namespace vexo
