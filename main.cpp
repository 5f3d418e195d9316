// The editor: one window, the menu cycle, and the one place that ends the
// program on a failure.
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "shell/fatal_error.hpp"
#include "shell/main_menu.hpp"
#include "shell/platform.hpp"
#include "shell/screen_services.hpp"
#include "shell/sdl_platform.hpp"
#include "shell/sys_calls.hpp"

namespace {

constexpr int kFailure = 1;

int reportFatal(vexo::ScreenServices& services, const vexo::FatalError& error) {
    // Standard error first, so the report survives a window closed instead of a key.
    std::cerr << "vexo: " << error.what() << '\n';
    try {
        services.reportFatal(error);
    } catch (const vexo::WindowClosed&) {
    }
    return kFailure;
}

int runEditor(vexo::Platform& platform) {
    vexo::ScreenServices services(platform, std::filesystem::current_path());
    try {
        vexo::MainMenu(services).run();
    } catch (const vexo::FatalError& error) {
        return reportFatal(services, error);
    }
    return 0;
}

}  // namespace

int main() {
    vexo::sys::ignoreFileSizeSignal();
    std::unique_ptr<vexo::SdlPlatform> platform;
    try {
        platform = std::make_unique<vexo::SdlPlatform>();
    } catch (const std::exception& error) {
        std::cerr << "vexo: cannot open a window: " << error.what() << '\n';
        return kFailure;
    }
    try {
        return runEditor(*platform);
    } catch (const vexo::WindowClosed&) {
        // Every working file is replaced whole, so closing the window at any
        // moment leaves nothing half-written.
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "vexo: " << error.what() << '\n';
        return kFailure;
    }
}
