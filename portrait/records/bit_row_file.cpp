/*
 * Turns the hexadecimal text of a record into rows of binary digits, three digit pairs a row, and
 * reads a stored row back through the file services.
 */
#include "portrait/records/bit_row_file.hpp"

#include <algorithm>
#include <bit>

#include "portrait/records/hex_record_file.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

namespace {
constexpr std::size_t kMinimumBinaryDigits = kPixelsPerByte;  // one digit a bit of a byte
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
    const auto bits = static_cast<unsigned>(value);
    // A pair with a non-hexadecimal character can exceed 255: "G0" gives 16 * 71 + 0 = 1136, which
    // takes 11 digits and makes its row longer than 24.
    const std::size_t width = std::max<std::size_t>(kMinimumBinaryDigits, std::bit_width(bits));
    std::string digits(width, '0');
    for (std::size_t bit = 0; bit < width; ++bit) {
        if ((bits >> bit) & 1u) digits[width - 1 - bit] = '1';
    }
    return digits;
}

}  // namespace vexo
