// The editor's menu cycle without a window, for the fault tests: the keys come
// from the first argument (one character per key; CR is Enter, TAB is Tab), the
// files are those of the current directory, and the program ends like the
// editor does: status 0 after Quit, or status 1 after the failure report, with
// the report on standard error. The file layer is the editor's own, so a fault
// injected under this program hits exactly the calls the editor makes.
#include <filesystem>
#include <iostream>

#include "menu/main_menu.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/sys_calls.hpp"
#include "shell/screen/screen_services.hpp"
#include "tests/support/scripted_platform.hpp"

namespace {

constexpr int kFailure = 1;
constexpr int kBadScript = 3;  // distinct from the editor's own statuses

}  // namespace

int main(int argc, char** argv) {
    vexo::sys::ignoreFileSizeSignal();
    if (argc != 2) {
        std::cerr << "usage: menu_driver KEYS\n";
        return kBadScript;
    }
    vexo::testing::ScriptedPlatform platform;
    platform.type(argv[1]);
    vexo::ScreenServices services(platform, std::filesystem::current_path());
    try {
        vexo::MainMenu(services).run();
    } catch (const vexo::FatalError& error) {
        std::cerr << "vexo: " << error.what() << '\n';
        // The failure report asks for a key: one more than the script has is
        // the user's key that closes it.
        platform.type(" ");
        try {
            services.reportFatal(error);
        } catch (const vexo::testing::ScriptExhausted&) {
        }
        return kFailure;
    } catch (const vexo::testing::ScriptExhausted& error) {
        std::cerr << "menu_driver: " << error.what() << '\n';
        return kBadScript;
    }
    if (platform.keysLeft()) {
        std::cerr << "menu_driver: the program quit with keys left in the script\n";
        return kBadScript;
    }
    return 0;
}
