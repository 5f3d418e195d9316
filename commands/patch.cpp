// patch: mods shared as patches of the records they changed (docs/PATCHES.md):
// create, apply (one change of the history) and show.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_access/tool_error.hpp"
#include "commands/batch_report.hpp"
#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "operations/patch_operations.hpp"
#include "operations/record_range.hpp"
#include "operations/report_text.hpp"

namespace vexo {
namespace {

// patch create BASE MODDED OUT [RANGE], or patch create ARCHIVE --since ENTRY
// OUT: the files as given, and the rest of the options as the operation takes them.
struct PatchCreateCommand {
    std::vector<std::string> arguments;  // BASE MODDED OUT [RANGE], or ARCHIVE OUT with --since
    // Unset means the form with two archives. It is optional, not a number with a reserved value,
    // because 0 is a real entry number here: --since 0 asks for all records written in the
    // history.
    std::optional<long long> since;
    // Kept as the word typed. patchCreateCommand turns it into the flag options.bps, so the
    // operation never sees this text.
    std::string format = "vxp";  // vxp (the record patch) or bps
    // Only the title, author, description and force members are bound to command line options. The
    // base, modded, out, range, since and bps members are filled in by patchCreateCommand, which
    // knows what each positional argument means.
    PatchCreateOptions options;  // its title, author, description and --force
};

// patch apply ARCHIVE PATCH and patch show PATCH [ARCHIVE]: the operation's
// options, and --json.
template <typename Options>
struct PatchCommand {
    // The command line parser writes straight into this, and it is handed to the operation
    // unchanged. What concerns only the output, json, therefore stays outside it.
    Options options;
    bool json = false;
};

// These words are the "format" value in the JSON of apply and show, so scripts may depend on them.
// The switch has no default, which lets a compiler that checks enum switches warn about a new
// kind; unhandled, it would fall through to the empty string.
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

// A CRC-32 as a JSON string of hex digits, or null. Built by appending: GCC 12
// warns of a false overlap in "\"" + string at -O2 with fortified sources.
std::string jsonCrc(std::optional<std::uint32_t> crc) {
    // An unquoted null keeps "the patch states no expected CRC-32" apart from a CRC-32 whose value
    // happens to be zero.
    if (!crc) return "null";
    std::string text(1, '"');
    text += hex32(*crc);
    text += '"';
    return text;
}

// The "outcome" words of the JSON reports. They are not simply the enumerator names: alreadyThere
// becomes "already", the same word patchApplyJson uses as the key of its total.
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

// One line of text for one record, without the line break, which the callers add. patchApplyText
// passes on whether the run was dry; patchShowText always passes true, since showing a patch
// writes nothing and so needs the "would be" wording.
std::string itemLine(const PlanItem& item, bool dryRun) {
    std::string line = "record " + std::to_string(item.recordNumber) + ": ";
    // Worked out before the switch because two separate endings use it: a plain write, and a
    // conflict that is written anyway.
    const std::string pixels =
        plural(static_cast<std::size_t>(changedPixels(item.before, item.after)), "pixel", "pixels");
    // Three outcomes return their whole line from here. Only a conflict breaks out, so everything
    // after the switch is the wording of a conflict; a new outcome needs its own return or it
    // would be reported as one.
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
    // The expected CRC-32 is optional, so value_or gives hex32 a zero when there is none instead
    // of reading an empty optional.
    line += "conflict: the patch expects a record of CRC-32 " + hex32(item.expectedCrc.value_or(0)) +
            ", the archive holds one of " + hex32(item.actualCrc);
    // Entry number 0 stands for "no entry of the history wrote this record". The JSON reports turn
    // the same 0 into null.
    line += item.lastEntry != 0 ? ", last written by " + item.lastEntryName : ", written by no entry of the history";
    // A conflict that is also chosen is one that gets overwritten, so the line names --force and
    // gives the pixel count. One that is not chosen ends with "left as it is" and no count, as
    // nothing in the archive changes.
    if (item.chosen) {
        return line + "; " + (dryRun ? "would be written" : "written") + " anyway (--force), " + pixels + " changed";
    }
    return line + "; left as it is";
}

// Gives the bare list of arguments its meaning, which depends on --since, and passes the result to
// createPatch. The options are copied first because the command is const and the copy has to be
// completed. The number of arguments is checked in each branch before any is indexed.
void patchCreateCommand(const PatchCreateCommand& command, const ToolIo& io) {
    const auto& args = command.arguments;
    PatchCreateOptions options = command.options;
    // Tests whether the option was given, not its value, so --since 0 takes this branch too.
    if (command.since) {
        // The parser has already taken ENTRY as the value of --since, so it is not in the list.
        // For example, "patch create A --since 5 P" leaves the two arguments A and P: A becomes
        // the base and P the output, while modded keeps its default.
        if (args.size() != 2) throw UsageError("patch create ARCHIVE --since ENTRY OUT takes two files");
        options.base = args[0];
        options.out = args[1];
        options.since = *command.since;
    } else {
        // Three arguments are BASE, MODDED and OUT, and a fourth is RANGE. With fewer than three
        // the indexing below would run past the end of the list.
        if (args.size() != 3 && args.size() != 4) {
            throw UsageError("patch create BASE MODDED OUT [RANGE] takes two archives, the patch and a range");
        }
        options.base = args[0];
        options.modded = args[1];
        options.out = args[2];
        // Without a fourth argument the range keeps the default that PatchCreateOptions gives it.
        if (args.size() == 4) options.range = args[3];
    }
    // Any word other than bps selects the record patch. That is sound only because addPatch lets
    // the parser accept no words but vxp and bps.
    options.bps = command.format == "bps";
    // The text is built from the finished report, so if createPatch throws, no "wrote" line is
    // printed.
    io.out << patchCreateText(createPatch(options, contextOf(io)));
}

// Exit status 0 when applied (or, with --dry-run, when it would be); a
// conflict that refuses the patch reports it and fails with one line on
// standard error; trouble throws.
int patchApplyCommand(const PatchCommand<PatchApplyOptions>& command, const ToolIo& io) {
    // A refusal because of conflicts comes back inside the report, not as an exception, so there
    // is still a full list of records to print.
    const PatchApplyReport report = applyPatch(command.options, contextOf(io));
    io.out << (command.json ? patchApplyJson(report) : patchApplyText(report));
    // Must stay after the output: the report on standard output lists the records in conflict, and
    // throwing first would lose that list. It also means the success status below is reached only
    // when the patch was not refused.
    if (!report.refusal.empty()) throw std::runtime_error(report.refusal);
    return kExitSuccess;
}

// Both checks on --png run before showPatch, so a bad picture name or a missing archive is
// reported before the patch is opened.
void patchShowCommand(const PatchCommand<PatchShowOptions>& command, const ToolIo& io) {
    const PatchShowOptions& options = command.options;
    if (!options.png.empty()) requirePngName("patch", options.png, false);
    // ARCHIVE is an optional argument and becomes necessary only through --png, which is why it is
    // checked here and not marked as required for the parser. An empty path is how an omitted
    // ARCHIVE shows.
    if (!options.png.empty() && options.archive.empty()) {
        throw UsageError(
            "--png needs the ARCHIVE the patch is for: a patch carries only the new portraits and the "
            "CRC-32s of those they replace");
    }
    const PatchShowReport report = showPatch(options, contextOf(io));
    io.out << (command.json ? patchShowJson(report) : patchShowText(report));
}

}  // namespace

// Like the other report functions here, this ends its text with a line break itself, so callers
// stream the result as it is.
std::string patchCreateText(const PatchCreateReport& report) {
    return "wrote " + report.out.string() + ": " + (report.bps ? "BPS patch, " : "") +
           plural(report.records.size(), "record", "records") + " (" + describeRecords(report.records) + "), " +
           std::to_string(report.bytes) + " bytes\n";
}

// The record patch is called "record" here, as kindName calls it, not "vxp" as the --format option
// does. The numbers are listed one by one in an array, where the text form describes them in
// words.
std::string patchCreateJson(const PatchCreateReport& report) {
    return "{\"patch\": " + jsonString(report.out.string()) + ", \"format\": \"" + (report.bps ? "bps" : "record") +
           "\", \"records\": " + jsonNumbers(report.records) + ", \"bytes\": " + std::to_string(report.bytes) + "}\n";
}

// `changed` is what the patch changes (or, in a dry run, would change);
// `written` only what was written, none in a dry run, as import reports it.
std::string patchApplyJson(const PatchApplyReport& report) {
    // Writes the records and counts them in the same loop, which is why the totals follow the
    // array in the object: they are not known before the loop ends.
    std::ostringstream out;
    const bool applied = report.applied;
    std::size_t changed = 0;
    std::size_t already = 0;
    std::size_t conflicts = 0;
    out << "{\"archive\": " << jsonString(report.archive.string())
        << ", \"patch\": " << jsonString(report.patch.string()) << ", \"format\": \"" << kindName(report.plan.kind)
        << "\", \"dry_run\": " << (report.dryRun ? "true" : "false") << ", \"records\": [";
    for (std::size_t k = 0; k < report.plan.items.size(); ++k) {
        const PlanItem& item = report.plan.items[k];
        // Counts by chosen, not by outcome, so a forced conflict is counted twice, under changed
        // and under conflicts. With three chosen writes, one chosen conflict and one record
        // already there, the totals are changed 4, already 1 and conflicts 1: a sum of 6 for five
        // records.
        changed += item.chosen ? 1 : 0;
        already += item.outcome == RecordOutcome::alreadyThere ? 1 : 0;
        conflicts += item.outcome == RecordOutcome::conflict ? 1 : 0;
        // The separator goes before each record except the first, so there is no trailing comma,
        // which JSON forbids. A record counts as written only when it was chosen and the patch as
        // a whole was applied; a dry run or a refusal therefore gives false for each one.
        out << (k ? ", " : "") << "{\"record\": " << item.recordNumber << ", \"outcome\": \""
            << outcomeName(item.outcome) << "\", \"expected_crc\": " << jsonCrc(item.expectedCrc)
            << ", \"actual_crc\": \"" << hex32(item.actualCrc)
            << "\", \"pixels\": " << changedPixels(item.before, item.after)
            << ", \"last_entry\": " << (item.lastEntry ? std::to_string(item.lastEntry) : "null")
            << ", \"changed\": " << (item.chosen ? "true" : "false")
            << ", \"written\": " << (item.chosen && applied ? "true" : "false") << "}";
    }
    // Follows the same rule as the records: with four chosen, an applied patch gives changed 4 and
    // written 4, and one not applied gives changed 4 and written 0.
    out << "], \"changed\": " << changed << ", \"written\": " << (applied ? changed : 0) << ", \"already\": " << already
        << ", \"conflicts\": " << conflicts << ", \"applied\": " << (applied ? "true" : "false") << "}\n";
    return out.str();
}

// Builds one line for each record of the plan and then a single summary line, whose parts after
// the first appear only when they have something to say.
std::string patchApplyText(const PatchApplyReport& report) {
    std::ostringstream out;
    for (const PlanItem& item : report.plan.items) out << itemLine(item, report.dryRun) << "\n";
    // A refused patch gets no summary, since "wrote" would be untrue. patchApplyCommand reports
    // the reason by throwing the refusal text after printing these lines.
    if (!report.refusal.empty()) return out.str();
    const std::vector<int>& conflicts = report.choice.conflicts;
    const std::size_t toWrite = report.choice.toWrite;
    const auto already = std::count_if(report.plan.items.begin(), report.plan.items.end(),
                                       [](const PlanItem& i) { return i.outcome == RecordOutcome::alreadyThere; });
    out << (report.dryRun ? "dry run: " : "") << report.patch.string() << (report.dryRun ? " would write " : " wrote ")
        << plural(toWrite, "record", "records") << " into " << report.archive.string();
    if (already) out << "; " << already << " already there";
    // The list of conflicts alone does not tell whether those records were overwritten. One
    // conflict that is also chosen shows that they were forced, and then the "left as it is" part
    // must not appear.
    const bool forced = std::any_of(report.plan.items.begin(), report.plan.items.end(),
                                    [](const PlanItem& i) { return i.outcome == RecordOutcome::conflict && i.chosen; });
    // Reached with conflicts that were skipped: one gives "; 1 conflict left as it is", and two
    // give "; 2 conflicts left as they are".
    if (!conflicts.empty() && !forced)
        out << "; "
            << (conflicts.size() == 1 ? "1 conflict left as it is"
                                      : std::to_string(conflicts.size()) + " conflicts left as they are");
    // The hint is given only when this run made a change. After a dry run, or when no record
    // needed writing, an undo would take back some earlier change instead.
    if (toWrite > 0 && !report.dryRun) out << "; one undo takes it back";
    out << "\n";
    return out.str();
}

// The text has three parts: a header that depends on the kind of patch, one line for each record,
// and a closing line about the picture if one was asked for.
std::string patchShowText(const PatchShowReport& report) {
    std::ostringstream text;
    const std::string name = report.patch.string();
    // Each branch reads only the members that belong to its kind: header for a record patch, bps
    // for a BPS patch, and hunks for an IPS patch.
    if (report.kind == PatchKind::record) {
        const RecordPatch& patch = report.header;
        text << name << ": record patch, format " << kPatchVersion << ", "
             << plural(patch.records.size(), "record", "records") << ", " << report.bytes << " bytes\n";
        // A stranger's texts: no control character reaches the terminal.
        text << "title: " << printable(patch.title) << "\nauthor: " << printable(patch.author) << "\ndescription:";
        // Split into lines before printable is applied, because a line break is itself a control
        // character and would not survive it. Each line is indented by two spaces under the label;
        // an empty description gives no lines, only the label.
        std::istringstream lines(patch.description);
        for (std::string line; std::getline(lines, line);) text << "\n  " << printable(line);
        text << "\n";
    } else if (report.kind == PatchKind::bps) {
        // Only the length of the metadata is shown here, not its content, which may be long or
        // hold anything; patchShowJson includes it as an escaped string.
        const BpsPatch& patch = report.bps;
        text << name << ": BPS patch, " << report.bytes << " bytes, from " << patch.sourceSize << " bytes (CRC-32 "
             << hex32(patch.sourceCrc) << ") to " << patch.targetSize << " bytes (CRC-32 " << hex32(patch.targetCrc)
             << "), " << patch.metadata.size() << " bytes of metadata"
             << (report.bpsRecordCrcs ? " with the CRC-32 of each record of its base" : "") << "\n";
    } else {
        std::vector<int> touched;
        // describeRecords works on plain numbers, so the optional CRC-32 paired with each one is
        // dropped.
        for (const auto& [number, crc] : report.records) touched.push_back(number);
        text << name << ": IPS patch, " << report.bytes << " bytes, " << plural(report.hunks, "hunk", "hunks")
             << ", touching records " << (touched.empty() ? std::string("(none)") : describeRecords(touched))
             << "; it has no base check\n";
    }
    // With a plan, each record is compared with the archive and gets the same line that a dry run
    // of apply prints. Without one, only what the patch itself says can be shown: the number and,
    // if it carries one, the expected CRC-32.
    if (report.plan) {
        for (const PlanItem& item : report.plan->items) text << itemLine(item, true) << "\n";
    } else {
        for (const auto& [number, crc] : report.records) {
            text << "record " << number;
            if (crc) text << ": expects a record of CRC-32 " << hex32(*crc);
            text << "\n";
        }
    }
    // Three cases are kept apart: a picture was drawn, one was asked for but there was no record
    // to draw, or none was asked for, which prints nothing.
    if (report.drawn) {
        text << "drawn in " << report.png.string() << ": each record as " << report.archive.string()
             << " holds it, as the patch writes it, and the pixels that change\n";
    } else if (!report.png.empty()) {
        text << report.png.string() << " not written: no record to draw\n";
    }
    return text.str();
}

// The keys patch, format, bytes, records and png are present for every kind. Those between bytes
// and records depend on the kind, so a reader has to look at "format" before relying on them.
std::string patchShowJson(const PatchShowReport& report) {
    std::string json = "{\"patch\": " + jsonString(report.patch.string()) + ", \"format\": \"" + kindName(report.kind) +
                       "\", \"bytes\": " + std::to_string(report.bytes);
    if (report.kind == PatchKind::record) {
        const RecordPatch& patch = report.header;
        json += ", \"version\": " + std::to_string(kPatchVersion) + ", \"title\": " + jsonString(patch.title) +
                ", \"author\": " + jsonString(patch.author) + ", \"description\": " + jsonString(patch.description);
    } else if (report.kind == PatchKind::bps) {
        const BpsPatch& patch = report.bps;
        json += ", \"source_bytes\": " + std::to_string(patch.sourceSize) + ", \"source_crc\": \"" +
                hex32(patch.sourceCrc) + "\", \"target_bytes\": " + std::to_string(patch.targetSize) +
                ", \"target_crc\": \"" + hex32(patch.targetCrc) + "\", \"metadata\": " + jsonString(patch.metadata);
    } else {
        json += ", \"hunks\": " + std::to_string(report.hunks);
    }
    json += ", \"records\": [";
    // The record objects come in two shapes. With a plan they carry outcome, actual_crc, pixels
    // and last_entry as well; without one they hold just record and expected_crc, as there is no
    // archive to compare with.
    if (report.plan) {
        for (std::size_t k = 0; k < report.plan->items.size(); ++k) {
            const PlanItem& item = report.plan->items[k];
            // The separator is wrapped in std::string because adding it directly to the literal
            // would be adding two pointers, which does not compile.
            json += std::string(k ? ", " : "") + "{\"record\": " + std::to_string(item.recordNumber) +
                    ", \"expected_crc\": " + jsonCrc(item.expectedCrc) + ", \"outcome\": \"" +
                    outcomeName(item.outcome) + "\", \"actual_crc\": \"" + hex32(item.actualCrc) +
                    "\", \"pixels\": " + std::to_string(changedPixels(item.before, item.after)) +
                    ", \"last_entry\": " + (item.lastEntry ? std::to_string(item.lastEntry) : "null") + "}";
        }
    } else {
        for (std::size_t k = 0; k < report.records.size(); ++k) {
            const auto& [number, crc] = report.records[k];
            json += std::string(k ? ", " : "") + "{\"record\": " + std::to_string(number) +
                    ", \"expected_crc\": " + jsonCrc(crc) + "}";
        }
    }
    json += "]";
    // Tells whether a picture was written, not whether one was asked for: it is null as well when
    // --png was given but there was no record to draw.
    json += std::string(", \"png\": ") + (report.drawn ? jsonString(report.png.string()) : "null") + "}\n";
    return json;
}

// Registers patch and its three subcommands. Each request object comes from line.keep because the
// options and the run functions hold references to it that are used after this function has
// returned; a local variable would be gone by then.
void addPatch(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "patch",
        "Share a mod as a patch of the records it changed, and apply or show one: patch create, patch apply, patch "
        "show");
    // Exactly one of create, apply and show must follow, so "patch" alone is a usage error.
    command->require_subcommand(1);
    // The numbers in this text, such as 1920 bytes and records 1-307, are written out by hand, so
    // they have to be changed here too if the code's limits change.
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
    // One list takes all the file arguments, because their number and meaning depend on --since.
    // The parser only makes sure that there is at least one; patchCreateCommand checks the exact
    // count.
    creating->add_option("FILES", create.arguments, "BASE MODDED OUT [RANGE], or ARCHIVE OUT with --since")->required();
    creating->add_option("--since", create.since, "The records written after this history entry of ARCHIVE")
        ->type_name("ENTRY");
    creating->add_option("--title", create.options.title, "The patch's title (UTF-8)")->type_name("TEXT");
    creating->add_option("--author", create.options.author, "Who made it (UTF-8)")->type_name("TEXT");
    creating->add_option("--description", create.options.description, "What it changes (UTF-8)")->type_name("TEXT");
    creating->add_option("--format", create.format, "vxp (the record patch, the default) or bps (BPS)")
        ->type_name("vxp|bps")
        ->check(CLI::IsMember({"vxp", "bps"}));
    creating->add_flag("--force", create.options.force, "Replace an existing OUT");
    addNoWait(*creating, line);  // --since reads the archive under its lock
    // patchCreateCommand returns nothing and reports trouble by throwing, so coming back from it
    // at all means success.
    line.runs(*creating, [&create](const ToolIo& io) {
        patchCreateCommand(create, io);
        return kExitSuccess;
    });

