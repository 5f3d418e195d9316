#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "portrait/portrait_record.hpp"

namespace vexo {

// Record access to an archive file named by a path, through the file services
// and PortraitArchive. Only an existing archive long enough for the records
// asked for is opened: a missing archive is never created and a short one
// never lengthened. Every failure throws ToolError naming the archive.
PortraitRecord readArchiveRecord(const std::filesystem::path& archive, int recordNumber);
// Records 1 to kRecordCount.
std::vector<PortraitRecord> readArchiveRecords(const std::filesystem::path& archive);
// One positioned write of the record's bytes, flushed to disk.
void writeArchiveRecord(const std::filesystem::path& archive, int recordNumber, const PortraitRecord& record);

// A new archive of `records` as records 1, 2, ...: it appears under `archive`
// only complete and flushed to disk, and never over an existing file, even one
// created while it is written (ToolError "already exists").
void writeNewArchive(const std::filesystem::path& archive, std::span<const PortraitRecord> records);

}  // namespace vexo
