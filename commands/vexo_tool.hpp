#pragma once

#include <filesystem>
#include <optional>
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

// An archive of another length than the game's is still used, as far as it
// reaches, but said so: it may be the wrong file. The warning for `archive`
// ("kaodata.dat is 19200 bytes, not 589440 (307 records of 1920); used as far
// as it reaches"), none for one of the game's length or what is no regular file.
std::optional<std::string> archiveLengthWarning(const std::filesystem::path& archive);

// Every command with its facts and the options it takes, as one JSON object:
// {"commands": [{"command": "import", "writes_archive": true, "takes_lock":
// true, "reads_pictures": true, "writes_files": true, "options": ["--dry-run",
// ...]}, ...]}, in the order of the help.
std::string commandsJson();

}  // namespace vexo
