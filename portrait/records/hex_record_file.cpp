/*
 * Converts a record to hexadecimal text and back to byte values, and moves that text to and from
 * disk as a single unseparated item. Writing and reading each open and close the file themselves,
 * so no file stays open between calls.
 */
#include "portrait/records/hex_record_file.hpp"

namespace vexo {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// "0"-"9" and "A"-"F" / "a"-"f" count as hexadecimal digits; any other
// character counts with its own character code.
int digitValue(char character) {
    const auto code = static_cast<unsigned char>(character);
    if (code >= '0' && code <= '9') return code - '0';
    if (code >= 'A' && code <= 'F') return code - 'A' + 10;
    if (code >= 'a' && code <= 'f') return code - 'a' + 10;
    return code;
}

char highDigit(int value) { return kHexDigits[(value >> 4) & 0xF]; }
char lowDigit(int value) { return kHexDigits[value & 0xF]; }

}  // namespace

std::string byteToHexPair(int value) { return {highDigit(value), lowDigit(value)}; }

// Digit by digit into the reserved text: no two-character string a byte.
std::string hexText(const PortraitRecord& record) {
    std::string text;
    text.reserve(kHexRecordLength);
    for (const std::uint8_t byte : record.bytes) {
        text.push_back(highDigit(byte));
        text.push_back(lowDigit(byte));
    }
    return text;
}

void writeHexRecord(FileServices& files, const PortraitRecord& record) {
    // The archive's default number is the same 1, and the file services refuse a number that is
    // already open, so an archive open under it must be closed first.
    files.openForWriting(kHexRecordName, kHexRecordFileNumber);
    files.writeText(kHexRecordFileNumber, hexText(record));
    files.closeFile(kHexRecordFileNumber);
}

std::string readHexText(FileServices& files) {
    files.openForReading(kHexRecordName, kHexRecordFileNumber);
    std::string text = files.readItem(kHexRecordFileNumber);
    files.closeFile(kHexRecordFileNumber);
    return text;
}

int hexPairValue(std::string_view text, int pair) {
    const std::size_t first = 2 * static_cast<std::size_t>(pair - 1);
    // Text that is too short is not an error: with "A5F", pair 1 is 165, pair 2 is 15 and pair 3
    // is 0.
    if (first >= text.size()) return 0;
    if (first + 1 == text.size()) return digitValue(text[first]);
    return 16 * digitValue(text[first]) + digitValue(text[first + 1]);
}

}  // namespace vexo
