/*
 * Serves files by number: text read item by item, text written, and archives read and written at
 * byte positions. The opening methods check that the number is free and enter an OpenFile in
 * files_; later calls find it there and check its mode before using it. Written text gathers in
 * memory and reaches the file system in closeFile, which then queues the writer in unflushed_
 * until flushWorkingFiles or the destructor flushes it to disk. Errors of system calls and writers
 * are turned into FatalError by fail. lockArchive can wait for a lock on a helper thread, sharing
 * a LockAttempt::State with it.
 */
#include "shell/files/file_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/files/atomic_file.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/sys_calls.hpp"
#include "shell/files/text_items.hpp"

namespace vexo {

namespace {

enum class Mode { reading, writing, archive };

struct ErrorMessage {
    int error;
    const char* message;
};

// The fixed message of each operating-system error; any other gives
// "Illegal function call". ENOENT depends on the path (see messageFor).
constexpr ErrorMessage kErrorMessages[] = {
    {ENOTDIR, fatal::kPathNotFound},   {EACCES, fatal::kPermissionDenied}, {EPERM, fatal::kPermissionDenied},
    {EROFS, fatal::kPermissionDenied}, {EISDIR, fatal::kPermissionDenied}, {ETXTBSY, fatal::kPermissionDenied},
    {ENOSPC, fatal::kDiskFull},        {EDQUOT, fatal::kDiskFull},         {EFBIG, fatal::kDiskFull},
};

// For "data/x.dat", ENOENT gives "Path not found" if the folder data is missing and "File not
// found" if it is there. A path without a parent counts as a missing file.
const char* messageFor(int error, const std::filesystem::path& path) {
    if (error == ENOENT) {
        std::error_code ignored;
        const auto parent = path.parent_path();
        return parent.empty() || std::filesystem::is_directory(parent, ignored) ? fatal::kFileNotFound
                                                                                : fatal::kPathNotFound;
    }
    const auto* found = std::find_if(std::begin(kErrorMessages), std::end(kErrorMessages),
                                     [error](const ErrorMessage& entry) { return entry.error == error; });
    return found == std::end(kErrorMessages) ? fatal::kIllegalFunctionCall : found->message;
}

// The error is passed by value, so the calls made while the text is built cannot change it. The
// place reads like "opening sip.dat for writing: Permission denied".
[[noreturn]] void fail(int error, const char* operation, const std::filesystem::path& path,
                       std::string_view purpose = {}) {
    std::string place = std::string(operation) + " " + path.filename().string();
    if (!purpose.empty()) place.append(" ").append(purpose);
    throw FatalError(messageFor(error, path), place + ": " + std::strerror(error), error);
}

}  // namespace

// The mode decides which fields are in use: `reader` for reading, `writer` and `pending` for
// writing, `fd` and the two flags for an archive. There is no destructor that closes `fd`, so an
// entry can be moved freely, but whoever drops an archive entry has to close it first.
struct FileServices::OpenFile {
    OpenFile(Mode openMode, std::filesystem::path openPath) : mode(openMode), path(std::move(openPath)) {}

