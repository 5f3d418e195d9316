// diff and demo: archives compared, and a new one drawn.
#include "operations/archive_operations.hpp"

#include <algorithm>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_archive.hpp"
#include "demo/demo_archive.hpp"
#include "operations/operation_inputs.hpp"
#include "pictures/contact_sheet.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

// Sorts each requested number, in the order given, by which archives hold it; identical pairs add
// only to the compared count.
DiffReport diffArchives(const DiffOptions& options, const OperationContext&) {
    // Comes before any reading, because the picture written at the end must not replace an archive
    // being compared.
    if (!options.png.empty()) {
        requireNotTheArchive(options.png, options.a);
        requireNotTheArchive(options.png, options.b);
    }
    const ArchiveContents a = readArchiveContents(options.a);
    const ArchiveContents b = readArchiveContents(options.b);
    DiffReport report;
    report.a = options.a;
    report.b = options.b;
    report.aBytes = a.length;
    report.bBytes = b.length;
    report.aRecords = a.records.size();
    report.bRecords = b.records.size();
    report.png = options.png;
    // With 10 records in a and 12 in b, common is 10: number 11 lands in onlyInB, and 13 is in
    // neither archive and leaves no trace in the report.
    const std::size_t common = std::min(a.records.size(), b.records.size());
    std::vector<DiffRow> rows;
    for (const int number : options.records) {
        const auto index = static_cast<std::size_t>(number - 1);
        if (index < common) {
            ++report.compared;
            const int changed = changedPixels(a.records[index], b.records[index]);
            if (changed == 0) continue;
            rows.push_back({number, a.records[index], b.records[index]});
            report.differ.push_back({number, changed});
        } else if (index < a.records.size()) {
            report.onlyInA.push_back(number);
        } else if (index < b.records.size()) {
            report.onlyInB.push_back(number);
        }
    }
    // File lengths count only when as many numbers are requested as an archive has records. A
    // smaller selection can be equal although the lengths differ.
    const bool whole = options.records.size() == static_cast<std::size_t>(kRecordCount);
    report.equal = rows.empty() && report.onlyInA.empty() && report.onlyInB.empty() && !(whole && a.length != b.length);
    // Without a differing record no picture is written, even if a path was given; drawn tells the
    // caller which happened.
    report.drawn = !options.png.empty() && !rows.empty();
    if (report.drawn) writeOutputFile(options.png, encodeIndexedPng(scaledPicture(diffPicture(rows), options.scale)));
    return report;
}

DemoReport writeDemoOf(const DemoOptions& options, const OperationContext&) {
    writeDemoArchive(options.archive);
    // The count is the constant, not a result of the writing.
    return {options.archive, kRecordCount};
}

}  // namespace vexo
