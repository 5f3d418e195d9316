#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "portrait/records/portrait_record.hpp"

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

// How a write, or a read under the lock, waits while another program holds
// the archive's lock: `waiting` is told once, after `quiet`, what to say
// ("kaodata.dat: waiting for another program (process 12), which holds its
// lock"); none: the wait is silent. With noWait it fails at once instead
// (ToolError "is locked by ...; not waiting (--no-wait)"). Each call is given
// its own: nothing of it outlives the call.
struct LockWaiting {
    std::function<void(const std::string& message)> waiting;
    bool noWait = false;
    std::chrono::milliseconds quiet{1000};
};

// Every record write of vexo-tool goes through here: one command's records
// are one change set (see writeChangeSet). The archive is opened once, locked,
// and checked to hold every record named (nothing is written otherwise); the
// set's entries are appended and flushed, then the records written and the
// archive flushed. A history that cannot be written leaves the archive as it
// was (ToolError naming the history and why); a failure part-way names the
// records written before it.
WrittenChangeSet writeArchiveChangeSet(const LockWaiting& lock, const std::filesystem::path& archive,
                                       const ChangeSet& set);
// One record, through writeArchiveChangeSet.
void writeArchiveRecord(const LockWaiting& lock, const std::filesystem::path& archive, int recordNumber,
                        const PortraitRecord& record, HistorySource source = HistorySource::toolImport,
                        const std::string& sourceName = {});
// The same with the set chosen under the lock from the history and the
// archive as they stand (undo, redo, restore, patch apply). `choose` may throw
// ToolError to write nothing (and a missing history is then not created).
WrittenChangeSet changeArchive(const LockWaiting& lock, const std::filesystem::path& archive,
                               const ChooseChangeSet& choose);

// An archive as it stands: its length and the whole records it holds, at
// most kRecordCount.
struct ArchiveState {
    std::int64_t length = 0;
    std::vector<PortraitRecord> records;
};
// Runs `read` on the archive and its history (streamed: `history.file` is
// nullptr when there is none) under a shared lock, so no writer changes either
// meanwhile, without writing anything. A history that is not a regular file,
// or is the archive itself, or of a newer format is refused (ToolError naming
// it and why).
using ReadArchiveHistory = std::function<void(const ArchiveState&, const HistoryView&)>;
void readArchiveHistory(const LockWaiting& lock, const std::filesystem::path& archive, const ReadArchiveHistory& read);

// A new archive of `records` as records 1, 2, ...: it appears under `archive`
// only complete and flushed to disk, and never over an existing file, even one
// created while it is written (ToolError "already exists").
void writeNewArchive(const std::filesystem::path& archive, std::span<const PortraitRecord> records);

}  // namespace vexo
