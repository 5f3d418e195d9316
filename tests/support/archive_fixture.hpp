#pragma once

#include <string>
#include <vector>

#include "portrait/portrait_record.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo::testing {

PortraitRecord randomRecord(unsigned seed);
// A full archive's kRecordCount records, all different, the same for a seed.
std::vector<PortraitRecord> generatedRecords(unsigned seed = 1);

std::string recordBytes(const PortraitRecord& record);
std::string archiveBytes(const std::vector<PortraitRecord>& records);
// Writes kaodata.dat of these records into the folder; returns its contents.
std::string writeArchive(const TempFolder& folder, const std::vector<PortraitRecord>& records);

}  // namespace vexo::testing
