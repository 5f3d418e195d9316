#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vexo {

// A failed command: the file it concerns and the cause, shown on one line.
class ToolError : public std::runtime_error {
public:
    ToolError(const std::filesystem::path& file, const std::string& cause)
        : std::runtime_error(file.string() + ": " + cause) {}
};

}  // namespace vexo
