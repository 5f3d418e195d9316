// The editor's load of a bin.dat of arbitrary bytes, then an immediate save
// into record 7: Edit, "y" Enter to load, Tab, "y" to save, "7" Enter.
//
// Oracles: the archive keeps its length and every other record; a save that
// ends the program leaves record 7 as it was; when bin.dat is the start of a
// well-formed file (lines of "24 binary digits" CR LF), record 7 holds those
// bits for every complete row of eight lines and white after them.
#include <string>

#include "editor/edit_screen.hpp"
#include "portrait/bit_row_file.hpp"
#include "portrait/portrait_archive.hpp"
#include "shell/fatal_error.hpp"
#include "shell/screen_services.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/scripted_platform.hpp"

namespace {

using namespace vexo;

constexpr int kTarget = 7;
constexpr std::size_t kLine = 1 + kBitRowDigits + 1 + 2;  // "digits" CR LF

// The number of well-formed lines bin.dat starts with, if it holds nothing else.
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

// The record a well-formed start of bin.dat loads: its complete rows, white after.
std::string recordOfLines(std::string_view file, std::size_t lines) {
    std::string record(kRecordBytes, '\xFF');
    const std::size_t loaded = std::min<std::size_t>(lines / 8 * 8, kGroupCount);
    for (std::size_t line = 0; line < loaded; ++line) {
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
    const auto& folder = fuzz::freshFolder();
    folder.write(std::string(kBitRowName), std::string(input));
    folder.write(std::string(kArchiveName), fuzz::archiveBytes());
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
    if (!saved) return 0;
    if (const std::size_t lines = wellFormedLines(input); lines > 0) {
        fuzz::require(fuzz::recordOf(archive, kTarget) == recordOfLines(input, lines),
                      "record 7 holds the loaded bits, white after them");
    }
    return 0;
}
