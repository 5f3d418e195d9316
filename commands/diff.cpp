// diff: the records that differ between two archives, with their counts of
// changed pixels, as text, JSON or a picture.
#include <algorithm>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/record_range.hpp"
#include "commands/report_text.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/png_file.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {
namespace {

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
    const std::vector<int> numbers = requireRecordRange(command.records);
    if (command.png == kStandardStream) throw UsageError("--png needs a file name: the report goes to standard output");
    if (!command.png.empty()) {
        requirePngName("diff", command.png, false);
        requireNotTheArchive(command.png, command.a);
        requireNotTheArchive(command.png, command.b);
    }
    const ArchiveContents a = readArchiveContents(command.a);
    const ArchiveContents b = readArchiveContents(command.b);
    const std::size_t common = std::min(a.records.size(), b.records.size());
    std::vector<DiffRow> rows;
    std::vector<int> pixels, onlyInA, onlyInB;
    std::size_t compared = 0;
    for (const int number : numbers) {
        const auto index = static_cast<std::size_t>(number - 1);
        if (index < common) {
            ++compared;
            const int changed = changedPixels(a.records[index], b.records[index]);
            if (changed == 0) continue;
            rows.push_back({number, a.records[index], b.records[index]});
            pixels.push_back(changed);
        } else if (index < a.records.size()) {
            onlyInA.push_back(number);
        } else if (index < b.records.size()) {
            onlyInB.push_back(number);
        }
    }
    const bool lengthsDiffer = a.length != b.length;
    const bool whole = numbers.size() == static_cast<std::size_t>(kRecordCount);
    const bool different = !rows.empty() || !onlyInA.empty() || !onlyInB.empty() || (whole && lengthsDiffer);
    const bool drawn = !command.png.empty() && !rows.empty();
    if (drawn) {
        writeOutputFile(command.png, encodeIndexedPng(scaledPicture(diffPicture(rows), command.scale)));
    }

    if (command.json) {
        const auto list = [&](const std::vector<int>& values) {
            std::string text = "[";
            for (std::size_t at = 0; at < values.size(); ++at) text += (at ? ", " : "") + std::to_string(values[at]);
            return text + "]";
        };
        io.out << "{\"a\": " << jsonString(command.a.string()) << ", \"b\": " << jsonString(command.b.string())
               << ", \"a_bytes\": " << a.length << ", \"b_bytes\": " << b.length << ", \"compared\": " << compared
               << ", \"differ\": [";
        for (std::size_t at = 0; at < rows.size(); ++at) {
            io.out << (at ? ", " : "") << "{\"record\": " << rows[at].recordNumber << ", \"pixels\": " << pixels[at]
                   << "}";
        }
        io.out << "], \"only_in_a\": " << list(onlyInA) << ", \"only_in_b\": " << list(onlyInB)
               << ", \"equal\": " << (different ? "false" : "true")
               << ", \"png\": " << (drawn ? jsonString(command.png) : "null") << "}\n";
        return different ? 1 : 0;
    }
    for (std::size_t at = 0; at < rows.size(); ++at) {
        io.out << "record " << rows[at].recordNumber << ": "
               << plural(static_cast<std::size_t>(pixels[at]), "pixel differs", "pixels differ") << "\n";
    }
    if (lengthsDiffer) {
        io.out << "lengths differ: " << command.a.string() << " is " << a.length << " bytes ("
               << plural(a.records.size(), "record", "records") << "), " << command.b.string() << " " << b.length
               << " bytes (" << plural(b.records.size(), "record", "records") << "); compared over the " << common
               << " both hold\n";
    }
    if (!onlyInA.empty()) io.out << "only in " << command.a.string() << ": " << describeRecords(onlyInA) << "\n";
    if (!onlyInB.empty()) io.out << "only in " << command.b.string() << ": " << describeRecords(onlyInB) << "\n";
    io.out << rows.size() << " of " << plural(compared, "record compared", "records compared")
           << (rows.size() == 1 ? " differs" : " differ");
    if (drawn) io.out << "; drawn in " << command.png;
    if (!command.png.empty() && rows.empty()) io.out << "; " << command.png << " not written";
    io.out << "\n";
    return different ? 1 : 0;
}

}  // namespace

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
    line.usedInPlace(*command, request.a);
    line.usedInPlace(*command, request.b);
    command->add_option("RANGE", request.records, kRangeHelp);
    auto* png =
        command
            ->add_option("--png", request.png, "Draw the differing records into this picture (replaced if it exists)")
            ->type_name("OUT.png");
    addScale(*command, request.scale, "Every pixel of the --png picture as a K x K block")->needs(png);
    command->add_flag("--force", request.force, "Accepted for old scripts: --png replaces an existing picture anyway");
    command->add_flag("--json", request.json, "The report as one JSON object");
    line.runs(*command, [&request, &line](const ToolIo& io) {
        line.failureStatus = kExitUsage;
        return diffCommand(request, io);
    });
}

}  // namespace vexo
