// Where the start keeps what it remembers, on the free desktops (the XDG base
// directories); environment_windows.cpp is Windows' own.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "start/archive_start.hpp"

namespace vexo::start {

namespace {

std::filesystem::path variableOr(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // The rules take only an absolute path; anything else is ignored.
    if (value != nullptr && *value == '/') return value;
    return fallback;
}

}  // namespace

Environment Environment::fromProcess() {
    Environment environment;
    const char* home = std::getenv("HOME");
    environment.home = home != nullptr ? home : "";
    environment.stateHome = variableOr("XDG_STATE_HOME", environment.home / ".local/state");
    environment.demoFolder = variableOr("XDG_DATA_HOME", environment.home / ".local/share") / "vexo" / "demo";
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) environment.programFolder = program.parent_path();
    return environment;
}

}  // namespace vexo::start
