// patch: mods shared as patches of the records they changed (docs/PATCHES.md):
// create, apply (one change of the history) and show.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/batch_report.hpp"
#include "commands/command.hpp"
#include "commands/patch.hpp"
#include "commands/record_range.hpp"
#include "commands/report_text.hpp"
#include "patches/archive_patches.hpp"
#include "patches/bps_patch.hpp"
#include "patches/ips_patch.hpp"
#include "patches/record_patch.hpp"
#include "pictures/contact_sheet.hpp"
#include "portrait/records/archive_history.hpp"
#include "shell/files/crc32.hpp"

namespace vexo {
namespace {

// patch show PATCH [ARCHIVE]: the header and the records; with ARCHIVE, what
// applying would do to each, and --png draws each record before and after.
struct PatchShowCommand {
    std::filesystem::path patch;
    std::filesystem::path archive;
    std::string png;
    int scale = 1;  // every pixel of the picture a scale x scale block
    bool json = false;
};

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Larger than any patch of a 307-record archive can be, even a BPS of
// literal bytes only.
constexpr std::uintmax_t kLargestPatchFile = 16u << 20;

enum class PatchKind { record, bps, ips };

const char* kindName(PatchKind kind) {
    switch (kind) {
        case PatchKind::record:
            return "record";
        case PatchKind::bps:
            return "bps";
        case PatchKind::ips:
            return "ips";
    }
    return "";
}

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// A CRC-32 as a JSON string of hex digits, or null. Built by appending: GCC 12
// warns of a false overlap in "\"" + string at -O2 with fortified sources.
std::string jsonCrc(std::optional<std::uint32_t> crc) {
    if (!crc) return "null";
    std::string text(1, '"');
    text += hex32(*crc);
    text += '"';
    return text;
}

Bytes readPatchFile(const fs::path& file) {
    return readInputFile(file, kLargestPatchFile, "larger than any patch of an archive");
}

PatchKind kindOf(const fs::path& file, std::span<const std::uint8_t> bytes) {
    if (looksLikeRecordPatch(bytes)) return PatchKind::record;
    if (looksLikeBps(bytes)) return PatchKind::bps;
    if (looksLikeIps(bytes)) return PatchKind::ips;
    throw ToolError(file, "not a patch: it begins as none of a record patch (VEXOPTCH), BPS (BPS1) or IPS (PATCH)");
}

Bytes bytesOf(std::span<const PortraitRecord> records) {
    Bytes bytes;
    bytes.reserve(records.size() * kRecordBytes);
    for (const PortraitRecord& record : records) bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
    return bytes;
}

PortraitRecord recordAt(std::span<const std::uint8_t> bytes, int recordNumber) {
    PortraitRecord record;
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(recordNumber - 1) * kRecordBytes;
    std::copy(from, from + kRecordBytes, record.bytes.begin());
    return record;
}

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
    std::vector<PlanItem> items;
};

// The archive a patch is applied to or shown against, as it stands, with
// what its history says of the records.
struct Target {
    fs::path path;
    std::int64_t length = 0;
    std::vector<PortraitRecord> records;                 // the whole records it holds
    Bytes bytes;                                         // the same as bytes
    std::function<std::int64_t(int)> lastEntryOf;        // the entry that last wrote record n; 0: none
    std::function<std::string(std::int64_t)> entryName;  // "entry 41 (import)"
};

// The archive as it stands and its history, inside a reader or chooser of
// the history (the functions use `view`, valid only there).
Target targetOf(const fs::path& archive, std::int64_t length, std::vector<PortraitRecord> records,
                const HistoryView& view) {
    Target target{archive, length, std::move(records), {}, {}, {}};
    target.bytes = bytesOf(target.records);
    target.lastEntryOf = [&view](int recordNumber) { return view.lastEntryOf(recordNumber); };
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
void withTarget(const fs::path& archive, const std::function<void(const Target&)>& use) {
    readArchiveHistory(archive, [&](const ArchiveState& state, const HistoryView& view) {
        use(targetOf(archive, state.length, state.records, view));
    });
}

void requireWholeRecords(const Target& target, PatchKind kind) {
    if (static_cast<std::size_t>(target.length) != target.bytes.size()) {
        throw ToolError(target.path, std::string("is not whole records; a ") +
                                         (kind == PatchKind::bps ? "BPS" : "IPS") +
                                         " patch applies to whole records only");
    }
}

// Items for the records whose bytes differ between the archive and a whole
// new file of the same length.
std::vector<PlanItem> itemsOfTarget(const Target& target, std::span<const std::uint8_t> patched,
                                    std::span<const int> touched,
                                    const std::optional<std::vector<std::uint32_t>>& expected) {
    std::vector<int> numbers(touched.begin(), touched.end());
    for (const int n : recordsDiffering(target.bytes, patched)) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<PlanItem> items;
    for (const int n : numbers) {
        PlanItem item;
        item.recordNumber = n;
        item.before = target.records[static_cast<std::size_t>(n) - 1];
        item.after = recordAt(patched, n);
        item.actualCrc = crcOfRecord(item.before);
        item.outcome = item.before == item.after ? RecordOutcome::alreadyThere : RecordOutcome::write;
        if (expected && static_cast<std::size_t>(n) <= expected->size()) item.expectedCrc = (*expected)[n - 1];
        items.push_back(item);
    }
    return items;
}

RecordPatch decodeOrRefuse(const fs::path& file, std::span<const std::uint8_t> bytes) {
    try {
        return decodePatch(bytes);
    } catch (const PatchError& error) {
        throw ToolError(file, error.what());
    }
}

// The plan of a patch against an archive. Bad input and, for BPS, another
// base throw ToolError naming the patch.
// `outcome` ends each refusal: "; nothing written" when applying.
Plan planFor(const fs::path& patchFile, std::span<const std::uint8_t> bytes, const Target& target,
             const std::string& outcome) {
    Plan plan;
    plan.kind = kindOf(patchFile, bytes);
    try {
        if (plan.kind == PatchKind::record) {
            const RecordPatch patch = decodeOrRefuse(patchFile, bytes);
            const auto planned = planPatch(patch, target.records);
            for (std::size_t k = 0; k < planned.size(); ++k) {
                const PlannedRecord& p = planned[k];
                if (p.outcome == RecordOutcome::missing) {
                    throw ToolError(patchFile, "writes record " + std::to_string(p.recordNumber) +
                                                   ", past the end of " + target.path.string() + " (" +
                                                   std::to_string(target.length) + " bytes)" + outcome);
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
        } else if (plan.kind == PatchKind::bps) {
            const BpsPatch patch = parseBps(bytes);
            requireWholeRecords(target, plan.kind);
            const auto crcs = sourceRecordCrcs(patch.metadata);
            const bool sameSize = patch.sourceSize == target.bytes.size();
            if (!sameSize || crc32Of(target.bytes) != patch.sourceCrc) {
                std::string cause = "made for another archive";
                if (crcs) {
                    cause += ": records " + describeRecords(recordsDifferingFrom(target.bytes, *crcs)) + " of " +
                             target.path.string() + " differ from its base";
                } else if (!sameSize) {
                    cause += " (of " + std::to_string(patch.sourceSize) + " bytes; " + target.path.string() + " is " +
                             std::to_string(target.bytes.size()) + ")";
                } else {
                    cause += " (its base's CRC-32 is " + hex32(patch.sourceCrc) + ", " + target.path.string() + "'s " +
                             hex32(crc32Of(target.bytes)) + ")";
                }
                throw ToolError(patchFile, cause + outcome);
            }
            if (patch.targetSize != patch.sourceSize) {
                throw ToolError(patchFile, "would make " + target.path.string() + " " +
                                               std::to_string(patch.targetSize) + " bytes long; it is " +
                                               std::to_string(patch.sourceSize) + outcome);
            }
            plan.items = itemsOfTarget(target, applyBps(patch, target.bytes), {}, crcs);
        } else {
            const IpsPatch patch = parseIps(bytes);
            requireWholeRecords(target, plan.kind);
            const Bytes patched = applyIps(patch, target.bytes);
            plan.items = itemsOfTarget(target, patched, recordsTouched(patch), std::nullopt);
        }
    } catch (const PatchError& error) {
        throw ToolError(patchFile, error.what() + outcome);
    }
    return plan;
}

std::string outcomeName(RecordOutcome outcome) {
    switch (outcome) {
        case RecordOutcome::write:
            return "write";
        case RecordOutcome::alreadyThere:
            return "already";
        case RecordOutcome::conflict:
            return "conflict";
        case RecordOutcome::missing:
            return "missing";
    }
    return "";
}

std::string itemLine(const PlanItem& item, bool dryRun) {
    std::string line = "record " + std::to_string(item.recordNumber) + ": ";
    const std::string pixels =
        plural(static_cast<std::size_t>(changedPixels(item.before, item.after)), "pixel", "pixels");
    switch (item.outcome) {
        case RecordOutcome::write:
            return line + (dryRun ? "would be written, " : "written, ") + pixels + " changed";
        case RecordOutcome::alreadyThere:
            return line + "already holds the patch's bytes; skipped";
        case RecordOutcome::missing:
            return line + "past the end of the archive";
        case RecordOutcome::conflict:
            break;
    }
    line += "conflict: the patch expects a record of CRC-32 " + hex32(item.expectedCrc.value_or(0)) +
            ", the archive holds one of " + hex32(item.actualCrc);
    line += item.lastEntry != 0 ? ", last written by " + item.lastEntryName : ", written by no entry of the history";
    if (item.chosen) {
        return line + "; " + (dryRun ? "would be written" : "written") + " anyway (--force), " + pixels + " changed";
    }
    return line + "; left as it is";
}

// `changed` is what the patch changes (or, in a dry run, would change);
// `written` only what was written, none in a dry run, as import reports it.
void reportJson(std::ostream& out, const fs::path& archive, const fs::path& patch, const Plan& plan, bool dryRun,
                bool applied) {
    std::size_t changed = 0;
    std::size_t already = 0;
    std::size_t conflicts = 0;
    out << "{\"archive\": " << jsonString(archive.string()) << ", \"patch\": " << jsonString(patch.string())
        << ", \"format\": \"" << kindName(plan.kind) << "\", \"dry_run\": " << (dryRun ? "true" : "false")
        << ", \"records\": [";
    for (std::size_t k = 0; k < plan.items.size(); ++k) {
        const PlanItem& item = plan.items[k];
        changed += item.chosen ? 1 : 0;
        already += item.outcome == RecordOutcome::alreadyThere ? 1 : 0;
        conflicts += item.outcome == RecordOutcome::conflict ? 1 : 0;
        out << (k ? ", " : "") << "{\"record\": " << item.recordNumber << ", \"outcome\": \""
            << outcomeName(item.outcome) << "\", \"expected_crc\": " << jsonCrc(item.expectedCrc)
            << ", \"actual_crc\": \"" << hex32(item.actualCrc)
            << "\", \"pixels\": " << changedPixels(item.before, item.after)
            << ", \"last_entry\": " << (item.lastEntry ? std::to_string(item.lastEntry) : "null")
            << ", \"changed\": " << (item.chosen ? "true" : "false")
            << ", \"written\": " << (item.chosen && applied ? "true" : "false") << "}";
    }
    out << "], \"changed\": " << changed << ", \"written\": " << (applied ? changed : 0) << ", \"already\": " << already
        << ", \"conflicts\": " << conflicts << ", \"applied\": " << (applied ? "true" : "false") << "}\n";
}

// A patch written over an archive would destroy it.
void requireNotAnArchive(const fs::path& out, const fs::path& archive) {
    std::error_code error;
    if (fs::equivalent(out, archive, error)) throw ToolError(out, "is an archive; the patch needs a name of its own");
}

// The records as they were just after history entry `since`: each record
// written by a valid entry after it takes that entry's "before".
std::vector<PortraitRecord> recordsAsAfterEntry(const fs::path& archive, std::vector<PortraitRecord> records,
                                                const HistoryView& view, long long since) {
    std::int64_t newest = 0;
    if (view.file != nullptr) {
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
    if (view.file == nullptr || since == newest) return records;
    std::vector<bool> seen(records.size() + 1, false);
    view.file->forEach(
        [&](const StoredEntry& stored) {
            const auto n = static_cast<std::size_t>(stored.entry.recordNumber);
            if (stored.check == EntryCheck::valid && n >= 1 && n <= records.size() && !seen[n]) {
                seen[n] = true;
                records[n - 1] = stored.entry.before;
            }
            return true;
        },
        since + 1);
    return records;
}

}  // namespace

void patchCreateCommand(const PatchCreateCommand& command, const ToolIo& io) {
    const auto& args = command.arguments;
    std::vector<PortraitRecord> base;
    std::vector<PortraitRecord> modded;
    fs::path out;
    std::vector<int> numbers;
    std::string from;
    if (command.since) {
        if (args.size() != 2) throw UsageError("patch create ARCHIVE --since ENTRY OUT takes two files");
        const fs::path archive = args[0];
        out = args[1];
        requireNotAnArchive(out, archive);
        readArchiveHistory(archive, [&](const ArchiveState& state, const HistoryView& view) {
            if (command.format == "bps" &&
                static_cast<std::size_t>(state.length) != state.records.size() * kRecordBytes) {
                throw ToolError(archive, "is not whole records; a BPS patch is made of whole archives");
            }
            modded = state.records;
            base = recordsAsAfterEntry(archive, state.records, view, *command.since);
        });
        from = "changed in " + archive.string() + " since entry " + std::to_string(*command.since);
    } else {
        if (args.size() != 3 && args.size() != 4) {
            throw UsageError("patch create BASE MODDED OUT [RANGE] takes two archives, the patch and a range");
        }
        out = args[2];
        requireNotAnArchive(out, args[0]);
        requireNotAnArchive(out, args[1]);
        if (args.size() == 4) numbers = requireRecordRange(args[3]);
        const ArchiveContents a = readArchiveContents(args[0]);
        const ArchiveContents b = readArchiveContents(args[1]);
        if (command.format == "bps" &&
            (a.length != b.length || static_cast<std::size_t>(a.length) != a.records.size() * kRecordBytes)) {
            throw ToolError(args[1], "is not whole records of the length of " + args[0] +
                                         "; a BPS patch is made between two archives of one length");
        }
        base = a.records;
        modded = b.records;
        from = "differing between " + args[0] + " and " + args[1];
    }

    RecordPatch patch;
    try {
        patch = patchBetween(base, modded, numbers);
    } catch (const PatchError& error) {
        throw UsageError(error.what());
    }
    if (patch.records.empty()) throw ToolError(out, "not written: no record is " + from);
    patch.title = command.title;
    patch.author = command.author;
    patch.description = command.description;
    for (const auto& [text, option] : {std::pair{&patch.title, "--title"}, std::pair{&patch.author, "--author"},
                                       std::pair{&patch.description, "--description"}}) {
        if (text->size() > kPatchTextBytes) throw UsageError(std::string(option) + " is longer than 65535 bytes");
        if (!isUtf8(*text)) throw UsageError(std::string(option) + " is not UTF-8");
    }

    Bytes bytes;
    if (command.format == "bps") {
        std::vector<PortraitRecord> target = base;
        for (const PatchRecord& record : patch.records)
            target[static_cast<std::size_t>(record.recordNumber) - 1] = record.record;
        const Bytes source = bytesOf(base);
        bytes = encodeBps(source, bytesOf(target), bpsMetadataOf(patch.title, patch.author, patch.description, source));
    } else {
        bytes = encodePatch(patch);
    }
    writeOutputFile(out, bytes, command.force ? AtomicFile::Publish::replace : AtomicFile::Publish::createNew);
    std::vector<int> written;
    for (const PatchRecord& record : patch.records) written.push_back(record.recordNumber);
    io.out << "wrote " << out.string() << ": " << (command.format == "bps" ? "BPS patch, " : "")
           << plural(written.size(), "record", "records") << " (" << describeRecords(written) << "), " << bytes.size()
           << " bytes\n";
}

int patchApplyCommand(const PatchApplyCommand& command, const ToolIo& io) {
    const Bytes bytes = readPatchFile(command.patch);
    const PatchKind kind = kindOf(command.patch, bytes);
    Plan plan;
    std::vector<int> conflicts;
    bool refused = false;
    std::size_t toWrite = 0;
    // Decided against the archive as it stands: under the write lock when
    // applying, so nothing changes between the decision and the writes.
    auto decide = [&](const Target& target) {
        plan = planFor(command.patch, bytes, target, "; nothing written");
        conflicts.clear();
        std::vector<int> touched;
        for (PlanItem& item : plan.items) {
            touched.push_back(item.recordNumber);
            if (item.outcome == RecordOutcome::conflict) conflicts.push_back(item.recordNumber);
            item.chosen =
                item.outcome == RecordOutcome::write || (item.outcome == RecordOutcome::conflict && command.force);
        }
        if (kind == PatchKind::ips && !command.force) {
            throw ToolError(command.patch, "an IPS patch has no base check: it would write records " +
                                               (touched.empty() ? std::string("(none)") : describeRecords(touched)) +
                                               " whatever they hold; nothing written (--force applies it)");
        }
        refused = !conflicts.empty() && !command.skipConflicts && !command.force;
        toWrite = 0;
        for (PlanItem& item : plan.items) {
            if (refused) item.chosen = false;
            toWrite += item.chosen ? 1 : 0;
        }
    };
    if (command.dryRun) {
        withTarget(command.archive, decide);
    } else {
        // The patch's records are one change set: one undo takes them back.
        changeArchive(command.archive, [&](const HistoryView& view, PortraitArchive& portraits) {
            const std::int64_t length = portraits.length();
            std::vector<PortraitRecord> records;
            const std::int64_t whole = std::min<std::int64_t>(length / kRecordBytes, kRecordCount);
            for (int n = 1; n <= whole; ++n) records.push_back(portraits.readRecord(n));
            decide(targetOf(command.archive, length, std::move(records), view));
            ChangeSet set{HistorySource::patchApply, {}};
            if (refused) return set;
            for (const PlanItem& item : plan.items) {
                if (item.chosen)
                    set.records.push_back({item.recordNumber, item.after, 0, command.patch.filename().string()});
            }
            return set;
        });
    }

    if (command.json) {
        reportJson(io.out, command.archive, command.patch, plan, command.dryRun, !refused && !command.dryRun);
    } else {
        for (const PlanItem& item : plan.items) {
            io.out << itemLine(item, command.dryRun) << "\n";
        }
    }
    if (refused) {
        throw ToolError(command.patch, plural(conflicts.size(), "conflict", "conflicts") + " with " +
                                           command.archive.string() + " (record" +
                                           (conflicts.size() == 1 ? " " : "s ") + describeRecords(conflicts) +
                                           "); nothing written (--skip-conflicts writes the others, --force writes "
                                           "them all)");
    }
    if (!command.json) {
        const std::size_t already =
            static_cast<std::size_t>(std::count_if(plan.items.begin(), plan.items.end(), [](const PlanItem& i) {
                return i.outcome == RecordOutcome::alreadyThere;
            }));
        io.out << (command.dryRun ? "dry run: " : "") << command.patch.string()
               << (command.dryRun ? " would write " : " wrote ") << plural(toWrite, "record", "records") << " into "
               << command.archive.string();
        if (already) io.out << "; " << already << " already there";
        if (!conflicts.empty() && !command.force)
            io.out << "; "
                   << (conflicts.size() == 1 ? "1 conflict left as it is"
                                             : std::to_string(conflicts.size()) + " conflicts left as they are");
        if (toWrite > 0 && !command.dryRun) io.out << "; one undo takes it back";
        io.out << "\n";
    }
    return 0;
}

namespace {

void patchShowCommand(const PatchShowCommand& command, const ToolIo& io) {
    if (!command.png.empty()) requirePngName("patch", command.png, false);
    if (!command.png.empty() && command.archive.empty()) {
        throw UsageError(
            "--png needs the ARCHIVE the patch is for: a patch carries only the new portraits and the "
            "CRC-32s of those they replace");
    }
    if (!command.png.empty()) requireNotTheArchive(command.png, command.archive);
    const Bytes bytes = readPatchFile(command.patch);
    const PatchKind kind = kindOf(command.patch, bytes);
    std::optional<Plan> plan;
    if (!command.archive.empty()) {
        withTarget(command.archive, [&](const Target& target) { plan = planFor(command.patch, bytes, target, ""); });
    }

    std::ostringstream text;
    std::string json = "{\"patch\": " + jsonString(command.patch.string()) + ", \"format\": \"" + kindName(kind) +
                       "\", \"bytes\": " + std::to_string(bytes.size());
    std::vector<std::pair<int, std::optional<std::uint32_t>>> records;  // without an archive
    try {
        if (kind == PatchKind::record) {
            const RecordPatch patch = decodeOrRefuse(command.patch, bytes);
            text << command.patch.string() << ": record patch, format " << kPatchVersion << ", "
                 << plural(patch.records.size(), "record", "records") << ", " << bytes.size() << " bytes\n";
            // A stranger's texts: no control character reaches the terminal.
            text << "title: " << printable(patch.title) << "\nauthor: " << printable(patch.author) << "\ndescription:";
            std::istringstream lines(patch.description);
            for (std::string line; std::getline(lines, line);) text << "\n  " << printable(line);
            text << "\n";
            json += ", \"version\": " + std::to_string(kPatchVersion) + ", \"title\": " + jsonString(patch.title) +
                    ", \"author\": " + jsonString(patch.author) + ", \"description\": " + jsonString(patch.description);
            for (const PatchRecord& record : patch.records)
                records.push_back({record.recordNumber, record.expectedCrc});
        } else if (kind == PatchKind::bps) {
            const BpsPatch patch = parseBps(bytes);
            const bool ours = sourceRecordCrcs(patch.metadata).has_value();
            text << command.patch.string() << ": BPS patch, " << bytes.size() << " bytes, from " << patch.sourceSize
                 << " bytes (CRC-32 " << hex32(patch.sourceCrc) << ") to " << patch.targetSize << " bytes (CRC-32 "
                 << hex32(patch.targetCrc) << "), " << patch.metadata.size() << " bytes of metadata"
                 << (ours ? " with the CRC-32 of each record of its base" : "") << "\n";
            json += ", \"source_bytes\": " + std::to_string(patch.sourceSize) + ", \"source_crc\": \"" +
                    hex32(patch.sourceCrc) + "\", \"target_bytes\": " + std::to_string(patch.targetSize) +
                    ", \"target_crc\": \"" + hex32(patch.targetCrc) + "\", \"metadata\": " + jsonString(patch.metadata);
        } else {
            const IpsPatch patch = parseIps(bytes);
            const std::vector<int> touched = recordsTouched(patch);
            text << command.patch.string() << ": IPS patch, " << bytes.size() << " bytes, "
                 << plural(patch.hunks.size(), "hunk", "hunks") << ", touching records "
                 << (touched.empty() ? std::string("(none)") : describeRecords(touched)) << "; it has no base check\n";
            json += ", \"hunks\": " + std::to_string(patch.hunks.size());
            for (const int n : touched) records.push_back({n, std::nullopt});
        }
    } catch (const PatchError& error) {
        throw ToolError(command.patch, error.what());
    }

    json += ", \"records\": [";
    if (plan) {
        for (std::size_t k = 0; k < plan->items.size(); ++k) {
            const PlanItem& item = plan->items[k];
            text << itemLine(item, true) << "\n";
            json += std::string(k ? ", " : "") + "{\"record\": " + std::to_string(item.recordNumber) +
                    ", \"expected_crc\": " + jsonCrc(item.expectedCrc) + ", \"outcome\": \"" +
                    outcomeName(item.outcome) + "\", \"actual_crc\": \"" + hex32(item.actualCrc) +
                    "\", \"pixels\": " + std::to_string(changedPixels(item.before, item.after)) +
                    ", \"last_entry\": " + (item.lastEntry ? std::to_string(item.lastEntry) : "null") + "}";
        }
    } else {
        for (std::size_t k = 0; k < records.size(); ++k) {
            const auto& [number, crc] = records[k];
            text << "record " << number;
            if (crc) text << ": expects a record of CRC-32 " << hex32(*crc);
            text << "\n";
            json += std::string(k ? ", " : "") + "{\"record\": " + std::to_string(number) +
                    ", \"expected_crc\": " + jsonCrc(crc) + "}";
        }
    }
    json += "]";

    bool drawn = false;
    if (!command.png.empty() && plan && !plan->items.empty()) {
        std::vector<DiffRow> rows;
        for (const PlanItem& item : plan->items) rows.push_back({item.recordNumber, item.before, item.after});
        writeOutputFile(command.png, encodeIndexedPng(scaledPicture(diffPicture(rows), command.scale)));
        drawn = true;
        text << "drawn in " << command.png << ": each record as " << command.archive.string()
             << " holds it, as the patch writes it, and the pixels that change\n";
    } else if (!command.png.empty()) {
        text << command.png << " not written: no record to draw\n";
    }
    json += std::string(", \"png\": ") + (drawn ? jsonString(command.png) : "null") + "}\n";
    io.out << (command.json ? json : text.str());
}

}  // namespace

void addPatch(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "patch",
        "Share a mod as a patch of the records it changed, and apply or show one: patch create, patch apply, patch "
        "show");
    command->require_subcommand(1);
    command->footer(
        "A patch (docs/PATCHES.md) holds each changed record's number, the CRC-32 of the record it expects and its "
        "new 1920 bytes, with a title, author and description, compressed and checksummed.\n"
        "patch create BASE MODDED OUT [RANGE] [--title T] [--author A] [--description D] [--format vxp|bps] [--force] "
        "[--no-wait]: the records (of RANGE) that differ between two archives, each expecting its bytes in BASE. "
        "patch create ARCHIVE --since ENTRY OUT: the records written after history entry ENTRY (0: all), each "
        "expecting the bytes it held just after ENTRY. --format bps writes a standard BPS patch of the whole archive "
        "for general patchers instead. OUT is never replaced without --force.\n"
        "patch apply ARCHIVE PATCH [--dry-run] [--json] [--skip-conflicts | --force] [--no-wait]: each record is "
        "written when the archive holds what the patch expects, skipped when it already holds the patch's bytes, and "
        "a conflict otherwise. Any conflict refuses the whole patch, listing each record, the CRC-32 expected and "
        "found and the history entry that last wrote it, with status 1 and nothing written; --skip-conflicts writes "
        "the other records, --force writes them all. The records are written as one change: one undo takes them back. "
        "A BPS patch applies only to the archive it was made from (a different one is refused, naming the records "
        "that differ when the patch says); an IPS patch, which has no base check, only with --force.\n"
        "patch show PATCH [ARCHIVE] [--png OUT.png [--scale K]] [--json] [--no-wait]: the header and the records; "
        "with ARCHIVE, what applying would do to each, and --png draws a row for each record: as ARCHIVE holds it, as "
        "the patch writes it, and the pixels that change in light red #FF5555 (an existing picture is replaced).\n"
        "A damaged, truncated or foreign patch, a newer format, a record outside 1-307 or twice, or a BPS or IPS that "
        "does not fit the archive is refused with one line naming the file, and nothing is written.");

    auto& create = line.keep<PatchCreateCommand>();
    auto* creating = command->add_subcommand("create", "Write a patch of the records a mod changed");
    creating->add_option("FILES", create.arguments, "BASE MODDED OUT [RANGE], or ARCHIVE OUT with --since")->required();
    creating->add_option("--since", create.since, "The records written after this history entry of ARCHIVE")
        ->type_name("ENTRY");
    creating->add_option("--title", create.title, "The patch's title (UTF-8)")->type_name("TEXT");
    creating->add_option("--author", create.author, "Who made it (UTF-8)")->type_name("TEXT");
    creating->add_option("--description", create.description, "What it changes (UTF-8)")->type_name("TEXT");
    creating->add_option("--format", create.format, "vxp (the record patch, the default) or bps (BPS)")
        ->type_name("vxp|bps")
        ->check(CLI::IsMember({"vxp", "bps"}));
    creating->add_flag("--force", create.force, "Replace an existing OUT");
    addNoWait(*creating, line);  // --since reads the archive under its lock
    line.runs(*creating, [&create](const ToolIo& io) {
        patchCreateCommand(create, io);
        return kExitSuccess;
    });

    auto& apply = line.keep<PatchApplyCommand>();
    auto* applying = command->add_subcommand("apply", "Apply a patch (record patch, BPS, or IPS with --force)");
    addArchive(*applying, apply.archive);
    line.usedInPlace(*applying, apply.archive);
    addNoWait(*applying, line);
    applying->add_option("PATCH", apply.patch, "The patch file")->required();
    applying->add_flag("--dry-run", apply.dryRun, "Report what would be written and write nothing");
    applying->add_flag("--json", apply.json, "The report as one JSON object");
    auto* skip = applying->add_flag("--skip-conflicts", apply.skipConflicts,
                                    "Write the records without conflict, leave the others");
    applying->add_flag("--force", apply.force, "Write every record of the patch, conflicts too; apply an IPS patch")
        ->excludes(skip);
    line.runs(*applying, [&apply](const ToolIo& io) { return patchApplyCommand(apply, io); });

    auto& show = line.keep<PatchShowCommand>();
    auto* showing = command->add_subcommand("show", "Show a patch's header and records, and draw them");
    showing->add_option("PATCH", show.patch, "The patch file")->required();
    showing->add_option("ARCHIVE", show.archive, "The archive to show it against");
    auto* png =
        showing->add_option("--png", show.png, "Draw each record before and after into this picture (needs ARCHIVE)")
            ->type_name("OUT.png");
    addScale(*showing, show.scale, "Every pixel of the --png picture as a K x K block")->needs(png);
    showing->add_flag("--json", show.json, "The same as one JSON object");
    addNoWait(*showing, line);  // with ARCHIVE, read under its lock
    line.runs(*showing, [&show](const ToolIo& io) {
        patchShowCommand(show, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
