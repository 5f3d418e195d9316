#pragma once

#include <functional>
#include <string>

#include "shell/fatal_error.hpp"
#include "shell/screen_services.hpp"
#include "tests/support/scripted_platform.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo::testing {

// Screen services in graphics mode over a fresh temporary folder, fed by a script.
struct Workspace {
    TempFolder folder;
    ScriptedPlatform platform;
    ScreenServices services{platform, folder.path()};

    Workspace() { services.enterGraphicsMode(); }
    const Framebuffer& screen() const { return services.framebuffer(); }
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
