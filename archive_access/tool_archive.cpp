/*
 * Reads and writes the portrait records of an archive named by a path, and turns failures of the
 * file services into ToolErrors. withArchive() keeps the archive open for one callback, and
 * withExistingArchive() adds the checks that it exists and is long enough. Changes to an existing
 * archive pass through writeSet(), which catches a PartialWrite separately to name the records
 * already written. writeNewArchive() stands apart: it builds the whole file in memory and hands it
 * to writeOutputFile().
 */
#include "archive_access/tool_archive.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_error.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {
namespace {

constexpr int kArchiveFileNumber = 1;

// A bare name such as "kaodata.dat" has an empty parent path, which names no folder, so "." stands
// for the current one.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Runs before the archive is opened, so a missing file, a folder or a FIFO is refused by its
// status alone. Links are followed: a link to a regular file passes.
void requireExistingFile(const std::filesystem::path& archive) {
    std::error_code error;
    const auto status = std::filesystem::status(archive, error);
    // Only a missing name is "not found"; a path that cannot be followed
    // (no search permission, a loop, a file where a folder should be) says why.
    if (error == std::errc::no_such_file_or_directory) throw ToolError(archive, fatal::kFileNotFound);
    if (error) throw ToolError(archive, "cannot be read (" + error.message() + ")");
    if (status.type() != std::filesystem::file_type::regular) throw ToolError(archive, "not a regular file");
}

void requireLength(const std::filesystem::path& archive, PortraitArchive& portraits, int lastRecord) {
    if (portraits.holdsRecord(lastRecord)) return;
    // Records count from 1, so record 3 ends at byte 3 * kRecordBytes. The product is taken in 64
    // bits so that it cannot overflow an int.
    const std::int64_t end = static_cast<std::int64_t>(lastRecord) * kRecordBytes;
    throw ToolError(archive, "is " + std::to_string(portraits.length()) + " bytes long, too short to hold record " +
                                 std::to_string(lastRecord) + " (which ends at byte " + std::to_string(end) + ")");
}

// A lock another program holds, waited for as the caller's LockWaiting says.
class ToolLockWaiter : public LockWaiter {
public:
    // Keeps a reference, not a copy: the LockWaiting must outlive this object.
    explicit ToolLockWaiter(const LockWaiting& lock) : lock_(lock) {}

    void waitForLock(LockAttempt& attempt) override {
        // Built before the wait, so the message names the holder found at the start. A holder of 0
        // or less means no process number is known, and the text leaves it out.
        const std::string holder = attempt.holder() > 0
                                       ? "another program (process " + std::to_string(attempt.holder()) + ")"
                                       : std::string("another program");
        if (lock_.noWait) throw ToolError(attempt.path(), "is locked by " + holder + "; not waiting (--no-wait)");
        // The message comes after the quiet wait, so a waitFor() that returns true within it stays
        // silent, as does a LockWaiting with no `waiting` function.
        if (attempt.waitFor(lock_.quiet) || !lock_.waiting) return;
        lock_.waiting(attempt.path().filename().string() + ": waiting for " + holder + ", which holds its lock");
    }

private:
    const LockWaiting& lock_;
};

// The cause vexo-tool gives of a failure: the reason a history refusal
// states, else the fixed message of its system error, else (an error with no
// fixed message, which the editor shows as "Illegal function call") the
// system's own text.
std::string causeOf(const FatalError& error) {
    // With a system error of 0 there is no system text to fall back on, so the fixed message
    // stands.
    if (error.message() == fatal::kIllegalFunctionCall && error.systemError() != 0) {
        return std::generic_category().message(error.systemError());
    }
    return error.message();
}

std::string causeOf(const HistoryError& error) {
    // A reason equal to the message adds nothing, so the error is treated as a plain FatalError.
    // The cast picks the other overload; without it this function would call itself without end.
    return error.reason() != error.message() ? error.reason() : causeOf(static_cast<const FatalError&>(error));
}

// Runs `work` on the open archive of `file`, waiting for its lock as `lock`
// says (none: the work takes no lock); file-service failures become ToolError
// naming it.
template <typename Work>
void withArchive(const LockWaiting* lock, const std::filesystem::path& file, FileServices::Access access, Work work) {
    try {
        FileServices files(folderOf(file));
        std::optional<ToolLockWaiter> waiter;
        // The waiter is held outside this `if` so that it is still there when the archive's lock
        // is waited for during `work`.
        if (lock != nullptr) files.setLockWaiter(&waiter.emplace(*lock));
        PortraitArchive portraits(files, kArchiveFileNumber, file.filename().string(), access);
        work(files, portraits);
        // Closing inside the try turns a FatalError on closing into a ToolError too. When `work`
        // throws, this line is skipped.
        portraits.close();
    } catch (const PartialWrite&) {
        throw;  // the caller names the records written
    } catch (const HistoryError& error) {
        // The history is at fault, so its name goes into the error instead of the archive's. This
        // handler must stand before the FatalError one, which would otherwise take the error and
        // name the archive.
        throw ToolError(historyNameOf(file.string()), causeOf(error));
    } catch (const FatalError& error) {
        throw ToolError(file, causeOf(error));
    }
}

template <typename Work>
void withExistingArchive(const LockWaiting* lock, const std::filesystem::path& archive, int lastRecord,
                         FileServices::Access access, Work work) {
    requireExistingFile(archive);
    withArchive(lock, archive, access, [&](FileServices& files, PortraitArchive& portraits) {
        // Checked on the open archive and before `work`, so a short archive is refused with
        // nothing done. The ToolError passes through withArchive() unchanged.
        requireLength(archive, portraits, lastRecord);
        work(files, portraits);
    });
}

}  // namespace

