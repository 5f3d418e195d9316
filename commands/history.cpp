// history: the change sets kept in ARCHIVE.history, one line each, or every entry as JSON.

#include <optional>
#include <string>

#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "commands/history_report.hpp"

namespace vexo {
namespace {

// Adds the history subcommand and runs it: option parsing fills one HistoryRequest, then
// historyCommand turns its texts into numbers, reads the history once and writes it as text or
// JSON. Both optional texts stay as typed until the command runs, so a bad one is refused then,
// before readHistory is called.
struct HistoryRequest {
    std::filesystem::path archive;
    std::optional<std::string> records;  // a range list of the records shown; none: every record
    std::optional<std::string> since;    // only what came after this entry; none: everything
    bool json = false;
};

void historyCommand(const HistoryRequest& request, const ToolIo& io) {
    HistoryOptions options{request.archive, std::nullopt, 0};
    if (request.records) {
        const std::vector<int> numbers = requireRecordRange(*request.records);
        // The option keeps no value when no RANGE was typed: that means unfiltered, which is not
        // the same as an empty set.
        options.records.emplace(numbers.begin(), numbers.end());
    }
    if (request.since) options.since = requireEntryNumber(request.archive, "--since", *request.since, 0);
    const HistoryReport report = readHistory(options, contextOf(io));
    io.out << (request.json ? historyJson(report) : historyText(report));
}

}  // namespace

void addHistory(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "history",
        "List the changes kept in ARCHIVE.history, one line a change set (what one command wrote): its entries, "
        "local time, what wrote it and from where, and whether the archive holds it; newest last");
    // The options and the callback below hold references into this request, so it has to outlive
    // this function; a local variable would dangle by the time they run.
    auto& request = line.keep<HistoryRequest>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    command->add_option("RANGE", request.records, std::string("Only the changes of these records: ") + kRangeHelp);
    command->add_option("--since", request.since, "Only what was written after this entry")->type_name("ENTRY");
    command->add_flag("--json", request.json, "Every entry as JSON");
    line.runs(*command, [&request](const ToolIo& io) {
        historyCommand(request, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
