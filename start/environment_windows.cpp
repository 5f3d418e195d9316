// Where the start keeps what it remembers, on Windows: the user's own
// folder, the local application data (%LOCALAPPDATA%\vexo\last-folder),
// which stays on this computer, and the user's Documents for a demo archive
// (Documents\Vexo Photo Editer\demo), which the user works on and finds
// there as any document.
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <string>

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
    const auto documents = knownFolder(FOLDERID_Documents);
    environment.demoFolder =
        documents.empty() ? environment.stateHome / "vexo" / "demo" : documents / "Vexo Photo Editer" / "demo";
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) break;
        if (length < program.size()) {
            program.resize(length);
            environment.programFolder = std::filesystem::path(program).parent_path();
            break;
        }
        program.resize(program.size() * 2);
    }
    return environment;
}

}  // namespace vexo::start
