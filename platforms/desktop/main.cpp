// The editor: one window, the menu cycle, and the one place that ends the
// program on a failure.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "menu/main_menu.hpp"
#include "platforms/desktop/desktop_start.hpp"
#include "platforms/desktop/sdl_platform.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/sys_calls.hpp"
#include "shell/screen/platform.hpp"
#include "shell/screen/screen_services.hpp"
#include "start/archive_start.hpp"
#include "vexo_version.hpp"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr std::string_view kHelp =
    "Usage: vexo [OPTION]... [FOLDER | FOLDER/kaodata.dat]\n"
    "Opens the editor of the portraits of kaodata.dat in FOLDER. Without one it\n"
    "works in the current directory when that holds kaodata.dat, else in the\n"
    "folder used last while it still holds one. Where the folder has no\n"
    "kaodata.dat, a message box offers to choose a folder, to make a demo\n"
    "archive there, or to quit; nothing is created unasked.\n"
    "\n"
    "Options:\n"
    "      --scale K     show the screen K times larger (a whole number, 1 to 16)\n"
    "      --fullscreen  start full screen (Alt+Enter switches)\n"
    "      --no-ask      work in FOLDER or the current directory as it is, even\n"
    "                    without kaodata.dat: no message box, nothing remembered\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "\n"
    "In the window, Alt+Enter switches full screen on and off, and Print Screen\n"
    "saves the screen as vexo-screen-DATE-TIME.png in the folder.\n";

constexpr int kLargestScale = 16;

struct Arguments {
    std::optional<std::string> folder;
    bool noAsk = false;
    vexo::WindowOptions window;
};

// One line naming what is wrong, and the usage status.
int usageError(std::string_view what, std::string_view argument) {
    vexo::printError(std::string(what) + " '" + std::string(argument) + "' (try vexo --help)");
    return kUsage;
}

std::optional<int> parseScale(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > kLargestScale) {
        return std::nullopt;
    }
    return value;
}

// The exit status when the command line asks for something other than the
// editor (help, the version, or a wrong command line); nothing when the
// editor is to run with `arguments`.
std::optional<int> answerArguments(int argc, char** argv, Arguments& arguments) {
    std::optional<std::string_view> answer;  // --help or --version, alone on the line
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "--version") {
            if (argc > 2) return usageError("unexpected argument", i == 1 ? argv[2] : argument);
            answer = argument;
        } else if (argument == "--fullscreen") {
            arguments.window.fullscreen = true;
        } else if (argument == "--no-ask") {
            arguments.noAsk = true;
        } else if (argument == "--scale" || argument.starts_with("--scale=")) {
            std::string_view value;
            if (argument == "--scale") {
                if (i + 1 == argc) return usageError("a whole number of 1 to 16 is missing after", argument);
                value = argv[++i];
            } else {
                value = argument.substr(std::string_view("--scale=").size());
            }
            const auto scale = parseScale(value);
            if (!scale) return usageError("--scale takes a whole number of 1 to 16, not", value);
            arguments.window.scale = *scale;
        } else if (argument.size() > 1 && argument.front() == '-') {
            return usageError("unknown option", argument);
        } else if (arguments.folder) {
            return usageError("unexpected argument", argument);
        } else {
            arguments.folder = std::string(argument);
        }
    }
    if (!answer) return std::nullopt;
    const std::string text = *answer == "--version" ? "vexo " + std::string(vexo::kVersion) + "\n" : std::string(kHelp);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        vexo::printError("cannot write to standard output");
        return kFailure;
    }
    return 0;
}

// Without an archive every View reads blank records and every save fails:
// said once at the start, since the screens carry on as with one.
void warnWithoutArchive() {
    std::error_code error;
    if (std::filesystem::exists(vexo::kArchiveName, error) || error) return;
    vexo::printError(std::filesystem::current_path(error).string() + " has no " + std::string(vexo::kArchiveName) +
                     ": records read as blank and saving is refused until one is there");
    if (const auto misnamed = vexo::start::archiveOfOtherCase(".")) {
        vexo::printError(vexo::start::renameAdvice(misnamed->filename()));
    }
}

int reportFatal(vexo::ScreenServices& services, const vexo::FatalError& error) {
    // Standard error first, so the report survives a window closed instead of a key.
    vexo::printError(error.what());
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
    Arguments arguments;
    if (const auto status = answerArguments(argc, argv, arguments)) return *status;
    if (const auto status = vexo::enterWorkFolder(arguments.folder, arguments.noAsk)) return *status;
    vexo::sys::ignoreFileSizeSignal();
    std::unique_ptr<vexo::SdlPlatform> platform;
    try {
        platform = std::make_unique<vexo::SdlPlatform>(arguments.window);
    } catch (const std::exception& error) {
        vexo::printError(std::string("cannot open a window: ") + error.what());
        return kFailure;
    }
    warnWithoutArchive();
    try {
        return runEditor(*platform);
    } catch (const vexo::WindowClosed&) {
        // Every working file is replaced whole, so closing the window at any
        // moment leaves nothing half-written.
        return 0;
    } catch (const std::exception& error) {
        vexo::printError(error.what());
        return kFailure;
    }
}
