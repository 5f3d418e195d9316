#pragma once

#include <string>
#include <string_view>

#include "portrait/records/portrait_record.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

// sip.dat: one record as 3840 upper-case hexadecimal digits, two a byte, high
// digit first, with no separator and no line end.
inline constexpr std::string_view kHexRecordName = "sip.dat";
inline constexpr int kHexRecordFileNumber = 1;
inline constexpr int kHexRecordLength = 2 * kRecordBytes;  // 3840 characters

// Upper-case hexadecimal of 0-255, always two characters ("00" to "FF").
std::string byteToHexPair(int value);
// The whole sip.dat text of a record.
std::string hexText(const PortraitRecord& record);
// Replaces sip.dat with the record's text, in one write.
void writeHexRecord(FileServices& files, const PortraitRecord& record);
// The first item of sip.dat; an empty file is "Input past end of file".
std::string readHexText(FileServices& files);
// Value of pair j (1-based) of the text: 16 x first digit value + second; a
// one-character pair is that digit's value alone; a pair past the end is 0.
// Characters that are not hexadecimal digits count with their character code.
int hexPairValue(std::string_view text, int pair);

}  // namespace vexo
