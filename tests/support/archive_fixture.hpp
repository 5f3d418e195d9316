#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "portrait/portrait_record.hpp"

namespace vexo::test {

// A full archive of kRecordCount distinct random records, the same for a seed.
std::vector<PortraitRecord> generatedRecords(unsigned seed = 1);
PortraitRecord randomRecord(unsigned seed);

std::vector<std::uint8_t> archiveBytes(const std::vector<PortraitRecord>& records);
// Writes kaodata.dat of these records into the folder; returns its bytes.
std::vector<std::uint8_t> writeArchive(const std::filesystem::path& folder, const std::vector<PortraitRecord>& records);

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
std::string readFileText(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writeFileText(const std::filesystem::path& path, const std::string& text);

}  // namespace vexo::test
