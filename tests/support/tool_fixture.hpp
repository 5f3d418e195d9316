#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.hpp"

namespace vexo::testing {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// runTool in-process with `arguments`, every file argument relative to nothing:
// callers pass full paths.
ToolRun runToolWith(const std::vector<std::string>& arguments);

// The real vexo-tool executable, built beside the running test or benchmark.
std::filesystem::path toolBinary();

// Every file of the folder with its contents.
std::map<std::string, std::string> snapshot(const TempFolder& folder);

}  // namespace vexo::testing
