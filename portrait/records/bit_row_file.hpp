#pragma once

#include <string>
#include <string_view>

#include "portrait/records/portrait_record.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

// bin.dat: 640 quoted lines of 24 binary digits, one a three-byte group: the
// plane 1, plane 2 and plane 3 bytes of eight pixels, most significant bit first.
inline constexpr std::string_view kBitRowName = "bin.dat";
inline constexpr int kBitRowDigits = kPlanes * kPixelsPerByte;  // 24
inline constexpr int kBitRowWriteFileNumber = 1;

// Line L (1-based) of bin.dat for the sip.dat text: the binary digits of
// pairs 3L - 2, 3L - 1 and 3L, joined.
std::string bitRowOf(std::string_view hexText, int line);
// The digits of the next line of an open bin.dat.
std::string readBitRow(FileServices& files, int fileNumber);
// Base 2, most significant digit first, at least eight digits; a value that
// needs more keeps all of them.
std::string toBinaryDigits(int value);

}  // namespace vexo
