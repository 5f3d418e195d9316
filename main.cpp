// The editor: one window, the menu cycle, and the one place that ends the
// program on a failure.
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/fatal_error.hpp"
#include "shell/main_menu.hpp"
#include "shell/platform.hpp"
#include "shell/screen_services.hpp"
#include "shell/sdl_platform.hpp"
#include "shell/sys_calls.hpp"
#include "vexo_version.hpp"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr std::string_view kHelp =
    "Usage: vexo [OPTION]\n"
    "Without an option, opens the editor of the portraits of kaodata.dat in the\n"
    "current directory.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n";

// The exit status when the command line asks for something other than the
// editor, which takes no arguments; nothing when the editor is to run.
std::optional<int> answerArguments(int argc, char** argv) {
    if (argc == 1) return std::nullopt;
    const std::string_view option = argv[1];
    const bool help = option == "--help" || option == "-h";
    const bool version = option == "--version";
    if (argc > 2 || !(help || version)) {
        const std::string_view unexpected = help || version ? argv[2] : option;
        std::cerr << "vexo: unexpected argument '" << unexpected << "' (try vexo --help)\n";
        return kUsage;
    }
    if (help) {
        std::cout << kHelp;
    } else {
        std::cout << "vexo " << vexo::kVersion << '\n';
    }
    if (!std::cout.flush()) {
        std::cerr << "vexo: cannot write to standard output\n";
        return kFailure;
    }
    return 0;
}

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

int main(int argc, char** argv) {
    if (const auto status = answerArguments(argc, argv)) return *status;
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
