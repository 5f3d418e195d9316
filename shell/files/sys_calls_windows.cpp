// The file layer's calls on Windows (sys_calls.cpp is the POSIX one).
//
// Descriptors are the C library's, opened over handles of CreateFileW that
// share reading, writing and deleting: Windows refuses to rename or delete a
// file while any handle to it does not share deleting (a replacement renames
// its new file while it is open, a file read may have to go). Every
// descriptor is binary.
// Names are UTF-8 (the programs run with the UTF-8 code page) or wide.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "shell/files/sys_calls.hpp"
#include "shell/files/sys_calls_detail.hpp"

namespace vexo::sys {
namespace {

// The errno of a Windows error, as far as the file layer tells them apart.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:  // a folder's name that is not one
            return ENOTDIR;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
            return EACCES;
        case ERROR_LOCK_VIOLATION:
            return EWOULDBLOCK;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOTSUP;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

int failWith(DWORD error) {
    errno = errnoOf(error);
    return -1;
}

std::wstring wide(const char* utf8) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, result.data(), length);
    result.pop_back();
    return result;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int openWide(const wchar_t* path, int flags) {
    if (path[0] == L'\0') return failWith(ERROR_FILE_NOT_FOUND);
    DWORD access = 0;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
        case O_WRONLY:
            access = GENERIC_WRITE;
            break;
        case O_RDWR:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            access = GENERIC_READ;
            break;
    }
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        disposition = CREATE_NEW;
    } else if ((flags & O_CREAT) != 0) {
        disposition = (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
    } else if ((flags & O_TRUNC) != 0) {
        disposition = TRUNCATE_EXISTING;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if ((flags & O_DIRECTORY) != 0) {
        // A folder opens only with backup semantics, and is flushed only if written.
        access = GENERIC_READ | GENERIC_WRITE;
        attributes = FILE_FLAG_BACKUP_SEMANTICS;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, (flags & O_CLOEXEC) == 0 ? TRUE : FALSE};
    HANDLE handle = ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                  disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failWith(::GetLastError());
    if ((flags & O_DIRECTORY) != 0) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(handle, &info) == 0 ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ::CloseHandle(handle);
            errno = ENOTDIR;
            return -1;
        }
    }
    const int crtFlags = _O_BINARY | (flags & (O_RDONLY | O_WRONLY | O_RDWR));
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// Only names relative to the working directory or absolute: there are no
// descriptors of folders to resolve names against on Windows.
bool checkFolder(int folder) {
    if (folder == AT_FDCWD) return true;
    errno = EBADF;
    return false;
}

// The archive's lock is one byte this far into the file, never written or
// read: Windows' byte-range locks are mandatory, and a lock over the records
// would refuse their reads and writes to every other process.
constexpr DWORD kLockOffsetHigh = 0x40000000;  // byte 2^62
constexpr DWORD kLockOffsetLow = 0;

bool unlockByte(HANDLE handle) {
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    return ::UnlockFileEx(handle, 0, 1, 0, &at) != 0;
}

OVERLAPPED positioned(off_t offset) {
    OVERLAPPED at{};
    const auto bits = static_cast<std::uint64_t>(offset);
    at.Offset = static_cast<DWORD>(bits & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(bits >> 32);
    return at;
}

DWORD chunk(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)); }

}  // namespace

int open(const char* path, int flags, mode_t) {
    if (detail::injected(Call::open)) return -1;
    return openWide(wide(path).c_str(), flags);
}

int open(const wchar_t* path, int flags, mode_t) {
    if (detail::injected(Call::open)) return -1;
    return openWide(path, flags);
}

int access(const wchar_t* path, int mode) { return ::_waccess(path, mode); }

int openat(int folder, const char* name, int flags, mode_t) {
    if (detail::injected(Call::openat)) return -1;
    if (!checkFolder(folder)) return -1;
    return openWide(wide(name).c_str(), flags);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
    if (detail::injected(Call::read)) return -1;
    DWORD got = 0;
    if (::ReadFile(handleOf(fd), buffer, chunk(size), &got, nullptr) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        return failWith(error);
    }
    return static_cast<ssize_t>(got);
}

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
    if (detail::injected(Call::pread)) return -1;
    OVERLAPPED at = positioned(offset);
    DWORD got = 0;
    if (::ReadFile(handleOf(fd), buffer, chunk(size), &got, &at) == 0) {
        const DWORD error = ::GetLastError();
        return error == ERROR_HANDLE_EOF ? 0 : failWith(error);
    }
    return static_cast<ssize_t>(got);
}

ssize_t write(int fd, const void* data, std::size_t size) {
    if (detail::injected(Call::write)) return -1;
    DWORD written = 0;
    if (::WriteFile(handleOf(fd), data, chunk(size), &written, nullptr) == 0) return failWith(::GetLastError());
    return static_cast<ssize_t>(written);
}

ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    if (detail::injected(Call::pwrite)) return -1;
    OVERLAPPED at = positioned(offset);
    DWORD written = 0;
    if (::WriteFile(handleOf(fd), data, chunk(size), &written, &at) == 0) return failWith(::GetLastError());
    return static_cast<ssize_t>(written);
}

int fsync(int fd) {
    if (detail::injected(Call::fsync)) return -1;
    return ::FlushFileBuffers(handleOf(fd)) != 0 ? 0 : failWith(::GetLastError());
}

// Windows flushes a file's data and its metadata together.
int fdatasync(int fd) {
    if (detail::injected(Call::fdatasync)) return -1;
    return ::FlushFileBuffers(handleOf(fd)) != 0 ? 0 : failWith(::GetLastError());
}

