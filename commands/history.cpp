// history: the change sets kept in ARCHIVE.history, one line each, or every entry as JSON.

#include <ostream>

#include "commands/command.hpp"
#include "commands/history_report.hpp"

namespace vexo {

void addHistory(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "history",
        "List the changes kept in ARCHIVE.history, one line a change set (what one command wrote): its entries, "
        "local time, what wrote it and from where, and whether the archive holds it; newest last");
    auto& request = line.keep<HistoryRequest>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    command->add_option("RANGE", request.records, std::string("Only the changes of these records: ") + kRangeHelp);
    command->add_option("--since", request.since, "Only what was written after this entry")->type_name("ENTRY");
    command->add_flag("--json", request.json, "Every entry as JSON");
    line.runs(*command, [&request](const ToolIo& io) {
        showHistory(request, io.out);
        return kExitSuccess;
    });
}

}  // namespace vexo