    Mode mode;
    std::filesystem::path path;
    std::unique_ptr<FileSource> reader;
    std::unique_ptr<AtomicFile> writer;
    std::string pending;    // text written, put in the file at close
    int fd = -1;            // the archive
    bool readOnly = false;  // the archive is open for reading only
    bool dirty = false;     // the archive has unflushed writes
};

FileServices::FileServices(std::filesystem::path workingDirectory) : workingDirectory_(std::move(workingDirectory)) {}

// Failures are swallowed or ignored here, because a destructor must not throw. A caller that needs
// to hear of them calls closeFile and flushWorkingFiles first.
FileServices::~FileServices() {
    for (auto& [path, writer] : unflushed_) {
        try {
            writer->flush();
        } catch (const FileWriteError&) {
            // In place and whole already; only the flush to disk is missing.
        }
    }
    // Pending text files are discarded: their old contents stay whole.
    for (auto& [number, open] : files_) {
        // Only archive entries set `fd`; text entries keep -1 and are skipped.
        if (open.fd >= 0) {
            if (open.dirty) sys::fsync(open.fd);
            sys::close(open.fd);
        }
    }
}

// With operator/, an absolute name replaces the working directory instead of being added to it.
std::filesystem::path FileServices::resolve(std::string_view name) const { return workingDirectory_ / name; }

// Only checks; the number is taken when the caller adds its entry to files_. It runs before the
// path is touched, so a refused number leaves nothing open to undo.
void FileServices::claim(int number, const char* operation, std::string_view name) {
    if (files_.contains(number)) {
        throw FatalError(fatal::kIllegalFunctionCall, std::string(operation) + " " + std::string(name) +
                                                          ": file number " + std::to_string(number) +
                                                          " is already open");
    }
}

// The reference points into files_, so it must not be used after closeFile has erased that entry.
FileServices::OpenFile& FileServices::file(int number, const char* operation) {
    auto found = files_.find(number);
    if (found == files_.end()) {
        throw FatalError(fatal::kIllegalFunctionCall,
                         std::string(operation) + ": file number " + std::to_string(number) + " is not open");
    }
    return found->second;
}

namespace {
void checkMode(bool rightMode, const std::filesystem::path& path, const char* operation) {
    if (!rightMode) {
        throw FatalError(fatal::kIllegalFunctionCall,
                         std::string(operation) + " " + path.filename().string() + ": not open for that");
    }
}
}  // namespace

// The mode check also guards the pointer: only openForReading makes entries of this mode, and it
// sets `reader` first. textWriter and archive rely on the same rule for `writer` and `fd`.
FileServices::OpenFile& FileServices::textReader(int number, const char* operation) {
    OpenFile& open = file(number, operation);
    checkMode(open.mode == Mode::reading, open.path, operation);
    return open;
}
FileServices::OpenFile& FileServices::textWriter(int number, const char* operation) {
    OpenFile& open = file(number, operation);
    checkMode(open.mode == Mode::writing, open.path, operation);
    return open;
}
FileServices::OpenFile& FileServices::archive(int number, const char* operation) {
    OpenFile& open = file(number, operation);
    checkMode(open.mode == Mode::archive, open.path, operation);
    return open;
}

void FileServices::openForReading(std::string_view name, int number) {
    claim(number, "opening", name);
    const auto path = resolve(name);
    const int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, "opening", path);
    struct stat info {};
    // Opening a directory for reading succeeds on POSIX systems, so it is refused here. `info`
    // starts zeroed: after a failed fstat it does not look like a directory, and errno is used.
    // The error is saved before the close, which may change errno.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        sys::close(fd);
        fail(error, "opening", path);
    }
    // A buffer the size of a small file, so reading sip.dat allocates no more
    // than it holds; large or endless files take the full buffer.
    const std::size_t size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    // The descriptor goes to the FileSource and is not kept in OpenFile::fd, so neither closeFile
    // nor the destructor closes it directly.
    auto reader =
        std::make_unique<FileSource>(fd, std::clamp(size + 1, FileSource::kSmallestBuffer, FileSource::kBufferBytes));
    OpenFile open(Mode::reading, path);
    open.reader = std::move(reader);
    files_.emplace(number, std::move(open));
}

void FileServices::openForWriting(std::string_view name, int number) {
    claim(number, "opening", name);
    const auto path = resolve(name);
    // A file that may not be written is refused even though its folder would
    // allow replacing it.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) fail(errno, "opening", path);
    // The writer is made now, so a target that cannot be written this way is reported at opening
    // and not after all the text has been gathered.
    OpenFile open(Mode::writing, path);
    try {
        open.writer =
            std::make_unique<AtomicFile>(path, AtomicFile::Publish::replace, AtomicFile::Flush::later, &swept_);
    } catch (const FileWriteError& error) {
        fail(error.error, "opening", path);
    }
    files_.emplace(number, std::move(open));
}

// Closing a number that is not open does nothing.
void FileServices::closeFile(int number) {
    auto found = files_.find(number);
    if (found == files_.end()) return;
    OpenFile open = std::move(found->second);
    // The entry leaves files_ before anything below can throw, so the number is free again even
    // when closing fails.
    files_.erase(found);
    switch (open.mode) {
        case Mode::reading:
            break;
        case Mode::writing:
            try {
                // All the text goes to the writer in one piece, and only then is it committed. If
                // either step throws, the writer is not queued in unflushed_ and ends with `open`.
                open.writer->write(open.pending);
                open.writer->commit();
            } catch (const FileWriteError& error) {
                fail(error.error, "writing", open.path);
            }
            // The writer was made with Flush::later, so its flush to disk is still owed and it has
            // to live on.
            unflushed_.emplace_back(open.path, std::move(open.writer));
            break;
        case Mode::archive: {
            // The descriptor is closed even if the flush fails, and each errno is saved at once
            // because the next call may overwrite it. If both fail, the flush is the one reported.
            // An archive without unflushed writes skips the flush.
            const int syncResult = open.dirty ? sys::fsync(open.fd) : 0;
            const int syncError = errno;
            const int closeResult = sys::close(open.fd);
            const int closeError = errno;
            if (syncResult != 0) fail(syncError, "writing", open.path);
            if (closeResult != 0) fail(closeError, "closing", open.path);
            break;
        }
    }
}

