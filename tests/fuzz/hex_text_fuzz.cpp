// sip.dat of arbitrary bytes through both of its readers: the expansion to
// bin.dat rows and the write-back into record 5 of the archive.
//
// Oracles: a pair value no byte can hold ends the write-back with the archive
// untouched; an accepted write-back changes record 5 only, to the pair values,
// and agrees with the bin.dat rows of the same text; a text of hexadecimal
// digits only gives exactly its bytes.
#include <string>

#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/hex_record_file.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "portrait/transfers/record_conversions.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/screen/screen_services.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/scripted_platform.hpp"

namespace {

using namespace vexo;

constexpr int kTarget = 5;

int hexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The bytes of a text made of hexadecimal digits only, two a byte; a lone last
// digit is its own value and missing pairs are zero.
std::string bytesOfHexDigits(std::string_view text) {
    std::string bytes(kRecordBytes, '\0');
    for (std::size_t pair = 0; pair < bytes.size() && 2 * pair < text.size(); ++pair) {
        const int high = hexDigit(text[2 * pair]);
        bytes[pair] = static_cast<char>(2 * pair + 1 < text.size() ? 16 * high + hexDigit(text[2 * pair + 1]) : high);
    }
    return bytes;
}

int binaryValue(std::string_view digits) {
    int value = 0;
    for (char digit : digits) value = 2 * value + (digit - '0');
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytesOf(data, size);
    const auto& folder = fuzz::folderWithArchive(kHexRecordName, input);
    testing::ScriptedPlatform platform;
    platform.type(std::to_string(kTarget) + "\r");
    ScreenServices services(platform, folder.path());
    services.enterGraphicsMode();

    std::string text;
    try {
        text = readHexText(services);
    } catch (const FatalError& error) {
        fuzz::require(error.message() == fatal::kInputPastEnd, "reading sip.dat fails only past its end");
        return 0;
    }
    bool refusable = false;
    for (int pair = 1; pair <= kRecordBytes; ++pair) refusable |= hexPairValue(text, pair) > 255;

    expandToBitRows(services);
    const std::string rows = fuzz::readFile(folder / std::string(kBitRowName));
    bool written = true;
    try {
        writeBackRecord(services);
    } catch (const FatalError& error) {
        written = false;
        fuzz::require(refusable, "only a value no byte holds refuses the write-back");
        fuzz::require(error.message() == fatal::kIllegalFunctionCall, "a refused value is an illegal function call");
    }
    const std::string archive = fuzz::checkedArchive(folder.path(), kTarget, written);
    if (!written) return 0;
    const std::string_view record = fuzz::recordOf(archive, kTarget);
    fuzz::require(!refusable, "a value no byte holds never reaches the archive");
    for (int pair = 1; pair <= kRecordBytes; ++pair) {
        fuzz::require(static_cast<unsigned char>(record[pair - 1]) == hexPairValue(text, pair),
                      "the record holds the pair values");
    }
    if (input.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos) {
        fuzz::require(record == bytesOfHexDigits(text), "hexadecimal digits give exactly their bytes");
    }
    // Every value fits a byte, so each bin.dat line is "24 digits" CR LF, and
    // its three bytes are the record's.
    constexpr std::size_t kLine = 1 + kBitRowDigits + 1 + 2, kLines = kGroupCount;
    fuzz::require(rows.size() == kLines * kLine, "bin.dat has 640 lines of 24 digits");
    for (std::size_t line = 0; line < kLines; ++line) {
        const std::string_view row = std::string_view(rows).substr(line * kLine, kLine);
        fuzz::require(row.front() == '"' && row.substr(kLine - 3) == "\"\r\n", "a bin.dat line is quoted");
        const std::string_view digits = row.substr(1, kBitRowDigits);
        fuzz::require(digits.find_first_not_of("01") == std::string_view::npos, "bin.dat holds binary digits");
        for (std::size_t plane = 0; plane < 3; ++plane) {
            fuzz::require(
                binaryValue(digits.substr(8 * plane, 8)) == static_cast<unsigned char>(record[3 * line + plane]),
                "bin.dat and the written record agree");
        }
    }
    return 0;
}
