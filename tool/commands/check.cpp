// check: the archive's length, the history's entries, and every record
// against what its newest change wrote; status 1 with a list when not.
#include <ostream>

#include "tool/archive/tool_archive.hpp"
#include "tool/commands/command.hpp"
#include "tool/commands/history_report.hpp"

namespace vexo {
namespace {

// Sorts its findings into two lists: problems make the check fail, notes are only printed. It
// collects everything before printing, so one bad entry does not hide the next, and returns true
// when there are no problems.
bool checkArchive(const std::filesystem::path& archive, std::ostream& out) {
    const JudgedHistory judged = judge(archive);
    const HistoryRead& history = judged.archive.history;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    // The braces make the first factor 64 bits wide, so the product is not computed as int.
    constexpr std::int64_t kArchiveBytes = std::int64_t{kRecordCount} * kRecordBytes;
    if (judged.archive.length != kArchiveBytes) {
        problems.push_back("the archive is " + std::to_string(judged.archive.length) + " bytes long, not " +
                           std::to_string(kRecordCount) + " x " + std::to_string(kRecordBytes) + " = " +
                           std::to_string(kArchiveBytes));
    }
    for (const StoredEntry& stored : history.entries) {
        if (stored.check != EntryCheck::valid) {
            problems.push_back("entry " + std::to_string(stored.number) + " is " + damageText(stored));
        }
    }
    if (history.tornBytes > 0) {
        notes.push_back("a torn last entry (" + std::to_string(history.tornBytes) +
                        " bytes, an interrupted write) is ignored and cut off at the next write");
    }
    // The newest entry of each record decides.
    std::vector<std::size_t> newest(kRecordCount + 1, judged.valid.size());
    // `newest` maps a record number to an index into `judged.valid`, with the list's size meaning
    // no entry. A later index overwrites an earlier one: entries for records 3, 7, 3 leave
    // newest[3] = 2, newest[7] = 1 and the others at 3. The range test keeps a record number from
    // indexing outside the vector.
    for (std::size_t i = 0; i < judged.valid.size(); ++i) {
        const int n = judged.valid[i]->entry.recordNumber;
        if (n >= 1 && n <= kRecordCount) newest[static_cast<std::size_t>(n)] = i;
    }
    for (int n = 1; n <= kRecordCount; ++n) {
        const std::size_t i = newest[static_cast<std::size_t>(n)];
        // A record without a valid entry has nothing to be compared with, so it is passed over.
        if (i == judged.valid.size()) continue;
        // The entry is named by its stored number, not by its index `i`, because `valid` and
        // `history.entries` are separate lists.
        const std::string entry = "entry " + std::to_string(judged.valid[i]->number);
        switch (judged.states[i]) {
            case EntryState::applied:
                break;
            // Only a note: the record still holds what it held before the entry, so the check can
            // still end in "OK".
            case EntryState::notApplied:
                notes.push_back("record " + std::to_string(n) + ": " + entry +
                                " was not applied (interrupted before the write); the record is as it found it");
                break;
            case EntryState::changedSince:
                problems.push_back("record " + std::to_string(n) + ": differs from what " + entry +
                                   " wrote (written by another program since)");
                break;
        }
    }
    out << archive.string() << ": " << judged.archive.length << " bytes\n";
    out << historyNameOf(archive.string()) << ": " << judged.valid.size() << " entries"
        << (history.tornBytes > 0 ? ", a torn tail" : "") << "\n";
    for (const std::string& note : notes) out << "note: " << note << "\n";
    for (const std::string& problem : problems) out << problem << "\n";
    out << (problems.empty() ? "OK" : std::to_string(problems.size()) + " problem(s)") << "\n";
    return problems.empty();
}

}  // namespace

void addCheck(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "check",
        "Check the archive's length, the history's entries, and that every record holds what its newest "
        "change wrote; status 1 with a list when not");
    // The path must outlive this function: the option fills it during parsing and the lambda below
    // reads it by reference when the command runs.
    auto& archive = line.keep<std::filesystem::path>();
    addArchive(*command, archive);
    line.runs(*command,
              [&archive](const ToolIo& io) { return checkArchive(archive, io.out) ? kExitSuccess : kExitFailure; });
}

}  // namespace vexo