void FileServices::flushWorkingFiles() {
    while (!unflushed_.empty()) {
        auto [path, writer] = std::move(unflushed_.front());
        // Taken off the list before its flush: a writer that fails is not tried again, while those
        // after it stay queued for the next call or the destructor.
        unflushed_.erase(unflushed_.begin());
        try {
            writer->flush();
        } catch (const FileWriteError& error) {
            fail(error.error, "writing", path);
        }
    }
}

// Runs `read` on the source of a text file and passes its result on. A std::system_error thrown
// while reading becomes a FatalError that names the file.
template <typename Read>
auto FileServices::readText(int number, Read read) {
    OpenFile& open = textReader(number, "reading");
    try {
        return read(*open.reader);
    } catch (const std::system_error& error) {
        fail(error.code().value(), "reading", open.path);
    }
}

std::string FileServices::readItem(int number) {
    // The vexo:: is needed: inside this method the bare name would find the member, not the free
    // function.
    ItemRead item = readText(number, [](CharSource& source) { return vexo::readItem(source); });
    if (item.status == ItemRead::Status::item) return std::move(item.text);
    // Both failures below carry the "Input past end of file" message; only the place tells an item
    // that is too long from a real end of file.
    const std::string place = "reading " + file(number, "reading").path.filename().string();
    switch (item.status) {
        case ItemRead::Status::item:
            break;
        case ItemRead::Status::pastEnd:
            throw FatalError(fatal::kInputPastEnd, place);
        case ItemRead::Status::tooLong:
            break;
    }
    throw FatalError(fatal::kInputPastEnd,
                     place + ": an item longer than " + std::to_string(kLongestItem) + " characters");
}

bool FileServices::atEndOfFile(int number) {
    return readText(number, [](CharSource& source) { return atEnd(source); });
}

// Only grows the text in memory, so a full disk shows up in closeFile and not here.
void FileServices::writeText(int number, std::string_view text) { textWriter(number, "writing").pending.append(text); }

// The text goes between the quotes unchanged, and the line ends in CR LF: abc becomes 7 bytes.
void FileServices::writeQuotedLine(int number, std::string_view text) {
    std::string& out = textWriter(number, "writing").pending;
    out += '"';
    out.append(text);
    out += "\"\r\n";
}