PortraitRecord readArchiveRecord(const std::filesystem::path& archive, int recordNumber) {
    PortraitRecord record;
    // The record number doubles as the last record required. No LockWaiting is passed, since a
    // plain read takes no lock here.
    withExistingArchive(
        nullptr, archive, recordNumber, FileServices::Access::readOnly,
        [&](FileServices&, PortraitArchive& portraits) { record = portraits.readRecord(recordNumber); });
    return record;
}

std::vector<PortraitRecord> readArchiveRecords(const std::filesystem::path& archive, int lastRecord) {
    std::vector<PortraitRecord> records;
    // At least one record is required even when lastRecord is 0 or less; the loop then reads none
    // and the result is empty.
    withExistingArchive(nullptr, archive, std::max(lastRecord, 1), FileServices::Access::readOnly,
                        [&](FileServices&, PortraitArchive& portraits) {
                            for (int recordNumber = 1; recordNumber <= lastRecord; ++recordNumber) {
                                records.push_back(portraits.readRecord(recordNumber));
                            }
                        });
    return records;
}

ArchiveContents readArchiveContents(const std::filesystem::path& archive) {
    ArchiveContents contents;
    requireExistingFile(archive);
    withArchive(nullptr, archive, FileServices::Access::readOnly, [&](FileServices&, PortraitArchive& portraits) {
        contents.length = portraits.length();
        // Ends at the first record the file does not hold: an archive of two and a half records
        // gives two records, while `length` still counts the odd bytes.
        for (int recordNumber = 1; recordNumber <= kRecordCount && portraits.holdsRecord(recordNumber);
             ++recordNumber) {
            contents.records.push_back(portraits.readRecord(recordNumber));
        }
    });
    return contents;
}

namespace {

// The records a failure part-way left written, as "; record 2 was written
// before it" or "; records 2,5 were written before it".
std::string writtenBefore(const PartialWrite& partial) {
    // With nothing written before the failure, the message ends at the record that failed.
    if (partial.written.empty()) return {};
    std::string list;
    for (const std::int64_t n : partial.written) list += (list.empty() ? "" : ",") + std::to_string(n);
    const bool one = partial.written.size() == 1;
    return (one ? "; record " : "; records ") + list + (one ? " was written before it" : " were written before it");
}

template <typename Write>
WrittenChangeSet writeSet(const LockWaiting& lock, const std::filesystem::path& archive, int lastRecord, Write write) {
    WrittenChangeSet written;
    try {
        withExistingArchive(
            &lock, archive, lastRecord, FileServices::Access::readWrite,
            [&](FileServices& files, PortraitArchive& portraits) { written = write(files, portraits); });
    } catch (const PartialWrite& partial) {
        // If records 2 and 5 were written and 7 failed, the cause is followed by " writing record
        // 7; records 2,5 were written before it".
        throw ToolError(
            archive, causeOf(partial) + " writing record " + std::to_string(partial.failed) + writtenBefore(partial));
    }
    return written;
}

}  // namespace

WrittenChangeSet writeArchiveChangeSet(const LockWaiting& lock, const std::filesystem::path& archive,
                                       const ChangeSet& set) {
    // An empty set returns before the archive is looked at, so even a missing archive raises no
    // error here.
    if (set.records.empty()) return {};
    std::int64_t lastRecord = 1;
    for (const ChangeRecord& change : set.records) {
        // The whole set is checked before the archive is opened, so one bad number stops every
        // write. It also keeps the later cast to int in range.
        if (change.recordNumber < 1 || change.recordNumber > kRecordCount) {
            throw ToolError(archive, "no record " + std::to_string(change.recordNumber) +
                                         ": a record number is a whole number from 1 to " +
                                         std::to_string(kRecordCount));
        }
        // The highest number is enough for the length check: for records 4, 2 and 9, an archive
        // that holds 9 holds the others.
        lastRecord = std::max(lastRecord, change.recordNumber);
    }
    return writeSet(lock, archive, static_cast<int>(lastRecord), [&](FileServices& files, PortraitArchive& portraits) {
        return writeChangeSet(files, portraits, archive.filename().string(), set);
    });
}

