// restore: puts back record N as it was before a change of the history.

#include <ostream>

#include "tool/commands/command.hpp"
#include "tool/commands/history_report.hpp"

namespace vexo {

void addRestore(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("restore", "Put back record N as it was before a change of the history (itself a change)");
    auto& request = line.keep<RestoreRequest>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    command->add_option("N", request.recordNumber, "Record number, 1 to 307")->required();
    auto* before = command->add_option("--before", request.beforeEntry, "As it was before this entry (of record N)")
                       ->type_name("ENTRY");
    auto* original = command->add_flag("--original", request.original, "As the oldest entry of record N found it");
    // Giving both options is refused by the parser; giving neither is caught in the callback
    // below.
    before->excludes(original);
    // The callback runs during parsing, so a missing choice is reported as a usage error before
    // any work is set up.
    command->callback([&line, &request] {
        if (request.beforeEntry.empty() && !request.original) throw CLI::RequiredError("--before ENTRY or --original");
        // The restore is handed over as a job, not done here, since its output stream arrives only
        // with io. The job keeps a reference to the request, which therefore lives in line.
        line.setRun([&request](const ToolIo& io) {
            restoreRecord(request, io.out);
            return kExitSuccess;
        });
    });
}

}  // namespace vexo
