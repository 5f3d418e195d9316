#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/files/fatal_error.hpp"
#include "shell/screen/screen_services.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/scripted_platform.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo::testing {

// Screen services over a fresh temporary folder, fed by a script. They start
// in graphics mode, or as the program starts (for code that enters it itself).
struct Workspace {
    enum class Start { InGraphicsMode, AsTheProgramStarts };

    TempFolder folder;
    ScriptedPlatform platform;
    ScreenServices services{platform, folder.path()};

    explicit Workspace(Start start = Start::InGraphicsMode,
                       ScriptedPlatform::Frames frames = ScriptedPlatform::Frames::Keep)
        : platform(frames) {
        if (start == Start::InGraphicsMode) services.enterGraphicsMode();
    }
    const Framebuffer& screen() const { return services.framebuffer(); }
};

// A workspace whose kaodata.dat holds the generated records of a seed.
struct ArchiveWorkspace : Workspace {
    std::vector<PortraitRecord> records;
    std::string archive;

    explicit ArchiveWorkspace(unsigned seed = 1, Start start = Start::InGraphicsMode)
        : Workspace(start), records(generatedRecords(seed)), archive(writeArchive(folder, records)) {}
};

// The message of the FatalError that `action` ends with; empty if it returns.
inline std::string fatalMessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& error) {
        return error.message();
    }
    return {};
}

}  // namespace vexo::testing