// Windows keeps no mode bits beyond read-only, which a new file does not get.
int fchmod(int, mode_t) { return detail::injected(Call::fchmod) ? -1 : 0; }

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int) {
    if (detail::injected(Call::linkat)) return -1;
    if (!checkFolder(fromFolder) || !checkFolder(toFolder)) return -1;
    return ::CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr) != 0 ? 0 : failWith(::GetLastError());
}

// A rename that replaces is one step on the file system, and returns only
// once it is on disk (write-through), so the folder needs no flush of its own.
int renameat(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    if (detail::injected(Call::renameat)) return -1;
    if (!checkFolder(fromFolder) || !checkFolder(toFolder)) return -1;
    DWORD how = MOVEFILE_WRITE_THROUGH;
    if ((flags & RENAME_NOREPLACE) == 0) how |= MOVEFILE_REPLACE_EXISTING;
    return ::MoveFileExW(wide(from).c_str(), wide(to).c_str(), how) != 0 ? 0 : failWith(::GetLastError());
}

int unlinkat(int folder, const char* name, int) {
    if (detail::injected(Call::unlinkat)) return -1;
    if (!checkFolder(folder)) return -1;
    return ::DeleteFileW(wide(name).c_str()) != 0 ? 0 : failWith(::GetLastError());
}

int ftruncate(int fd, off_t length) {
    if (detail::injected(Call::ftruncate)) return -1;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return ::SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &end, sizeof end) != 0
               ? 0
               : failWith(::GetLastError());
}

// flock(2) over one byte far past the end. A lock taken again first lets go
// of the one held, as flock(2) converts a lock (not atomically either); a
// blocking lock sleeps in the system until it is granted.
int flock(int fd, int operation) { return detail::injected(Call::flock) ? -1 : flockUnhooked(fd, operation); }

int flockUnhooked(int fd, int operation) {
    const HANDLE handle = handleOf(fd);
    const bool released = unlockByte(handle);
    if ((operation & LOCK_UN) != 0) return released ? 0 : failWith(::GetLastError());
    DWORD how = (operation & LOCK_EX) != 0 ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if ((operation & LOCK_NB) != 0) how |= LOCKFILE_FAIL_IMMEDIATELY;
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    return ::LockFileEx(handle, how, 0, 1, 0, &at) != 0 ? 0 : failWith(::GetLastError());
}

int close(int fd) {
    const bool fails = detail::injected(Call::close);
    const int error = errno;
    const int result = ::_close(fd);
    if (fails) {
        errno = error;
        return -1;
    }
    return result;
}

// Windows has no file-size signal: a write past a limit fails by itself.
void ignoreFileSizeSignal() {}

// Ended: no process has the id (OpenProcess refuses it), or the one that has
// it has exited and is only held open.
bool hasEnded(pid_t pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    const bool ended = ::GetExitCodeProcess(process, &status) != 0 && status != STILL_ACTIVE;
    ::CloseHandle(process);
    return ended;
}

// Nothing to start: the flush writes the file.
void startFlush(int) {}

// A file open anywhere, even by a handle that shares deleting, is refused as
// the target of a rename (access denied).
bool openFilesCanBeReplaced() { return false; }

namespace {

// The volume's serial number and the file's index: the device and inode of
// Windows' own stat are 0 for every file.
int identityOfHandle(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) return errnoOf(::GetLastError());
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.regular =
        ::GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return 0;
}

}  // namespace

int identityOf(const std::filesystem::path& path, FileIdentity& identity) {
    // No access asked: only the file's attributes are read (a folder too).
    HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return errnoOf(::GetLastError());
    const int error = identityOfHandle(handle, identity);
    ::CloseHandle(handle);
    return error;
}

int identityOf(int fd, FileIdentity& identity) { return identityOfHandle(handleOf(fd), identity); }

int kindOf(const std::filesystem::path& path, bool followLinks, FileKind& kind, FileIdentity* identity) {
    std::error_code error;
    const auto status =
        followLinks ? std::filesystem::status(path, error) : std::filesystem::symlink_status(path, error);
    if (!std::filesystem::exists(status)) return error == std::errc::too_many_symbolic_link_levels ? ELOOP : ENOENT;
    using std::filesystem::file_type;
    switch (status.type()) {
        case file_type::regular:
            kind = FileKind::regular;
            break;
        case file_type::directory:
            kind = FileKind::directory;
            break;
        case file_type::fifo:
            kind = FileKind::fifo;
            break;
        case file_type::character:
        case file_type::block:
            kind = FileKind::device;
            break;
        case file_type::socket:
            kind = FileKind::socket;
            break;
        case file_type::symlink:
            kind = FileKind::link;
            break;
        default:
            kind = FileKind::other;
    }
    return identity != nullptr ? identityOf(path, *identity) : 0;
}

int sizeOf(int fd, std::int64_t& size) {
    LARGE_INTEGER length{};
    if (::GetFileSizeEx(handleOf(fd), &length) == 0) return errnoOf(::GetLastError());
    size = static_cast<std::int64_t>(length.QuadPart);
    return 0;
}

// A second handle of the same open file, which shares its locks.
int duplicate(int fd) {
    HANDLE copy = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (::DuplicateHandle(process, handleOf(fd), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        return failWith(::GetLastError());
    }
    const int result = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
    if (result < 0) {
        ::CloseHandle(copy);
        errno = EMFILE;
    }
    return result;
}

// Windows tells no one which process holds a byte-range lock.
int lockHolderOf(int) { return 0; }

}  // namespace vexo::sys
