/*
 * Runs the conversions between an archive of numbered records, a hex text file holding one record,
 * and a bit row file expanded from that text. The tests seed files in a fresh workspace, queue
 * keystrokes, call a conversion on its services, then compare file contents and screen text. Keys
 * have to be queued before the call: once the script is empty the next read throws
 * ScriptExhausted, which the tests use to show where a conversion stopped to ask. Many checks are
 * about order, since a bad number or bad hex text must end the run with the archive unchanged.
 */
#include "portrait/transfers/record_conversions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/hex_record_file.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/sys_calls.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/fault_hooks.hpp"
#include "tests/support/screen_probe.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::archiveBytes;
using testing::ArchiveWorkspace;
using testing::bitRowFileOf;
using testing::fatalMessageOf;
using testing::randomRecord;
using testing::ScriptExhausted;
using testing::textAt;
using testing::Workspace;

const std::string kArchive(kArchiveName);
const std::string kSip(kHexRecordName);
const std::string kBin(kBitRowName);

// The lambda takes unsigned char because tolower is undefined for a negative char value.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// std::copy does no bounds check, so the list must not be longer than record.bytes. Bytes after
// the list keep what a new PortraitRecord holds, and the short sip texts below are compared
// against them.
PortraitRecord recordStartingWith(std::initializer_list<std::uint8_t> bytes) {
    PortraitRecord record;
    std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
    return record;
}

TEST(ExtractRecord, WritesTheTypedRecordAsHexText) {
    // Both ends of the accepted range and one number between. Typed numbers count from 1 and the
    // vector from 0, so 42 must give records[41].
    for (const int number : {1, 42, 307}) {
        SCOPED_TRACE(number);
        ArchiveWorkspace w;
        w.folder.write(kSip, std::string(5000, 'X'));  // a longer old file leaves nothing behind
        w.platform.type(std::to_string(number) + "\r");
        extractRecord(w.services);
        EXPECT_EQ(w.folder.read(kSip), hexText(w.records[number - 1]));
        EXPECT_EQ(w.folder.read(kArchive), w.archive);
        EXPECT_TRUE(textAt(w.screen(), 1, 1, std::to_string(number)));
        EXPECT_TRUE(textAt(w.screen(), 13, 30, "Please Wait...."));
    }
}

TEST(ExtractRecord, OpensTheArchiveBeforeAskingAndCreatesAMissingOne) {
    Workspace w;
    // With no key queued the call stops at the number prompt, so an archive that exists afterwards
    // was opened before the question.
    EXPECT_THROW(extractRecord(w.services), ScriptExhausted);
    ASSERT_TRUE(w.folder.exists(kArchive));
    w.platform.type("1\r");
    extractRecord(w.services);
    // Record 1 lies past the end of the empty archive and reads as 1920 zero bytes, hence 3840 '0'
    // characters. Reading must not lengthen the archive either.
    EXPECT_EQ(w.folder.read(kSip), std::string(3840, '0'));
    EXPECT_EQ(w.folder.read(kArchive), "");
}

TEST(ExtractRecord, ReadsAnArchiveThatMayNotBeWritten) {
    // A read-only copy (a disc, a shared mod) is viewed all the same.
    ArchiveWorkspace w;
    w.platform.type("42\r");
    {
        // The first hooked call fails with EROFS, the error of a read-only file system, and the
        // extraction has to carry on regardless. Checking fired() keeps the test from passing when
        // the fault was never met.
        testing::FailNthCall readOnly(1, EROFS);
        extractRecord(w.services);
        EXPECT_TRUE(readOnly.fired());
    }
    EXPECT_EQ(w.folder.read(kSip), hexText(w.records[41]));
    EXPECT_EQ(w.folder.read(kArchive), w.archive);
}

// Anything but a whole number from 1 to 307 is refused and read again, before
// the archive or sip.dat is touched.
const char* const kRefusedNumbers[] = {"0", "", "-3", "9.5", "308", "1e3", "abc"};

