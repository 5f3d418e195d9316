// undo: takes back the newest change set not yet undone, or every one after an entry.

#include <optional>
#include <string>

#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "commands/history_report.hpp"

namespace vexo {
namespace {

struct UndoRequest {
    std::filesystem::path archive;
    std::string to;  // take back every change set after this entry; empty: the newest one
};

}  // namespace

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
        const std::optional<std::int64_t> to =
            request.to.empty() ? std::nullopt
                               : std::optional(requireEntryNumber(request.archive, "--to", request.to, 0));
        io.out << takeBackText(undoChange({request.archive, to}, contextOf(io)), false);
        return kExitSuccess;
    });
}

}  // namespace vexo
