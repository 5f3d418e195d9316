/*
 * Maps record numbers to byte positions and passes whole records to and from the file services
 * under one file number. The object holds that number from construction until close or
 * destruction.
 */
#include "portrait/records/portrait_archive.hpp"

namespace vexo {

PortraitArchive::PortraitArchive(FileServices& files, int fileNumber, std::string_view name,
                                 FileServices::Access access)
    : files_(files), fileNumber_(fileNumber) {
    files_.openArchive(name, fileNumber_, access);
}

PortraitArchive::~PortraitArchive() {
    if (!open_) return;
    try {
        close();
    } catch (...) {
        // Only reached while another failure is already unwinding.
    }
}

PortraitRecord PortraitArchive::readRecord(std::int64_t recordNumber) {
    PortraitRecord record;
    files_.readBytesAt(fileNumber_, recordPosition(recordNumber), record.bytes);
    return record;
}

void PortraitArchive::writeRecord(std::int64_t recordNumber, const PortraitRecord& record) {
    files_.writeBytesAt(fileNumber_, recordPosition(recordNumber), record.bytes);
}

std::int64_t PortraitArchive::length() { return files_.archiveLength(fileNumber_); }

// Compares with the record's last byte: record 2 needs a length of at least 3840.
bool PortraitArchive::holdsRecord(std::int64_t recordNumber) { return length() >= recordNumber * kRecordBytes; }

void PortraitArchive::lock(FileServices::Lock lock) { files_.lockArchive(fileNumber_, lock); }

void PortraitArchive::flush() { files_.flushArchiveData(fileNumber_); }

void PortraitArchive::close() {
    // Cleared before the call that may throw, so the destructor does not try to close again after
    // a failure.
    open_ = false;
    files_.closeFile(fileNumber_);
}

}  // namespace vexo
