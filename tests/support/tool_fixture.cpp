/*
 * Runs the tool in-process with its streams captured, finds its executable, and captures a
 * folder's contents for comparison.
 */
#include "tests/support/tool_fixture.hpp"

#include <sstream>

#include "commands/vexo_tool.hpp"

namespace vexo::testing {

ToolRun runToolWith(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = runTool(arguments, out, err);
    return {status, out.str(), err.str()};
}

std::filesystem::path toolBinary() {
    // The link resolves to the running executable, so the working directory doesn't matter;
    // without Linux's /proc this throws.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vexo-tool";
}

std::map<std::string, std::string> snapshot(const TempFolder& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        // Subfolders aren't entered, but the marker still makes their presence show.
        files[name] = entry.is_regular_file() ? folder.read(name) : "<not a file>";
    }
    return files;
}

}  // namespace vexo::testing
