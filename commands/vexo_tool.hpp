#pragma once

#include <ostream>

#include <string>
#include <vector>
#include "commands/batch_report.hpp"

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

}  // namespace vexo
