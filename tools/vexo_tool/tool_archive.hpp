#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "portrait/portrait_record.hpp"

namespace vexo {

// Record access to an archive file named by a path, through the file services
// and PortraitArchive. Only an existing archive long enough for the records
// asked for is opened: a missing archive is never created and a short one
// never lengthened. Every failure throws ToolError naming the archive.
PortraitRecord readArchiveRecord(const std::filesystem::path& archive, int recordNumber);
// Records 1 to lastRecord.
std::vector<PortraitRecord> readArchiveRecords(const std::filesystem::path& archive, int lastRecord = kRecordCount);

// An archive of any length: its length in bytes and the whole records it
// holds, at most kRecordCount.
struct ArchiveContents {
    std::int64_t length = 0;
    std::vector<PortraitRecord> records;
};
ArchiveContents readArchiveContents(const std::filesystem::path& archive);

// A record to write and where.
struct RecordChange {
    int recordNumber = 0;
    PortraitRecord record;
};

// Every record write of vexo-tool goes through here. The archive is opened
// once and checked to hold every record named (nothing is written otherwise);
// then each record is one positioned write of its bytes, flushed to disk.
// A failure part-way names the records written before it.
// `source` says what wrote them ("vexo-tool import", "sheet import").
void writeArchiveRecords(const std::filesystem::path& archive, std::span<const RecordChange> changes,
                         std::string_view source);
// One record, through writeArchiveRecords.
void writeArchiveRecord(const std::filesystem::path& archive, int recordNumber, const PortraitRecord& record,
                        std::string_view source = "vexo-tool import");

// A new archive of `records` as records 1, 2, ...: it appears under `archive`
// only complete and flushed to disk, and never over an existing file, even one
// created while it is written (ToolError "already exists").
void writeNewArchive(const std::filesystem::path& archive, std::span<const PortraitRecord> records);

}  // namespace vexo
