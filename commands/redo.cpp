// redo: takes back the newest undo, while nothing else was written since.

#include <ostream>

#include "commands/command.hpp"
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
        redoChange(archive, io.out);
        return kExitSuccess;
    });
}

}  // namespace vexo
