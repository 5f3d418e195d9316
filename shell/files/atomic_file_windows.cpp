// AtomicFile on Windows (atomic_file.cpp is the POSIX one).
//
// Windows has no unnamed files: the new contents go into the hidden name
// ".NAME.PID.XXXXXX" beside the target from the start, and one rename puts
// it in place (MoveFileExW, replacing or, with Publish::createNew, not;
// write-through, so the rename is on disk when it returns and the folder
// needs no flush of its own). The hidden name is removed on every reported
// failure; a crash or kill while writing leaves it, for the next writer of
// that file to remove once its process has ended, as on POSIX systems.
// Windows does not replace a file that is open anywhere (access denied, even
// when every handle shares deleting): the failure is reported, the old file
// stays whole and the hidden name goes. So with Flush::later the new file is
// closed before it is put in place (the next write of the same name must be
// able to replace it), and opened again by its name to be flushed.
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "shell/files/atomic_file.hpp"
#include "shell/files/atomic_file_names.hpp"
#include "shell/files/sys_calls.hpp"

namespace vexo {
namespace {

using Step = FileWriteError::Step;

constexpr int kTemporaryNameAttempts = 100;

[[noreturn]] void fail(Step step, int error = errno) { throw FileWriteError(step, error); }

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path fromUtf8(const std::string& text) { return std::u8string(text.begin(), text.end()); }

// True unless a process of this id runs: its hidden names are left over.
bool hasEnded(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    const bool ended = ::GetExitCodeProcess(process, &status) != 0 && status != STILL_ACTIVE;
    ::CloseHandle(process);
    return ended;
}

}  // namespace

void AtomicFile::Descriptor::reset(int fd) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = fd;
}

int AtomicFile::Descriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 ? 0 : sys::close(fd);
}

// On Windows the name is a full path and the folder AT_FDCWD.
void AtomicFile::OwnedName::remove() {
    if (!name_.empty()) sys::unlinkat(folder_, name_.c_str());
    name_.clear();
}

AtomicFile::AtomicFile(const std::filesystem::path& target, Publish publish, Flush flush)
    : publish_(publish), flush_(flush) {
    std::error_code error;
    destination_ = target;
    if (publish == Publish::replace) {
        // A link is followed to the file it ends at, which is replaced.
        const auto kind = std::filesystem::status(target, error);
        if (error && error != std::errc::no_such_file_or_directory) fail(Step::create, error.value());
        if (std::filesystem::exists(kind) && !std::filesystem::is_regular_file(kind)) {
            openWriteThrough(target);
            return;
        }
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) {
            destination_ = std::filesystem::weakly_canonical(target, error);
            if (error) fail(Step::create, error.value());
        }
    }
    openInFolder();
}

AtomicFile::~AtomicFile() = default;

void AtomicFile::openWriteThrough(const std::filesystem::path& target) {
    writeThrough_ = true;
    file_.reset(sys::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (file_.get() < 0) fail(Step::open);
    // Only a file on a disk can be flushed; a device has no disk behind it.
    flushWrittenThrough_ = ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(file_.get()))) == FILE_TYPE_DISK;
}

void AtomicFile::openInFolder() {
    name_ = utf8(destination_.filename());
    removeStaleTemporaries();
    createNamedTemporary();
    std::error_code error;
    targetExisted_ = publish_ == Publish::replace && std::filesystem::exists(destination_, error);
}

// Removes what killed writers of this file left, once per file and process;
// only housekeeping, as on POSIX systems (see atomic_file.cpp).
void AtomicFile::removeStaleTemporaries() {
    static std::set<std::filesystem::path> lookedAt;
    std::error_code error;
    const std::filesystem::path folder = destination_.has_parent_path() ? destination_.parent_path() : ".";
    if (!lookedAt.insert(std::filesystem::absolute(destination_, error)).second) return;
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const pid_t writer = atomic_names::writerOf(utf8(entries->path().filename()), name_);
        if (writer > 0 && hasEnded(static_cast<DWORD>(writer))) stale.push_back(entries->path());
    }
    for (const auto& path : stale) sys::unlinkat(AT_FDCWD, utf8(path).c_str());
}

void AtomicFile::createNamedTemporary() {
    const std::filesystem::path folder = destination_.parent_path();
    for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::string name = utf8(folder / fromUtf8(atomic_names::temporaryNameFor(name_, attempt)));
        const int fd = sys::openat(AT_FDCWD, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file_.reset(fd);
            temporaryName_.set(AT_FDCWD, name);
            return;
        }
        if (errno != EEXIST) fail(Step::create);
    }
    fail(Step::create, EEXIST);
}

void AtomicFile::commit() {
    if (writeThrough_) {
        if (flushWrittenThrough_ && sys::fsync(file_.get()) != 0) fail(Step::flush);
        if (file_.close() != 0) fail(Step::write);
        return;
    }
    if (flush_ == Flush::later) {
        // Closed first: a file still open here could not be replaced by the
        // next write of the same name until it was flushed.
        if (file_.close() != 0) fail(Step::write);
        putInPlace();
        flushPending_ = true;
        return;
    }
    if (sys::fsync(file_.get()) != 0) fail(Step::flush);
    putInPlace();
    closeAndFlushFolder();
}

// Nothing to start: the flush of commit() writes the file.
void AtomicFile::startFlush() {}

// The rename is written through, so there is no folder to flush later: the
// same as commit().
void AtomicFile::commit(FolderFlushes&) { commit(); }

// The file of that name now: this one, or a newer one put in place since,
// which needs flushing as much.
void AtomicFile::flush() {
    if (!flushPending_) return;
    flushPending_ = false;
    file_.reset(sys::open(destination_.c_str(), O_WRONLY | O_CLOEXEC));
    if (file_.get() < 0) fail(Step::flush);
    if (sys::fsync(file_.get()) != 0) fail(Step::flush);
    closeAndFlushFolder();
}

// The rename was written through: only the close is left to report.
void AtomicFile::closeAndFlushFolder() {
    if (file_.close() != 0) fail(Step::flush);
}

void AtomicFile::putInPlace() { publishTemporary(); }

void AtomicFile::publishTemporary() {
    const unsigned how = publish_ == Publish::createNew ? RENAME_NOREPLACE : 0;
    if (sys::renameat(AT_FDCWD, temporaryName_.name().c_str(), AT_FDCWD, utf8(destination_).c_str(), how) != 0) {
        fail(Step::publish);
    }
    temporaryName_.release();
}

}  // namespace vexo
