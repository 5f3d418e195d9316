#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/files/atomic_file.hpp"

namespace vexo {

// A lock another process holds, being waited for: a helper thread sleeps in
// flock until the lock is this process's (no polling).
class LockAttempt {
public:
    struct State;
    LockAttempt(std::shared_ptr<State> state, std::filesystem::path path, int holder);

    const std::filesystem::path& path() const { return path_; }
    int holder() const { return holder_; }  // the holder's process id as the system tells it; 0: unknown
    bool ready() const;
    // True once the lock is ours, false when `time` passed first.
    bool waitFor(std::chrono::milliseconds time);
    void wait();
    // `wake` is called from the helper thread when the lock is ours (at once
    // if it is already).
    void onReady(std::function<void()> wake);

private:
    std::shared_ptr<State> state_;
    std::filesystem::path path_;
    int holder_ = 0;
};

// How a lock held by another process is waited for; it returns once the
// attempt is ready, or throws to give up (nothing is then locked or written).
class LockWaiter {
public:
    virtual ~LockWaiter() = default;
    virtual void waitForLock(LockAttempt& attempt) = 0;
};

// Files by name and file number, resolved against one working directory.
//
// Text files are read as a stream, item by item (see readItem in
// text_items.hpp), so a file of any size costs one small buffer; an item longer
// than kLongestItem is refused with "Input past end of file", as no working
// file has one. A file opened for writing is collected and written whole at
// close through an AtomicFile: the old file stays whole until the new one is
// complete, a symbolic link is followed and kept, and a FIFO or device is
// written through. Such a text file is a working file: it is put in place at
// close unflushed (AtomicFile::Flush::later), and flushWorkingFiles() flushes
// it and its folder later, off the path to the screen. The archive is byte-addressed from position 1 and
// every byte written reaches the disk before closeFile returns.
//
// Every failure throws FatalError with the fixed message for its errno.
class FileServices {
public:
    explicit FileServices(std::filesystem::path workingDirectory);
    ~FileServices();
    FileServices(const FileServices&) = delete;
    FileServices& operator=(const FileServices&) = delete;

    const std::filesystem::path& workingDirectory() const { return workingDirectory_; }

    void openForReading(std::string_view name, int number);
    void openForWriting(std::string_view name, int number);
    // Closing a number that is not open does nothing.
    void closeFile(int number);
    // Flushes to disk every text file closed since the last call, with its
    // folder; the first failure throws, the files after it are flushed at the
    // next call. The destructor flushes what is left, unreported.
    void flushWorkingFiles();

    // The next item (see readItem in text_items.hpp).
    std::string readItem(int number);
    bool atEndOfFile(int number);

    void writeText(int number, std::string_view text);
    void writeQuotedLine(int number, std::string_view text);  // "text" CR LF

    // Read-write, created if missing. Positions count from 1; reading past the
    // end gives 0, writing there extends the file. Read-only access opens an
    // existing archive only, for readers that must never change or create it.
    // readWriteOrReadOnly is read-write for a reader that may create the file:
    // an existing file that may not be written (a read-only file, folder
    // entry or disc) is opened read-only instead, and writing it is refused.
    // A read-write open refused for want of permission says "for writing".
    enum class Access { readWrite, readOnly, readWriteOrReadOnly };
    void openArchive(std::string_view name, int number, Access access = Access::readWrite);
    std::uint8_t readByteAt(int number, std::int64_t position);
    void writeByteAt(int number, std::int64_t position, std::uint8_t value);
    // The same for a run of bytes, as one positioned read or write.
    void readBytesAt(int number, std::int64_t position, std::span<std::uint8_t> bytes);
    void writeBytesAt(int number, std::int64_t position, std::span<const std::uint8_t> bytes);
    std::int64_t archiveLength(int number);
    // An existing file opened read-only as an archive; false (nothing opened)
    // when there is no file of that name.
    bool openArchiveIfPresent(std::string_view name, int number);
    // An advisory lock on the open archive (flock), held until it is closed;
    // an exclusive lock waits (sleeping) while another process holds any,
    // and a shared one while another holds it exclusively. While it waits, the
    // lock waiter (if one is set) is told.
    enum class Lock { shared, exclusive };
    void lockArchive(int number, Lock lock);
    void setLockWaiter(LockWaiter* waiter) { lockWaiter_ = waiter; }
    // What the open archive is: its device and inode, and its kind.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool regular = false;
        bool operator==(const Identity&) const = default;
    };
    Identity identityOf(int number);
    // Sets the length of a file opened with openArchive (the history sets its
    // own to a whole number of entries with it): cut, or extended with zero
    // bytes; flushed at close like a write.
    void setFileLength(int number, std::int64_t length);
    // Flushes what was written and what is needed to read it back (fdatasync:
    // not the times of the last change), so closing has nothing left to flush.
    void flushArchiveData(int number);
    // Flushes the folder, so a file created in it stays after a crash.
    void flushFolder();

private:
    struct OpenFile;

    std::filesystem::path resolve(std::string_view name) const;
    OpenFile& file(int number, const char* operation);
    OpenFile& textReader(int number, const char* operation);
    OpenFile& textWriter(int number, const char* operation);
    OpenFile& archive(int number, const char* operation);
    template <typename Read>
    auto readText(int number, Read read);
    void claim(int number, const char* operation, std::string_view name);

    std::filesystem::path workingDirectory_;
    LockWaiter* lockWaiter_ = nullptr;
    std::map<int, OpenFile> files_;
    std::vector<std::pair<std::filesystem::path, std::unique_ptr<AtomicFile>>> unflushed_;
    // The working files are written again and again: their folder is rid of
    // what killed writers left once for each.
    SweptFiles swept_;
};

}  // namespace vexo