void writeArchiveRecord(const LockWaiting& lock, const std::filesystem::path& archive, int recordNumber,
                        const PortraitRecord& record, HistorySource source, const std::string& sourceName) {
    // A set of one gets the same range and length checks as a larger one; the WrittenChangeSet
    // returned is dropped.
    writeArchiveChangeSet(lock, archive, ChangeSet{source, {ChangeRecord{recordNumber, record, 0, sourceName}}});
}

WrittenChangeSet changeArchive(const LockWaiting& lock, const std::filesystem::path& archive,
                               const ChooseChangeSet& choose) {
    // The length is checked for the records chosen, not for record 1: a
    // short archive is refused naming a record the change would write.
    return writeSet(lock, archive, 0, [&](FileServices& files, PortraitArchive& portraits) {
        return writeChangeSet(files, portraits, archive.filename().string(),
                              [&](const HistoryView& history, PortraitArchive& open) {
                                  ChangeSet set = choose(history, open);
                                  auto requireRecord = [&](std::int64_t n) {
                                      // Numbers outside the range get no length check here, and
                                      // the test keeps the cast to int in range.
                                      if (n >= 1 && n <= kRecordCount)
                                          requireLength(archive, open, static_cast<int>(n));
                                  };
                                  for (const ChangeRecord& change : set.records) requireRecord(change.recordNumber);
                                  // Records taken back must fit in the archive as well. A
                                  // ToolError from either loop leaves before the set is handed to
                                  // writeChangeSet().
                                  for (const TakenBack& back : set.takenBack) requireRecord(back.recordNumber);
                                  return set;
                              });
    });
}

void readArchiveHistory(const LockWaiting& lock, const std::filesystem::path& archive, const ReadArchiveHistory& read) {
    requireExistingFile(archive);
    withArchive(&lock, archive, FileServices::Access::readOnly, [&](FileServices& files, PortraitArchive& portraits) {
        // Taken before the length is read, so that the length, the records and the history all
        // describe the same state.
        portraits.lock(FileServices::Lock::shared);
        ArchiveState state;
        state.length = portraits.length();
        // The division rounds down, so a partial record at the end is left out; bytes beyond
        // kRecordCount records are not read either.
        const std::int64_t whole = std::min<std::int64_t>(state.length / kRecordBytes, kRecordCount);
        for (int recordNumber = 1; recordNumber <= whole; ++recordNumber) {
            state.records.push_back(portraits.readRecord(recordNumber));
        }
        const std::string name = archive.filename().string();
        requireUsableHistory(files, name, portraits.fileNumber());
        // Stays empty when there is no history file, which is how `read` comes to be given
        // nullptr.
        std::optional<HistoryFile> file;
        HistoryIndex index;
        try {
            if (files.openArchiveIfPresent(historyNameOf(name), kHistoryFileNumber)) {
                const FileServices::Identity identity = files.identityOf(kHistoryFileNumber);
                if (!identity.regular) throw HistoryError(fatal::kIllegalFunctionCall, "", "is not a regular file");
                // Compares identities rather than names, since a link can give one file both
                // names.
                if (identity == files.identityOf(portraits.fileNumber())) {
                    throw HistoryError(fatal::kIllegalFunctionCall, "",
                                       "is the archive itself (the same file); not used as history");
                }
                file.emplace(files);
                // Checked before the index is built, so entries in a newer format are never
                // indexed.
                if (file->newerFormat()) {
                    throw HistoryError(fatal::kIllegalFunctionCall, "",
                                       "is written by a newer version (its format is newer); not read");
                }
                index = HistoryIndex(*file, state.records);
            }
        } catch (const HistoryError&) {
            throw;
        } catch (const FatalError& error) {
            // Rewrapped so that withArchive() names the history file in the error, not the
            // archive.
            throw HistoryError(error);
        }
        // Outside the inner try, so a plain FatalError from `read` is reported against the
        // archive. The view points at locals and is valid only during this call.
        read(state, HistoryView{file ? &*file : nullptr, index, nullptr});
        files.closeFile(kHistoryFileNumber);
    });
}

void writeNewArchive(const std::filesystem::path& archive, std::span<const PortraitRecord> records) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(records.size() * kRecordBytes);
    // Records are joined with nothing between them, so their order in the span decides their
    // numbers. An empty span gives an empty file.
    for (const PortraitRecord& record : records) bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
    writeOutputFile(archive, bytes, AtomicFile::Publish::createNew);
}

}  // namespace vexo
