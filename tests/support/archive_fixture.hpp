#pragma once

#include <string>
#include <vector>

#include "portrait/records/portrait_record.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo::testing {

PortraitRecord randomRecord(unsigned seed);
// A full archive's kRecordCount records, all different, the same for a seed.
std::vector<PortraitRecord> generatedRecords(unsigned seed = 1);

std::string recordBytes(const PortraitRecord& record);
std::string archiveBytes(const std::vector<PortraitRecord>& records);
// The first `records` of generatedRecords(seed) as archive bytes.
std::string archiveOfRecords(int records, unsigned seed = 1);
// Writes kaodata.dat of these records into the folder; returns its contents.
std::string writeArchive(const TempFolder& folder, const std::vector<PortraitRecord>& records);

// The kRecordBytes bytes of record n (from 1) of archive bytes.
std::string recordBytesOf(const std::string& archive, int recordNumber);
PortraitRecord recordOf(const std::string& archive, int recordNumber);

// bin.dat of these bit rows: each quoted, ending in CR LF.
std::string bitRowFile(const std::vector<std::string>& rows);
// bin.dat of a record, built from its bits: the 24 digits of planes 1, 2 and 3
// of each group of eight pixels.
std::string bitRowFileOf(const PortraitRecord& record);

}  // namespace vexo::testing
