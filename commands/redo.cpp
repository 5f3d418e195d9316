// redo: takes back the newest undo, while nothing else was written since.

#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "commands/history_report.hpp"

namespace vexo {

void addRedo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "redo", "Take back the newest undo, while nothing else was written since (itself a change set)");
    auto& archive = line.keep<std::filesystem::path>();
    addArchive(*command, archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, archive);
    line.runs(*command, [&archive](const ToolIo& io) {
        io.out << takeBackText(redoChange({archive}, contextOf(io)), true);
        return kExitSuccess;
    });
}

}  // namespace vexo