TEST(RecordConversionsNumbers, RefusedEntriesAreReadAgainBeforeAnythingIsRead) {
    for (const char* entry : kRefusedNumbers) {
        SCOPED_TRACE(std::string("entry \"") + entry + "\"");
        ArchiveWorkspace w;
        w.folder.write(kSip, "old");
        w.platform.type(std::string(entry) + "\r");
        // A refused entry is read again, and with no keys left that second read throws. An
        // accepted entry would have let the call return instead. "abc" fails as a number, while
        // "", which reads as 0, and "1e3", which is 1000, fail the range.
        EXPECT_THROW(extractRecord(w.services), ScriptExhausted);
        EXPECT_EQ(w.folder.read(kSip), "old");
        EXPECT_TRUE(textAt(w.platform.lastShown(), 2, 1, "Redo from start"));
        EXPECT_FALSE(textAt(w.platform.lastShown(), 13, 30, "Please Wait...."));

        w.platform.type("7\r");
        extractRecord(w.services);
        EXPECT_EQ(w.folder.read(kSip), hexText(w.records[6]));
    }
}

TEST(RecordConversionsNumbers, RefusedTargetsLeaveTheArchiveByteForByte) {
    const PortraitRecord incoming = randomRecord(99);
    for (const char* entry : kRefusedNumbers) {
        SCOPED_TRACE(std::string("entry \"") + entry + "\"");
        ArchiveWorkspace w;
        w.folder.write(kSip, hexText(incoming));
        w.platform.type(std::string(entry) + "\r");
        EXPECT_THROW(writeBackRecord(w.services), ScriptExhausted);
        EXPECT_EQ(w.folder.read(kArchive), w.archive);
        EXPECT_TRUE(textAt(w.platform.lastShown(), 2, 1, "Redo from start"));

        // Refusal and recovery inside a single call this time: the bad entry, then 7, which may
        // change records[6] and nothing else.
        w.platform.type(std::string(entry) + "\r7\r");
        writeBackRecord(w.services);
        auto expected = w.records;
        expected[6] = incoming;
        EXPECT_EQ(w.folder.read(kArchive), archiveBytes(expected));
    }
}

TEST(RecordConversions, RandomRecordRoundTripsThroughBothFiles) {
    const PortraitRecord record = randomRecord(2024);
    ArchiveWorkspace w;
    w.folder.write(kSip, hexText(record));

    expandToBitRows(w.services);
    const std::string bin = w.folder.read(kBin);
    // 17920 bytes are 640 lines of 28 characters.
    EXPECT_EQ(bin.size(), 17920u);
    EXPECT_EQ(bin, bitRowFileOf(record));
    EXPECT_EQ(w.folder.read(kSip), hexText(record));
    // The expansion leaves a cleared screen: cursor on the top row and colour 0 everywhere.
    EXPECT_EQ(w.services.cursorRow(), 1);
    EXPECT_TRUE(testing::boxIs(w.screen(), 0, 0, kScreenWidth - 1, kScreenHeight - 1, 0));

    w.services.openForReading(kBitRowName, 2);
    for (int line = 1; line <= kGroupCount; ++line) {
        ASSERT_EQ(readBitRow(w.services, 2), bin.substr(28 * (line - 1) + 1, kBitRowDigits)) << "line " << line;
    }
    // One read beyond the last line must fail, which shows the file has no lines after
    // kGroupCount.
    EXPECT_EQ(fatalMessageOf([&] { readBitRow(w.services, 2); }), fatal::kInputPastEnd);
    w.services.closeFile(2);

    w.platform.type("307\r");
    // The record comes from the hex text, not from the bit rows just made; a missing hex file ends
    // this call even when a bit row file exists.
    writeBackRecord(w.services);
    auto expected = w.records;
    expected[306] = record;
    EXPECT_EQ(w.folder.read(kArchive), archiveBytes(expected));
    EXPECT_TRUE(textAt(w.screen(), 13, 30, "Please Wait...."));
}