void FileServices::openArchive(std::string_view name, int number, Access access) {
    claim(number, "opening", name);
    const auto path = resolve(name);
    const bool writing = access != Access::readOnly;
    // A writing mode creates a missing archive. O_NONBLOCK keeps a read-only open of a FIFO from
    // waiting for a writer.
    int fd = sys::open(path.c_str(), (writing ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NONBLOCK, 0666);
    const int error = fd < 0 ? errno : 0;
    const bool mayNotWrite = writing && (error == EACCES || error == EPERM || error == EROFS);
    // Only a refusal of permission leads to the second, read-only attempt; an error such as a
    // missing folder is reported as it is.
    if (mayNotWrite && access == Access::readWriteOrReadOnly) {
        fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // A missing file that could not be created is refused for that.
        if (fd < 0 && errno != ENOENT) fail(errno, "opening", path);
    }
    // Reports the error of the first open. If the second one found no file, the reason given is
    // thus that it could not be created.
    if (fd < 0) fail(error, "opening", path, mayNotWrite ? "for writing" : "");
    OpenFile open(Mode::archive, path);
    open.fd = fd;
    // With an open descriptor, a nonzero `error` means that the first attempt was refused and the
    // read-only one worked. For example, EACCES followed by success gives readOnly = true.
    open.readOnly = !writing || error != 0;
    files_.emplace(number, std::move(open));
}

namespace {
// Positions count from 1 and become offsets by taking off 1, so position 1 is offset 0. Anything
// lower would give a negative offset.
void checkPosition(std::int64_t position, const std::filesystem::path& path) {
    if (position < 1) {
        throw FatalError(fatal::kBadRecordNumber,
                         "position " + std::to_string(position) + " of " + path.filename().string());
    }
}
}  // namespace

void FileServices::readBytesAt(int number, std::int64_t position, std::span<std::uint8_t> bytes) {
    OpenFile& open = archive(number, "reading");
    checkPosition(position, open.path);
    std::size_t done = 0;
    const int error = sys::preadFully(open.fd, bytes.data(), bytes.size(), static_cast<off_t>(position - 1), done);
    if (error != 0) fail(error, "reading", open.path);
    // Bytes past the end read as zero instead of failing. Reading 4 bytes at position 9 of a
    // 10-byte archive starts at offset 8, gets 2 bytes and sets the other 2 to 0.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end(), std::uint8_t{0});
}

void FileServices::writeBytesAt(int number, std::int64_t position, std::span<const std::uint8_t> bytes) {
    OpenFile& open = archive(number, "writing");
    checkPosition(position, open.path);
    // Refused with the error a system call would give, so the message is "Permission denied" as
    // for any file that may not be written.
    if (open.readOnly) fail(EACCES, "writing", open.path);
    const int error = sys::pwriteFully(open.fd, bytes.data(), bytes.size(), static_cast<off_t>(position - 1));
    if (error != 0) fail(error, "writing", open.path);
    // Makes closeFile and the destructor flush the archive before they close it.
    open.dirty = true;
}

// A position past the end gives 0, the same as a stored zero byte; archiveLength tells the two
// apart.
std::uint8_t FileServices::readByteAt(int number, std::int64_t position) {
    std::uint8_t value = 0;
    readBytesAt(number, position, std::span<std::uint8_t>(&value, 1));
    return value;
}

void FileServices::writeByteAt(int number, std::int64_t position, std::uint8_t value) {
    writeBytesAt(number, position, std::span<const std::uint8_t>(&value, 1));
}

std::int64_t FileServices::archiveLength(int number) {
    OpenFile& open = archive(number, "reading");
    std::int64_t size = 0;
    if (const int error = sys::sizeOf(open.fd, size); error != 0) fail(error, "reading", open.path);
    return size;
}

bool FileServices::openArchiveIfPresent(std::string_view name, int number) {
    claim(number, "opening", name);
    const auto path = resolve(name);
    const int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // ENOENT also covers a missing folder. The number stays free then, because no entry has been
    // added.
    if (fd < 0 && errno == ENOENT) return false;
    if (fd < 0) fail(errno, "opening", path);
    OpenFile open(Mode::archive, path);
    open.fd = fd;
    open.readOnly = true;
    files_.emplace(number, std::move(open));
    return true;
}

// Shared by the waiting thread and the helper that blocks in flock; the shared_ptr keeps it alive
// until both are done. The mutex guards `done`, `abandoned`, `error` and `wake`. `fd` is set
// before the helper starts and is closed by exactly one side.
struct LockAttempt::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false;
    int error = 0;
    int fd = -1;  // a duplicate of the archive's descriptor: the same open file, so the same lock
    std::function<void()> wake;
};

LockAttempt::LockAttempt(std::shared_ptr<State> state, std::filesystem::path path, int holder)
    : state_(std::move(state)), path_(std::move(path)), holder_(holder) {}

// True once the helper's flock has returned, even if it failed; lockArchive reports such a failure
// afterwards.
bool LockAttempt::ready() const {
    const std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->done;
}

bool LockAttempt::waitFor(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> guard(state_->mutex);
    return state_->changed.wait_for(guard, time, [&] { return state_->done; });
}

void LockAttempt::wait() {
    std::unique_lock<std::mutex> guard(state_->mutex);
    state_->changed.wait(guard, [&] { return state_->done; });
}

// Before the end, `wake` is stored, replacing an earlier one, and the helper thread calls it once.
// After the end it runs right here, on the caller's thread.
void LockAttempt::onReady(std::function<void()> wake) {
    std::unique_lock<std::mutex> guard(state_->mutex);
    if (!state_->done) {
        state_->wake = std::move(wake);
        return;
    }
    // Unlocked first, so that `wake` may call ready() or another method that takes the mutex.
    guard.unlock();
    wake();
}

