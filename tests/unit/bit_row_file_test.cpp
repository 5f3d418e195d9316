/*
 * Checks the two conversions behind rows of binary digits: a number to its digits, and one line of
 * a hex text to a row. A line covers six characters, two for each group of digits, so 3840
 * characters make 640 lines.
 */
#include <gtest/gtest.h>

#include "portrait/records/bit_row_file.hpp"

namespace vexo {
namespace {

TEST(BitRowFile, BinaryDigits) {
    const std::pair<int, const char*> cases[] = {
        {0, "00000000"},   {1, "00000001"},    {10, "00001010"},     {71, "01000111"},      {128, "10000000"},
        {255, "11111111"}, {256, "100000000"}, {1023, "1111111111"}, {1136, "10001110000"}, {4335, "1000011101111"},
    };
    for (const auto& [value, digits] : cases) EXPECT_EQ(toBinaryDigits(value), digits) << value;
}

TEST(BitRowFile, LinesOfAHexText) {
    struct Case {
        std::string_view text;
        int line;
        const char* digits;
    };
    const std::string allZero(3840, '0');
    const std::string allF(3840, 'F');
    const std::string allLowerF(3840, 'f');
    // A lone last digit keeps its plain value: F gives 00001111. A character that is no hex digit
    // counts as its character code: G is 71, so G0 is 71 * 16 = 1136, eleven digits, and the row
    // grows to 27.
    const Case cases[] = {
        {"000AFF", 1, "000000000000101011111111"},    {"FFF", 1, "111111110000111100000000"},
        {"FFF", 2, "000000000000000000000000"},       {"FFF", 640, "000000000000000000000000"},
        {allZero, 640, "000000000000000000000000"},   {allF, 1, "111111111111111111111111"},
        {allLowerF, 640, "111111111111111111111111"}, {"0G1 ", 1, "010001110011000000000000"},
        {"G0", 1, "100011100000000000000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(bitRowOf(c.text, c.line), c.digits) << '"' << c.text << "\" line " << c.line;
}

}  // namespace
}  // namespace vexo
