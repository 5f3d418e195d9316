// restore: puts back records as they were before a change of the history.

#include <ostream>

#include "commands/command.hpp"
#include "commands/history_report.hpp"

namespace vexo {

void addRestore(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "restore", "Put back records as they were before a change of the history (itself one change)");
    auto& request = line.keep<RestoreRequest>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    command->add_option("RANGE", request.recordNumber, kRangeHelp)->required();
    auto* before = command
                       ->add_option("--before", request.beforeEntry,
                                    "As before this entry: for one record, an entry of it; for a range, each record "
                                    "as the first entry from ENTRY on that wrote it found it")
                       ->type_name("ENTRY");
    auto* original =
        command->add_flag("--original", request.original, "Each record as the oldest entry that wrote it found it");
    before->excludes(original);
    command->callback([&line, &request] {
        if (request.beforeEntry.empty() && !request.original) throw CLI::RequiredError("--before ENTRY or --original");
        line.setRun([&request](const ToolIo& io) {
            restoreRecord(request, io.out);
            return kExitSuccess;
        });
    });
}

}  // namespace vexo
