#include "tests/support/archive_fixture.hpp"

#include <random>

#include "portrait/portrait_archive.hpp"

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
        PortraitRecord record = randomRecord(seed * 7919u + static_cast<unsigned>(number));
        // The number in the first two bytes keeps every record distinct.
        record.bytes[0] = static_cast<std::uint8_t>(number >> 8);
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

std::string writeArchive(const TempFolder& folder, const std::vector<PortraitRecord>& records) {
    std::string bytes = archiveBytes(records);
    folder.write(std::string(kArchiveName), bytes);
    return bytes;
}

}  // namespace vexo::testing
