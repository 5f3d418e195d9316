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

// Arguments that make no command (a wrong range, a name template that names
// nothing): shown on one line (then the hint at the command's --help), exit
// status 2, nothing read or written.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vexo
