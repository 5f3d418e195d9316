// The whole program on the scripted platform, fed arbitrary keys: each byte is
// one key, and a zero byte makes the next byte the scan code of a key without
// a character. The run ends when Quit returns, the keys run out, or a fatal
// failure ends the program.
//
// Oracles: the archive keeps its length whatever happens, no file but the
// archive, sip.dat and bin.dat is ever left in the folder, and a Quit ends in
// the text display.
#include <filesystem>
#include <set>
#include <string>

#include "menu/main_menu.hpp"
#include "portrait/records/archive_history.hpp"
#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/hex_record_file.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/screen/screen_services.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/scripted_platform.hpp"

namespace {

// The scripted platform without its copy of every shown frame (some 200 an
// animation cycle), which nothing here looks at.
struct UnwatchedPlatform : vexo::testing::ScriptedPlatform {
    void show(const vexo::Framebuffer&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexo;
    const auto& folder = fuzz::folderWithArchive();
    UnwatchedPlatform platform;
    for (std::size_t at = 0; at < size; ++at) {
        if (data[at] == 0 && at + 1 < size) {
            platform.press({0, data[++at]});
        } else {
            platform.press({data[at], 0});
        }
    }
    try {
        ScreenServices services(platform, folder.path());
        MainMenu(services).run();
        fuzz::require(platform.closed(), "Quit ends in the text display");
    } catch (const testing::ScriptExhausted&) {
    } catch (const FatalError&) {
    }
    const std::set<std::string> allowed{std::string(kArchiveName), std::string(kHexRecordName),
                                        std::string(kBitRowName), historyNameOf(kArchiveName)};
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        fuzz::require(allowed.count(entry.path().filename().string()) == 1,
                      "only the three data files and the history are left");
    }
    fuzz::require(std::filesystem::file_size(folder / std::string(kArchiveName)) == fuzz::archiveBytes().size(),
                  "the archive keeps its length");
    return 0;
}