    auto& apply = line.keep<PatchCommand<PatchApplyOptions>>();
    auto* applying = command->add_subcommand("apply", "Apply a patch (record patch, BPS, or IPS with --force)");
    addArchive(*applying, apply.options.archive);
    line.usedInPlace(*applying, apply.options.archive);
    addNoWait(*applying, line);
    applying->add_option("PATCH", apply.options.patch, "The patch file")->required();
    applying->add_flag("--dry-run", apply.options.dryRun, "Report what would be written and write nothing");
    applying->add_flag("--json", apply.json, "The report as one JSON object");
    auto* skip = applying->add_flag("--skip-conflicts", apply.options.skipConflicts,
                                    "Write the records without conflict, leave the others");
    // The two flags contradict each other, one leaving conflicts and the other overwriting them,
    // so giving both is a parse error. Either may be combined with --dry-run.
    applying
        ->add_flag("--force", apply.options.force, "Write every record of the patch, conflicts too; apply an IPS patch")
        ->excludes(skip);
    line.runs(*applying, [&apply](const ToolIo& io) { return patchApplyCommand(apply, io); });

    auto& show = line.keep<PatchCommand<PatchShowOptions>>();
    auto* showing = command->add_subcommand("show", "Show a patch's header and records, and draw them");
    // Positional arguments are filled in the order they are added, so PATCH comes first here,
    // while apply takes ARCHIVE first.
    showing->add_option("PATCH", show.options.patch, "The patch file")->required();
    showing->add_option("ARCHIVE", show.options.archive, "The archive to show it against");
    auto* png = showing
                    ->add_option("--png", show.options.png,
                                 "Draw each record before and after into this picture (needs ARCHIVE)")
                    ->type_name("OUT.png");
    // A scale means nothing without a picture, so --scale without --png is refused by the parser.
    addScale(*showing, show.options.scale, "Every pixel of the --png picture as a K x K block")->needs(png);
    showing->add_flag("--json", show.json, "The same as one JSON object");
    addNoWait(*showing, line);  // with ARCHIVE, read under its lock
    line.runs(*showing, [&show](const ToolIo& io) {
        patchShowCommand(show, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
