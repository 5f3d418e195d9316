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

// `records` as records 1, 2, ... of the new, empty `file`, flushed to disk;
// failures name `shownAs`.
void writeNewArchive(const std::filesystem::path& file, const std::filesystem::path& shownAs,
                     std::span<const PortraitRecord> records);

}  // namespace vexo
