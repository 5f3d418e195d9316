#pragma once

#include <ostream>
#include <string>
#include <vector>
#include "commands/batch_report.hpp"
#include "commands/command_table.hpp"

namespace vexo {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// vexo-tool with `arguments` (the program name left out): help and results on
// `out`, one-line errors on `err`. Returns the exit status.
// Standard input reads as empty and no progress is shown.
int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
// With standard input and a terminal for progress.
int runTool(const std::vector<std::string>& arguments, const ToolIo& io);

// The facts of the command `arguments` name ("import ...", "patch apply
// ..."); nullptr: they name none.
const CommandFacts* commandFactsOf(const std::vector<std::string>& arguments);
// Whether running `arguments` may write an archive: its command writes one and
// no --dry-run or --preview stands among them.
bool writesArchive(const std::vector<std::string>& arguments);
// Every command with its facts and the options it takes, as one JSON object:
// {"commands": [{"command": "import", "writes_archive": true, "takes_lock":
// true, "reads_pictures": true, "writes_files": true, "options": ["--dry-run",
// ...]}, ...]}, in the order of the help.
std::string commandsJson();

}  // namespace vexo
