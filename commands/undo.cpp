// undo: takes back the newest change set not yet undone, or every one after an entry.

#include <ostream>

#include "commands/command.hpp"
#include "commands/history_report.hpp"

namespace vexo {

void addUndo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "undo",
        "Take back the newest change set not yet undone (all its records); again walks further back. The undo "
        "is itself a change set in the history");
    auto& request = line.keep<UndoRequest>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    command->add_option("--to", request.to, "Take back every change set after this entry, as one")->type_name("ENTRY");
    line.runs(*command, [&request](const ToolIo& io) {
        undoChange(request, io.out);
        return kExitSuccess;
    });
}

}  // namespace vexo
