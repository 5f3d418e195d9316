#include "tests/support/tool_fixture.hpp"

#include <algorithm>
#include <random>
#include <sstream>

#include "tools/vexo_tool/vexo_tool.hpp"

namespace vexo::testing {

ToolRun runToolWith(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = runTool(arguments, out, err);
    return {status, out.str(), err.str()};
}

std::string randomArchive(int records, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(static_cast<std::size_t>(records) * kRecordBytes, '\0');
    for (char& value : bytes) value = static_cast<char>(byte(generator));
    return bytes;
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