// Tries without blocking first, so a free lock needs no thread. If it is taken, a set lockWaiter_
// is kept informed while a helper thread waits; otherwise the call itself blocks.
void FileServices::lockArchive(int number, Lock lock) {
    OpenFile& open = archive(number, "locking");
    const int operation = lock == Lock::exclusive ? LOCK_EX : LOCK_SH;
    if (sys::flock(open.fd, operation | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) fail(errno, "locking", open.path);
#ifndef __EMSCRIPTEN__
    if (lockWaiter_ != nullptr) {
        auto state = std::make_shared<LockAttempt::State>();
        // An flock lock belongs to the open file that both descriptors share. The helper can
        // therefore take it through the duplicate, and the archive still holds it once the
        // duplicate is closed.
        state->fd = sys::duplicate(open.fd);
        if (state->fd < 0) fail(errno, "locking", open.path);
        // The thread is detached and may outlive this call, so it captures the shared state by
        // value and nothing of `open` or `this`.
        std::thread([state, operation] {
            const int result = sys::flockUnhooked(state->fd, operation);
            // errno belongs to each thread, so the helper has to save its own and hand it over
            // through the state.
            const int error = errno;
            std::function<void()> wake;
            {
                const std::lock_guard<std::mutex> guard(state->mutex);
                state->done = true;
                state->error = result == 0 ? 0 : error;
                if (state->abandoned) ::close(state->fd);
                // Moved out under the mutex but called after it is released, so the callback can
                // use the LockAttempt without a deadlock.
                wake = std::move(state->wake);
            }
            state->changed.notify_all();
            if (wake) wake();
        }).detach();
        LockAttempt attempt(state, open.path, sys::lockHolderOf(open.fd));
        try {
            // The waiter may return before the lock is there, and wait() then blocks for the rest.
            // To give up waiting, it throws.
            lockWaiter_->waitForLock(attempt);
            attempt.wait();
        } catch (...) {
            // Given up: the helper closes its descriptor once it has the lock,
            // which goes with the archive's own descriptor.
            const std::lock_guard<std::mutex> guard(state->mutex);
            // A callback the helper has not yet taken is dropped, since the waiter it was meant
            // for has given up.
            state->wake = nullptr;
            // If the helper has finished, it saw `abandoned` unset and left the descriptor open,
            // so it is closed here. Otherwise the flag hands that duty to the helper; the mutex
            // rules out both or neither doing it.
            if (state->done) {
                ::close(state->fd);
            } else {
                state->abandoned = true;
            }
            throw;
        }
        ::close(state->fd);
        // The helper sets `error` in the same locked section as `done`, which wait() has seen, so
        // it no longer changes and needs no lock here.
        if (state->error != 0) fail(state->error, "locking", open.path);
        return;
    }
#endif
    if (sys::flock(open.fd, operation) != 0) fail(errno, "locking", open.path);
}

// Asked of the open descriptor and not of the path, so it still describes the opened file if
// another has since taken its name.
FileServices::Identity FileServices::identityOf(int number) {
    OpenFile& open = archive(number, "reading");
    sys::FileIdentity identity;
    if (const int error = sys::identityOf(open.fd, identity); error != 0) fail(error, "reading", open.path);
    return {identity.device, identity.inode, identity.regular};
}

// The length is a count of bytes: 100 keeps positions 1 to 100. A greater length than before adds
// bytes that read as zero.
void FileServices::setFileLength(int number, std::int64_t length) {
    OpenFile& open = archive(number, "writing");
    if (open.readOnly) fail(EACCES, "writing", open.path);
    if (sys::ftruncate(open.fd, static_cast<off_t>(length)) != 0) fail(errno, "writing", open.path);
    open.dirty = true;
}

void FileServices::flushArchiveData(int number) {
    OpenFile& open = archive(number, "writing");
    if (sys::fdatasync(open.fd) != 0) fail(errno, "writing", open.path);
    // Cleared only after success, so after a failed flush an archive with unflushed writes is
    // flushed again when it is closed.
    open.dirty = false;
}

// Flushes the entries of the working directory itself, such as names newly created or renamed
// there, but not those of folders below it. An empty working directory stands for the current one.
void FileServices::flushFolder() {
    const std::filesystem::path folder = workingDirectory_.empty() ? "." : workingDirectory_;
    const int fd = sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno, "opening", folder);
    const int syncResult = sys::fsync(fd);
    const int syncError = errno;
    sys::close(fd);
    if (syncResult != 0) fail(syncError, "writing", folder);
}

}  // namespace vexo
