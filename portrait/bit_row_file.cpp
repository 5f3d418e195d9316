/*
 * Turns three-byte groups of the hex text into rows of 24 binary digits and reads such rows back
 * from an open file.
 */
#include "portrait/bit_row_file.hpp"

#include <algorithm>

#include "portrait/hex_record_file.hpp"
#include "portrait/portrait_record.hpp"

namespace vexo {

namespace {
constexpr std::size_t kMinimumBinaryDigits = 8;
}

std::string bitRowOf(std::string_view hexText, int line) {
    std::string digits;
    digits.reserve(kBitRowDigits);
    for (int plane = 1; plane <= kPlanes; ++plane) {
        digits += toBinaryDigits(hexPairValue(hexText, kPlanes * (line - 1) + plane));
    }
    return digits;
}

std::string readBitRow(FileServices& files, int fileNumber) { return files.readItem(fileNumber); }

std::string toBinaryDigits(int value) {
    std::string digits;
    for (unsigned rest = static_cast<unsigned>(value); rest > 0; rest /= 2) digits += static_cast<char>('0' + rest % 2);
    // Remainders come lowest digit first, so the padding goes on before the reversal: 5 gives 101,
    // then 10100000, then 00000101.
    if (digits.size() < kMinimumBinaryDigits) digits.append(kMinimumBinaryDigits - digits.size(), '0');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace vexo
