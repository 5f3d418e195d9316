#pragma once

#include <cstdint>
#include <string_view>

#include "portrait/records/portrait_record.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

inline constexpr std::string_view kArchiveName = "kaodata.dat";
inline constexpr int kArchiveFileNumber = 1;

// Whole-record access to the archive by record number through the file
// services' byte access. Opening creates a missing archive; the destructor
// closes it. Record n occupies byte positions (n - 1) * 1920 + 1 to n * 1920.
class PortraitArchive {
public:
    PortraitArchive(FileServices& files, int fileNumber, std::string_view name = kArchiveName,
                    FileServices::Access access = FileServices::Access::readWrite);
    ~PortraitArchive();
    PortraitArchive(const PortraitArchive&) = delete;
    PortraitArchive& operator=(const PortraitArchive&) = delete;

    // Bytes past the end of the file read as 0.
    PortraitRecord readRecord(std::int64_t recordNumber);
    // One positioned write of all 1920 bytes; nothing else of the file changes.
    void writeRecord(std::int64_t recordNumber, const PortraitRecord& record);
    std::int64_t length();
    // True when the record lies wholly inside the file, so writing it changes
    // no length.
    bool holdsRecord(std::int64_t recordNumber);
    // An advisory lock on the archive, held until it is closed.
    void lock(FileServices::Lock lock);
    // Flushes what was written (fdatasync), so closing has nothing to flush.
    void flush();
    int fileNumber() const { return fileNumber_; }
    void close();

private:
    FileServices& files_;
    int fileNumber_;
    bool open_ = true;
};

// First byte position of a record.
constexpr std::int64_t recordPosition(std::int64_t recordNumber) { return (recordNumber - 1) * kRecordBytes + 1; }

}  // namespace vexo
