/*
 * Pins down the hex text of portrait records in both directions: byteToHexPair and hexText write
 * two upper-case digits for a byte, and hexPairValue reads a pair back by its number, counted from
 * 1. The reader gives a value for malformed or short text instead of failing, and the last test
 * ties both directions together over the whole byte range.
 */
#include <gtest/gtest.h>

#include "portrait/records/hex_record_file.hpp"

namespace vexo {
namespace {

TEST(HexRecordFile, ByteToHexPair) {
    const std::pair<int, const char*> cases[] = {{0, "00"},  {9, "09"},   {10, "0A"},  {15, "0F"},
                                                 {16, "10"}, {171, "AB"}, {254, "FE"}, {255, "FF"}};
    for (const auto& [value, pair] : cases) EXPECT_EQ(byteToHexPair(value), pair) << value;
}

TEST(HexRecordFile, HexTextOfARecord) {
    PortraitRecord record;
    record.bytes[0] = 0;
    record.bytes[1] = 10;
    record.bytes[2] = 255;
    record.bytes[kRecordBytes - 1] = 0xC3;
    const std::string text = hexText(record);
    // Two digits for each of 1920 bytes.
    ASSERT_EQ(text.size(), 3840u);
    EXPECT_EQ(text.substr(0, 8), "000AFF00");
    EXPECT_EQ(text.substr(3836), "00C3");
}

TEST(HexRecordFile, PairValues) {
    struct Case {
        std::string_view text;
        int pair;
        int value;
    };
    // A character that is no hex digit counts as its own code, so "G0" is 16 * 71 and can exceed
    // 255. A lone last digit is the low one: pair 2 of "FFF" is 15, not 240. A pair past the end
    // is 0.
    const Case cases[] = {
        {"FF", 1, 255},    {"ff", 1, 255},     {"fF", 1, 255}, {"0A", 1, 10},
        {"000AFF", 2, 10}, {"000AFF", 3, 255}, {"FFA", 2, 10}, {"FFF", 2, 15},
        {"", 1, 0},        {"", 1920, 0},      {"FF", 2, 0},   {"G0", 1, 16 * 71},
        {"0G", 1, 71},     {"1 ", 1, 16 + 32}, {"g", 1, 103},  {"\xff\xff", 1, 16 * 255 + 255},
        {"99", 1, 153},    {"af", 1, 175},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexPairValue(c.text, c.pair), c.value) << '"' << c.text << "\" pair " << c.pair;
    }
}

TEST(HexRecordFile, EveryByteSurvivesItsPair) {
    for (int value = 0; value <= 255; ++value) ASSERT_EQ(hexPairValue(byteToHexPair(value), 1), value);
}

}  // namespace
}  // namespace vexo
