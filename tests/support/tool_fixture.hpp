#pragma once

#include <map>
#include <string>
#include <vector>

#include "portrait/portrait_record.hpp"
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

// The first `records` of generatedRecords(seed) as archive bytes.
std::string archiveOfRecords(int records, unsigned seed = 1);
// Record n of archive bytes.
PortraitRecord recordOf(const std::string& archive, int recordNumber);

// Every file of the folder with its contents.
std::map<std::string, std::string> snapshot(const TempFolder& folder);

}  // namespace vexo::testing