TEST(RecordConversions, SipTextVariants) {
    const PortraitRecord record = randomRecord(5);
    const std::string text = hexText(record);
    // `stored` is the record that both the expansion and the write-back must get from `sip`. Pairs
    // the text doesn't reach count as 0, and a lone last digit is the low half of its byte: "FFF"
    // gives 255, then 15, not 240.
    struct Case {
        const char* name;
        std::string sip;
        PortraitRecord stored;
    };
    const Case cases[] = {
        {"upper case", text, record},
        {"lower case", lowerCase(text), record},
        {"trailing CR LF", text + "\r\n", record},
        {"characters after the 3840th", text + "12AB", record},
        {"a record that begins 0, 10, 255", "000AFF", recordStartingWith({0, 10, 255})},
        {"a lone last digit", "FFF", recordStartingWith({255, 15})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.folder.write(kSip, c.sip);
        // The one-record archive starts as all 0x5A, so a byte the write-back failed to replace,
        // such as one past the end of a short text, would show.
        w.folder.write(kArchive, std::string(kRecordBytes, '\x5A'));
        expandToBitRows(w.services);
        EXPECT_EQ(w.folder.read(kBin), bitRowFileOf(c.stored));
        w.platform.type("1\r");
        writeBackRecord(w.services);
        EXPECT_EQ(w.folder.read(kArchive), testing::recordBytes(c.stored));
        EXPECT_EQ(w.folder.read(kSip), c.sip);
    }
}

TEST(RecordConversions, AWriteBackNeverLengthensTheArchive) {
    // Record 3 of a two-record archive, and any record of a missing archive
    // (created empty when opened): refused, nothing written.
    for (const std::size_t length : {std::size_t{2} * kRecordBytes, std::size_t{0}}) {
        SCOPED_TRACE(length);
        Workspace w;
        const std::string archive(length, '\x11');
        if (length > 0) w.folder.write(kArchive, archive);
        // A full, valid text of 3840 digits, so that only the record number can be at fault. 3
        // passes the prompt's range of 1 to 307 and is refused later, against the archive's
        // length.
        w.folder.write(kSip, std::string(2 * kRecordBytes, 'F'));
        w.platform.type("3\r");
        EXPECT_EQ(testing::fatalMessageOf([&] { writeBackRecord(w.services); }), fatal::kBadRecordNumber);
        EXPECT_EQ(w.folder.read(kArchive), archive);
    }
}

TEST(RecordConversions, MissingOrEmptySipEndsBeforeAnyOtherFileIsTouched) {
    struct Case {
        const char* name;
        bool sipExists;
        const char* message;
    };
    const Case cases[] = {{"missing", false, fatal::kFileNotFound}, {"empty", true, fatal::kInputPastEnd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        if (c.sipExists) w.folder.write(kSip, "");
        w.folder.write(kBin, "old bin");
        // Puts something on the screen so that the blank check below proves the screen is cleared
        // even when the sip file can't be read.
        w.services.printText("something");
        EXPECT_EQ(fatalMessageOf([&] { expandToBitRows(w.services); }), c.message);
        EXPECT_EQ(w.folder.read(kBin), "old bin");
        EXPECT_TRUE(testing::boxIs(w.screen(), 0, 0, kScreenWidth - 1, kScreenHeight - 1, 0));

        w.services.closeFile(kHexRecordFileNumber);  // left open by the failed read; the program would have ended
        EXPECT_EQ(fatalMessageOf([&] { writeBackRecord(w.services); }), c.message);
        // No archive was created and no key was taken, so the hex text is read before the archive
        // is opened and before the target is asked for.
        EXPECT_FALSE(w.folder.exists(kArchive));
        EXPECT_EQ(w.platform.keysTaken(), 0);
    }
}

TEST(WriteBackRecord, AValueNoByteHoldsEndsBeforeTheArchiveIsOpened) {
    ArchiveWorkspace w;
    std::string text = hexText(randomRecord(3));
    // 1136 is above 255, the most a byte holds, so the conversion must stop here rather than store
    // a cut-down value.
    text.replace(2 * 99, 2, "G0");  // pair 100: 16 x 71 = 1136
    w.folder.write(kSip, text);
    // This key is queued but must stay unread: the text is checked before the prompt.
    w.platform.type("5\r");
    EXPECT_EQ(fatalMessageOf([&] { writeBackRecord(w.services); }), fatal::kIllegalFunctionCall);
    EXPECT_EQ(w.platform.keysTaken(), 0);
    EXPECT_EQ(w.folder.read(kArchive), w.archive);
}

}  // namespace
}  // namespace vexo
