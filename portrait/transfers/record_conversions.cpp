#include "portrait/transfers/record_conversions.hpp"

#include <cmath>
#include <string>

#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/hex_record_file.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

namespace {

constexpr int kLargestByte = 255;

bool isRecordNumber(double value) { return value >= 1 && value <= kRecordCount && value == std::floor(value); }

void showPleaseWait(ScreenServices& services) {
    services.moveCursor(kPleaseWaitRow, kPleaseWaitColumn);
    services.printText(kPleaseWait, kLineEnd);
}

// The 1920 pair values of a sip.dat text as record bytes. Checked in full
// before anything is written, so a bad text never reaches the archive.
PortraitRecord recordFromHexText(std::string_view text) {
    PortraitRecord record;
    for (int pair = 1; pair <= kRecordBytes; ++pair) {
        const int value = hexPairValue(text, pair);
        if (value > kLargestByte) {
            throw FatalError(fatal::kIllegalFunctionCall, "storing " + std::string(kHexRecordName) + ": pair " +
                                                              std::to_string(pair) + " has the value " +
                                                              std::to_string(value));
        }
        record.bytes[pair - 1] = static_cast<std::uint8_t>(value);
    }
    return record;
}

// The game's archive is rewritten in place, never lengthened: a record that
// does not lie wholly inside the file is refused before anything is written.
void requireRecordInArchive(PortraitArchive& archive, std::int64_t recordNumber) {
    if (archive.holdsRecord(recordNumber)) return;
    throw FatalError(fatal::kBadRecordNumber, "record " + std::to_string(recordNumber) + " ends at byte " +
                                                  std::to_string(recordNumber * kRecordBytes) + ", past the end of " +
                                                  std::string(kArchiveName) + " (" + std::to_string(archive.length()) +
                                                  " bytes)");
}

}  // namespace

std::int64_t readRecordNumber(ScreenServices& services) {
    return static_cast<std::int64_t>(services.readNumber("", isRecordNumber));
}

std::int64_t extractRecord(ScreenServices& services) {
    // Only read here: an archive that may not be written (a read-only copy)
    // is viewed all the same, and only a write-back into it is refused.
    PortraitArchive archive(services, kArchiveFileNumber, kArchiveName, FileServices::Access::readWriteOrReadOnly);
    const std::int64_t recordNumber = readRecordNumber(services);
    services.title().recordRead(recordNumber);
    showPleaseWait(services);
    const PortraitRecord record = archive.readRecord(recordNumber);
    archive.close();
    writeHexRecord(services, record);
    return recordNumber;
}

void expandToBitRows(ScreenServices& services) {
    services.clearScreen();
    const std::string text = readHexText(services);
    services.openForWriting(kBitRowName, kBitRowWriteFileNumber);
    showPleaseWait(services);
    for (int line = 1; line <= kGroupCount; ++line) {
        services.writeQuotedLine(kBitRowWriteFileNumber, bitRowOf(text, line));
    }
    services.closeFile(kBitRowWriteFileNumber);
    services.title().bitRowsWritten();
    services.clearScreen();
}

void writeBackRecord(ScreenServices& services, HistorySource source, const std::string& sourceName) {
    const PortraitRecord record = recordFromHexText(readHexText(services));
    PortraitArchive archive(services, kArchiveFileNumber);
    const std::int64_t recordNumber = readRecordNumber(services);
    showPleaseWait(services);
    requireRecordInArchive(archive, recordNumber);
    writeChangeSet(services, archive, kArchiveName,
                   ChangeSet{source, {ChangeRecord{recordNumber, record, 0, sourceName}}});
    archive.close();
    services.title().recordWritten(recordNumber);
}

}  // namespace vexo
