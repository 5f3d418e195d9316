#pragma once

// The history as a file: refusing one that cannot be a history, and reading
// its slots as a stream.
//
// Promises: HistoryFile reads a history of any length, in blocks of a few
// dozen slots, so memory does not grow with it, and never writes; a slot
// past the end reads as free. Every failure of the history's file is a
// HistoryError. Relies on: the file services' positioned reads of the
// history open as kHistoryFileNumber, and decodeEntry() for each slot.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portrait/records/history_format.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

std::string historyNameOf(std::string_view archiveName);

// A history failure: a FatalError with the usual fixed message (the editor
// reports that), and a reason in words for vexo-tool's one line.
class HistoryError : public FatalError {
public:
    HistoryError(std::string message, std::string place, std::string reason = {})
        : FatalError(std::move(message), std::move(place)), reason_(std::move(reason)) {}
    explicit HistoryError(const FatalError& cause) : FatalError(cause) {}
    const std::string& reason() const { return reason_.empty() ? message() : reason_; }

private:
    std::string reason_;
};

// Runs `work` on the history (file kHistoryFileNumber); its failures become
// HistoryError.
template <typename Work>
void onHistory(Work work) {
    try {
        work();
    } catch (const HistoryError&) {
        throw;
    } catch (const FatalError& error) {
        throw HistoryError(error);
    }
}

// Closes the history if it is still open when a failure unwinds.
class HistoryCloser {
public:
    explicit HistoryCloser(FileServices& files) : files_(files) {}
    ~HistoryCloser();
    HistoryCloser(const HistoryCloser&) = delete;
    HistoryCloser& operator=(const HistoryCloser&) = delete;

private:
    FileServices& files_;
};

// Refuses (HistoryError naming the reason) a history that is not a regular
// file (a folder, FIFO, device, a symbolic link loop), or that is the archive
// open as `archiveNumber` itself (same device and inode, however reached).
// A missing history (or a dangling link) passes. True when the history exists.
bool requireUsableHistory(FileServices& files, std::string_view archiveName, int archiveNumber);
// The same for the history open as kHistoryFileNumber.
void requireOpenHistoryUsable(FileServices& files, const std::string& historyName, int archiveNumber);
// Refuses to write a history of a newer format (`entry` 0) or whose newest
// entry, `entry`, is of a newer version.
[[noreturn]] void refuseNewerHistory(const std::string& historyName, std::int64_t entry);

// The history open as kHistoryFileNumber: its format and slots, read in
// blocks. An empty file or one of zero bytes is format 2 with no slots.
class HistoryFile {
public:
    explicit HistoryFile(FileServices& files);

    HistoryFormat format() const { return format_; }
    // A format-2 history whose header says a newer format (nothing in it is read).
    bool newerFormat() const { return newerFormat_; }
    std::size_t slotBytes() const;
    std::int64_t slots() const { return slots_; }           // whole entry slots
    std::int64_t partialBytes() const { return partial_; }  // past the last whole slot
    bool partialIsZero() const { return partialZero_; }
    std::int64_t fileBytes() const { return length_; }
    // Where slot `number` (from 1) starts, a byte position from 1.
    std::int64_t positionOf(std::int64_t number) const;

    // Every slot but the free ones, from entry `first` to `last` (0: the end),
    // oldest first or newest first; `visit` returns false to stop.
    void forEach(const std::function<bool(const StoredEntry&)>& visit, std::int64_t first = 1,
                 std::int64_t last = 0) const;
    void forEachNewestFirst(const std::function<bool(const StoredEntry&)>& visit, std::int64_t blockSlots = 64) const;
    StoredEntry read(std::int64_t number) const;

private:
    bool visitBlock(std::int64_t start, std::int64_t end, bool newestFirst,
                    const std::function<bool(const StoredEntry&)>& visit) const;
    void readPartial();

    FileServices& files_;
    HistoryFormat format_ = HistoryFormat::two;
    bool newerFormat_ = false;
    std::int64_t length_ = 0;
    std::int64_t slots_ = 0;
    std::int64_t partial_ = 0;
    bool partialZero_ = true;
};

// The entries of a history read by their numbers, a block of slots at a time
// (an undo's or redo's entries are read newest first): one that is not a
// valid entry of the record expected is refused.
class EntryBlocks {
public:
    explicit EntryBlocks(const HistoryFile& file) : file_(file) {}
    const HistoryEntry& entry(std::int64_t number, std::int64_t recordNumber);

private:
    const HistoryFile& file_;
    std::int64_t start_ = 0;
    std::vector<StoredEntry> block_;
};

}  // namespace vexo
