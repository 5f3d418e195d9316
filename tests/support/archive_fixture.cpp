#include "tests/support/archive_fixture.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "portrait/portrait_archive.hpp"

namespace vexo::test {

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

std::vector<std::uint8_t> archiveBytes(const std::vector<PortraitRecord>& records) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(records.size() * kRecordBytes);
    for (const auto& record : records) bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
    return bytes;
}

std::vector<std::uint8_t> writeArchive(const std::filesystem::path& folder, const std::vector<PortraitRecord>& records) {
    std::vector<std::uint8_t> bytes = archiveBytes(records);
    writeFileBytes(folder / kArchiveName, bytes);
    return bytes;
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readFileText(const std::filesystem::path& path) {
    const auto bytes = readFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeFileText(const std::filesystem::path& path, const std::string& text) {
    writeFileBytes(path, {text.begin(), text.end()});
}

}  // namespace vexo::test
