#include "tests/support/tool_fixture.hpp"

#include <algorithm>
#include <sstream>

#include "tests/support/archive_fixture.hpp"
#include "tools/vexo_tool/vexo_tool.hpp"

namespace vexo::testing {

ToolRun runToolWith(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = runTool(arguments, out, err);
    return {status, out.str(), err.str()};
}

std::string archiveOfRecords(int records, unsigned seed) {
    return archiveBytes(generatedRecords(seed)).substr(0, static_cast<std::size_t>(records) * kRecordBytes);
}

PortraitRecord recordOf(const std::string& archive, int recordNumber) {
    PortraitRecord record;
    const auto start = archive.begin() + static_cast<std::ptrdiff_t>(recordNumber - 1) * kRecordBytes;
    std::transform(start, start + kRecordBytes, record.bytes.begin(), [](char c) { return static_cast<std::uint8_t>(c); });
    return record;
}

std::map<std::string, std::string> snapshot(const TempFolder& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        files[name] = entry.is_regular_file() ? folder.read(name) : "<not a file>";
    }
    return files;
}

}  // namespace vexo::testing
