// Where the start keeps what it remembers, on Windows: the user's own
// folder, and the local application data (%LOCALAPPDATA%\vexo\last-folder,
// %LOCALAPPDATA%\vexo\demo), which stays on this computer.
#include <shlobj.h>
#include <windows.h>

#include <filesystem>

#include "start/archive_start.hpp"

namespace vexo::start {

namespace {

std::filesystem::path knownFolder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) result = path;
    ::CoTaskMemFree(path);
    return result;
}

}  // namespace

Environment Environment::fromProcess() {
    Environment environment;
    environment.home = knownFolder(FOLDERID_Profile);
    environment.stateHome = knownFolder(FOLDERID_LocalAppData);
    environment.dataHome = environment.stateHome;
    return environment;
}

}  // namespace vexo::start
