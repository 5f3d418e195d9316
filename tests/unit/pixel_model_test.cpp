/*
 * Checks how a pixel's column, row and plane map to bits of a packed portrait record. Fixed
 * positions pin down byteIndexOf and bitMaskOf, a table ties codes to keys and colours, and
 * records filled by hand exercise pixelAt and setPixel. Columns, rows and planes count from 1
 * while record.bytes counts from 0.
 */
#include <gtest/gtest.h>

#include "portrait/records/pixel_code.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {
namespace {

TEST(PixelModel, ByteAndBitOfAPixel) {
    struct Case {
        int column, row, plane;
        int byte;  // 1-based, as counted in the record
        std::uint8_t mask;
    };
    // Eight columns share three bytes, one per plane, so a row takes 24 bytes and the leftmost
    // column of a group is bit 128. Pixel (33, 40) in plane 2 has 39 full rows and 4 full groups
    // before it: 936 + 12 + 2 = byte 950.
    const Case cases[] = {
        {1, 1, 1, 1, 128},  {1, 1, 3, 3, 128},    {8, 1, 3, 3, 1},
        {9, 1, 1, 4, 128},  {64, 1, 3, 24, 1},    {57, 1, 3, 24, 128},
        {1, 2, 1, 25, 128}, {64, 80, 3, 1920, 1}, {33, 40, 2, 24 * 39 + 3 * 4 + 2, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pixel (" << c.column << ", " << c.row << ") plane " << c.plane);
        EXPECT_EQ(byteIndexOf(c.column, c.row, c.plane), c.byte - 1);
        EXPECT_EQ(bitMaskOf(c.column), c.mask);
    }
}

TEST(PixelModel, CodesHaveTheirNamesKeysAndColours) {
    struct Case {
        PixelCode code;
        const char* name;
        char key;
        int colour;
    };
    // The colours add up from 1 for plane 1, 4 for plane 2 and 10 for plane 3: yellow, planes 2
    // and 3, is 4 + 10 = 14.
    const Case cases[] = {
        {{true, true, true}, "White", '1', 15},   {{false, false, false}, "Black", '2', 0},
        {{false, true, false}, "Red", '3', 4},    {{true, false, false}, "Blue", '4', 1},
        {{false, false, true}, "Green", '5', 10}, {{true, false, true}, "Cyan", '6', 11},
        {{false, true, true}, "Yellow", '7', 14}, {{true, true, false}, "Magenta", '8', 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code.screenColour(), c.colour);
        const auto entry = pixelCodeForKey(c.key);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->code, c.code);
        EXPECT_EQ(entry->name, c.name);
    }
    EXPECT_FALSE(pixelCodeForKey('0').has_value());
    EXPECT_FALSE(pixelCodeForKey('9').has_value());
}

TEST(PixelModel, FirstGroupCyanPixel) {
    PortraitRecord record;
    record.bytes[0] = 128;
    record.bytes[2] = 128;
    EXPECT_EQ(pixelAt(record, 1, 1), (PixelCode{true, false, true}));
    EXPECT_EQ(pixelAt(record, 1, 1).screenColour(), 11);
    // Columns 2 to 8 read the same three bytes through other masks, so they must stay black.
    for (int column = 2; column <= 8; ++column) EXPECT_EQ(pixelAt(record, column, 1).screenColour(), 0);
}

TEST(PixelModel, UniformRecordsGiveUniformPortraits) {
    struct Case {
        const char* name;
        std::uint8_t plane1, plane2, plane3;
        int colour;
    };
    const Case cases[] = {{"all zero", 0, 0, 0, 0}, {"all 255", 255, 255, 255, 15}, {"plane 2 only", 0, 255, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortraitRecord record;
        for (int group = 0; group < kGroupCount; ++group) {
            record.bytes[3 * group] = c.plane1;
            record.bytes[3 * group + 1] = c.plane2;
            record.bytes[3 * group + 2] = c.plane3;
        }
        for (int row = 1; row <= kPortraitRows; ++row) {
            for (int column = 1; column <= kPortraitColumns; ++column) {
                ASSERT_EQ(pixelAt(record, column, row).screenColour(), c.colour) << column << ", " << row;
            }
        }
    }
}

TEST(PixelModel, SetPixelChangesOnlyItsThreeBits) {
    PortraitRecord record;
    record.bytes.fill(0xAA);
    const PortraitRecord before = record;
    // Column 10, row 7 lives at indexes 147 to 149 (24 x 6 + 3 x 1 onwards) under mask 64. Bytes
    // 147 and 149 go from 0xAA to 0xEA.
    setPixel(record, 10, 7, {true, false, true});
    EXPECT_EQ(pixelAt(record, 10, 7), (PixelCode{true, false, true}));
    int changedBytes = 0;
    for (int j = 0; j < kRecordBytes; ++j) changedBytes += record.bytes[j] != before.bytes[j];
    // Column 10 is bit 64 of its bytes, which 0xAA leaves clear: planes 1 and 3 change.
    EXPECT_EQ(changedBytes, 2);
    setPixel(record, 10, 7, {false, true, false});
    EXPECT_EQ(pixelAt(record, 10, 7), (PixelCode{false, true, false}));
    // Clearing all three planes restores the starting bytes, because bit 64 was clear in them; a
    // neighbour's bit lost on the way would show here.
    setPixel(record, 10, 7, {false, false, false});
    EXPECT_EQ(record, before);
}

}  // namespace
}  // namespace vexo
