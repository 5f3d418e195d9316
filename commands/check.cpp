// check: the archive's length, the history's entries, and every record
// against what its newest change wrote; status 1 with a list when not.
#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "commands/history_report.hpp"

namespace vexo {

void addCheck(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "check",
        "Check the archive's length, the history's entries, and that every record holds what its newest "
        "change wrote; status 1 with a list when not");
    auto& archive = line.keep<std::filesystem::path>();
    addArchive(*command, archive);
    addNoWait(*command, line);
    line.runs(*command, [&archive](const ToolIo& io) {
        const CheckReport report = checkArchive({archive}, contextOf(io));
        io.out << checkText(report);
        return report.ok ? kExitSuccess : kExitFailure;
    });
}

}  // namespace vexo
