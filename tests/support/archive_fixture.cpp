/*
 * Builds repeatable portrait records from a seed, joins them into archive bytes and cuts single
 * records out again. An archive here is its records end to end with nothing between them, so
 * record n starts at (n - 1) * kRecordBytes. A record can also be turned into quoted rows of
 * binary digits. Writing an archive goes through the caller's folder; everything else works on
 * values in memory.
 */
#include "tests/support/archive_fixture.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "portrait/records/portrait_archive.hpp"

namespace vexo::testing {

PortraitRecord randomRecord(unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    PortraitRecord record;
    for (auto& value : record.bytes) value = static_cast<std::uint8_t>(byte(generator));
    return record;
}

std::vector<PortraitRecord> generatedRecords(unsigned seed) {
    std::vector<PortraitRecord> records;
    for (int number = 1; number <= kRecordCount; ++number) {
        // Each number gets its own generator seed: with seed 1, record 7 uses 7926.
        PortraitRecord record = randomRecord(seed * 7919u + static_cast<unsigned>(number));
        // The number in the first two bytes keeps every record distinct.
        record.bytes[0] = static_cast<std::uint8_t>(number >> 8);
        // High byte first: record 300 starts with 1 and 44.
        record.bytes[1] = static_cast<std::uint8_t>(number & 0xFF);
        records.push_back(record);
    }
    return records;
}

std::string recordBytes(const PortraitRecord& record) { return {record.bytes.begin(), record.bytes.end()}; }

std::string archiveBytes(const std::vector<PortraitRecord>& records) {
    std::string bytes;
    bytes.reserve(records.size() * kRecordBytes);
    for (const auto& record : records) bytes += recordBytes(record);
    return bytes;
}

std::string archiveOfRecords(int records, unsigned seed) {
    // A count above the number of generated records gives the whole archive, since substr stops at
    // the end.
    return archiveBytes(generatedRecords(seed)).substr(0, static_cast<std::size_t>(records) * kRecordBytes);
}

std::string writeArchive(const TempFolder& folder, const std::vector<PortraitRecord>& records) {
    std::string bytes = archiveBytes(records);
    folder.write(std::string(kArchiveName), bytes);
    return bytes;
}

std::string recordBytesOf(const std::string& archive, int recordNumber) {
    const auto start = static_cast<std::size_t>(recordNumber - 1) * kRecordBytes;
    // The number is tested first, so the wrapped start of record 0 is never used.
    if (recordNumber < 1 || start + kRecordBytes > archive.size()) {
        throw std::out_of_range("no record " + std::to_string(recordNumber) + " in " + std::to_string(archive.size()) +
                                " bytes");
    }
    return archive.substr(start, kRecordBytes);
}

PortraitRecord recordOf(const std::string& archive, int recordNumber) {
    const std::string bytes = recordBytesOf(archive, recordNumber);
    PortraitRecord record;
    std::transform(bytes.begin(), bytes.end(), record.bytes.begin(),
                   [](char c) { return static_cast<std::uint8_t>(c); });
    return record;
}

std::string bitRowFile(const std::vector<std::string>& rows) {
    std::string file;
    for (const auto& row : rows) file += '"' + row + "\"\r\n";
    return file;
}

std::string bitRowFileOf(const PortraitRecord& record) {
    std::vector<std::string> rows;
    for (int group = 0; group < kGroupCount; ++group) {
        std::string& digits = rows.emplace_back();
        for (int plane = 0; plane < kPlanes; ++plane) {
            // The planes of a group lie side by side, so with three planes group 2, plane 1 is
            // byte 7.
            const std::uint8_t byte = record.bytes[kPlanes * group + plane];
            // The top bit comes first: 0xA0 gives 10100000.
            for (int bit = 7; bit >= 0; --bit) digits += ((byte >> bit) & 1) ? '1' : '0';
        }
    }
    return bitRowFile(rows);
}

}  // namespace vexo::testing
