// diff: the records that differ between two archives, with their counts of
// changed pixels, as text, JSON or a picture.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "operations/record_range.hpp"
#include "operations/report_text.hpp"

namespace vexo {
namespace {

// The defaults stand for options not given: "all" compares every record, and an empty png means
// that no picture was asked for.
struct DiffCommand {
    std::filesystem::path a;
    std::filesystem::path b;
    std::string records = "all";
    std::string png;
    int scale = 1;
    bool force = false;  // accepted as before: an existing picture is replaced anyway
    bool json = false;
};

// Exit status 0 when the archives are equal over the records compared and of
// one length, 1 when they differ; trouble throws.
int diffCommand(const DiffCommand& command, const ToolIo& io) {
    // The range and the picture's name are checked before diffArchives runs, so wrong usage ends
    // the command before any comparison or output.
    const std::vector<int> numbers = requireRecordRange(command.records);
    // The name check below would refuse "-" as well, but its message would not tell why: the
    // report and the picture would share one stream.
    if (command.png == kStandardStream) throw UsageError("--png needs a file name: the report goes to standard output");
    // An empty name has no extension and would be refused, so a diff without --png must skip the
    // check.
    if (!command.png.empty()) requirePngName("diff", command.png, false);
    const DiffReport report = diffArchives({command.a, command.b, numbers, command.png, command.scale}, contextOf(io));
    io.out << (command.json ? diffJson(report) : diffText(report));
    return report.equal ? 0 : 1;
}

}  // namespace

std::string diffText(const DiffReport& report) {
    std::ostringstream out;
    // One line for each differing record, such as "record 12: 3 pixels differ".
    for (const DiffRecord& row : report.differ) {
        out << "record " << row.record << ": "
            << plural(static_cast<std::size_t>(row.pixels), "pixel differs", "pixels differ") << "\n";
    }
    // The test is on bytes, not records, so two archives with the same record count but different
    // lengths still get this line. The number at its end comes from the whole archives, whatever
    // range was asked: with 307 and 300 records it is 300.
    if (report.aBytes != report.bBytes) {
        out << "lengths differ: " << report.a.string() << " is " << report.aBytes << " bytes ("
            << plural(report.aRecords, "record", "records") << "), " << report.b.string() << " " << report.bBytes
            << " bytes (" << plural(report.bRecords, "record", "records") << "); compared over the "
            << std::min(report.aRecords, report.bRecords) << " both hold\n";
    }
    if (!report.onlyInA.empty())
        out << "only in " << report.a.string() << ": " << describeRecords(report.onlyInA) << "\n";
    if (!report.onlyInB.empty())
        out << "only in " << report.b.string() << ": " << describeRecords(report.onlyInB) << "\n";
    // The noun follows the number compared and the verb the number that differ, so they can
    // disagree: "1 of 307 records compared differs", but "0 of 307 records compared differ".
    out << report.differ.size() << " of " << plural(report.compared, "record compared", "records compared")
        << (report.differ.size() == 1 ? " differs" : " differ");
    if (report.drawn) out << "; drawn in " << report.png.string();
    // With --png given and nothing differing, the line says that the picture was not written, so a
    // file already under that name doesn't show this comparison.
    if (!report.png.empty() && report.differ.empty()) out << "; " << report.png.string() << " not written";
    out << "\n";
    return out.str();
}

std::string diffJson(const DiffReport& report) {
    std::ostringstream out;
    out << "{\"a\": " << jsonString(report.a.string()) << ", \"b\": " << jsonString(report.b.string())
        << ", \"a_bytes\": " << report.aBytes << ", \"b_bytes\": " << report.bBytes
        << ", \"compared\": " << report.compared << ", \"differ\": [";
    // The index is needed for the comma: at 0 nothing goes before the object, later ones get ", ".
    // With no differing record the array is [].
    for (std::size_t at = 0; at < report.differ.size(); ++at) {
        out << (at ? ", " : "") << "{\"record\": " << report.differ[at].record
            << ", \"pixels\": " << report.differ[at].pixels << "}";
    }
    // equal is written apart from the list because an empty differ does not settle it: archives of
    // different lengths are unequal even when every compared record matches. png is a bare null,
    // without quotes, unless a picture was drawn.
    out << "], \"only_in_a\": " << jsonNumbers(report.onlyInA) << ", \"only_in_b\": " << jsonNumbers(report.onlyInB)
        << ", \"equal\": " << (report.equal ? "true" : "false")
        << ", \"png\": " << (report.drawn ? jsonString(report.png.string()) : "null") << "}\n";
    return out.str();
}

void addDiff(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "diff", "List the records that differ between two archives, with their counts of changed pixels");
    command->footer(
        "Exit status 0 when equal, 1 when different, 2 on trouble. Archives of different lengths are compared over "
        "the records both hold and the difference is reported. --png draws a row for each differing record: A, B "
        "and the changed pixels in light red #FF5555, the record number on the left.");
    auto& request = line.keep<DiffCommand>();
    command->add_option("A", request.a, "An archive")->required();
    command->add_option("B", request.b, "The other archive")->required();
    // Both archives are registered, so archivesInPlace reports the two of them for a diff.
    line.usedInPlace(*command, request.a);
    line.usedInPlace(*command, request.b);
    command->add_option("RANGE", request.records, kRangeHelp);
    auto* png =
        command
            ->add_option("--png", request.png, "Draw the differing records into this picture (replaced if it exists)")
            ->type_name("OUT.png");
    // needs makes the parse refuse --scale without --png, where it would have no effect.
    addScale(*command, request.scale, "Every pixel of the --png picture as a K x K block")->needs(png);
    command->add_flag("--force", request.force, "Accepted for old scripts: --png replaces an existing picture anyway");
    command->add_flag("--json", request.json, "The report as one JSON object");
    line.runs(*command, [&request, &line](const ToolIo& io) {
        // Set when the action runs and not while the command is being added, because all commands
        // share this one CommandLine and the others would inherit the status. It must come before
        // diffCommand, which may throw: status 1 already means that the archives differ, so
        // trouble has to end in another one.
        line.failureStatus = kExitUsage;
        return diffCommand(request, io);
    });
}

}  // namespace vexo
