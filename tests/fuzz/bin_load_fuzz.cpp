// The editor's load of a bin.dat of arbitrary bytes, then an immediate save
// into record 7: Edit, "y" Enter to load, Tab, "y" to save, "7" Enter.
//
// Oracles: the archive keeps its length and every other record; a save that
// ends the program (a bin.dat of fewer than 640 items fails when the editor
// draws it) leaves record 7 as it was; a bin.dat of 640 or more well-formed
// lines ("24 binary digits" CR LF) is saved, record 7 holding the bits of the
// first 640.
#include <string>

#include "editor/edit_screen.hpp"
#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/screen/screen_services.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/scripted_platform.hpp"

namespace {

using namespace vexo;

constexpr int kTarget = 7;
constexpr std::size_t kLine = 1 + kBitRowDigits + 1 + 2;  // "digits" CR LF

// The number of lines of bin.dat if every one is well-formed, else 0.
std::size_t wellFormedLines(std::string_view file) {
    if (file.size() % kLine != 0) return 0;
    for (std::size_t at = 0; at < file.size(); at += kLine) {
        const std::string_view line = file.substr(at, kLine);
        if (line.front() != '"' || line.substr(kLine - 3) != "\"\r\n" ||
            line.substr(1, kBitRowDigits).find_first_not_of("01") != std::string_view::npos) {
            return 0;
        }
    }
    return file.size() / kLine;
}

// The record the first 640 lines of a well-formed bin.dat hold.
std::string recordOfLines(std::string_view file) {
    std::string record(kRecordBytes, '\0');
    for (std::size_t line = 0; line < kGroupCount; ++line) {
        for (std::size_t plane = 0; plane < 3; ++plane) {
            int value = 0;
            for (char digit : file.substr(line * kLine + 1 + 8 * plane, 8)) value = 2 * value + (digit - '0');
            record[3 * line + plane] = static_cast<char>(value);
        }
    }
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytesOf(data, size);
    const auto& folder = fuzz::folderWithArchive(kBitRowName, input);
    testing::ScriptedPlatform platform;
    platform.type("y\r\ty" + std::to_string(kTarget) + "\r");
    ScreenServices services(platform, folder.path());
    services.enterGraphicsMode();
    bool saved = true;
    try {
        EditScreen(services).show();
    } catch (const FatalError&) {
        saved = false;
    }
    const std::string archive = fuzz::checkedArchive(folder.path(), kTarget, saved);
    const std::size_t lines = wellFormedLines(input);
    if (lines < kGroupCount) return 0;
    fuzz::require(saved, "a well-formed bin.dat is loaded and saved");
    fuzz::require(fuzz::recordOf(archive, kTarget) == recordOfLines(input), "record 7 holds the loaded bits");
    return 0;
}
