#pragma once

#include <string>
#include <string_view>

#include "shell/file_services.hpp"

namespace vexo {

// bin.dat: 640 quoted lines of 24 binary digits, one a three-byte group.
inline constexpr std::string_view kBitRowName = "bin.dat";
inline constexpr int kBitRowDigits = 24;

// The digits of the next line of an open bin.dat.
std::string readBitRow(FileServices& files, int fileNumber);
// Base 2, most significant digit first, at least eight digits.
std::string toBinaryDigits(int value);

}  // namespace vexo
