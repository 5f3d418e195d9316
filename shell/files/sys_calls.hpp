#pragma once

#ifdef _WIN32
#include "shell/files/sys_calls_windows.hpp"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>

#if defined(__EMSCRIPTEN__) && !defined(RENAME_NOREPLACE)
// The browser's C library has no renameat2; sys::renameat does the no-replace
// rename itself there (see sys_calls.cpp).
#define RENAME_NOREPLACE 1
#endif

// Thin wrappers over the system calls of the file layer. Every file-layer
// call that opens, reads, writes, flushes, truncates, locks, links, renames,
// removes or closes goes through here (sys::Folder of sys_folder.hpp too) so
// that tests can make any one of them fail; queries that change nothing
// (stat, lstat, readlink, access, reading a folder's entries and closing that
// listing, whether a process has ended) are made directly.
//
// Each wrapper behaves as the call of the same name: -1 (or a short count)
// with errno set on failure. The full-transfer helpers loop over short
// transfers and EINTR and return 0 or the errno of the failing call.
//
// Fault injection (tests only): while a FaultHook is installed, every wrapper
// first asks it; a nonzero answer makes the call fail with that errno without
// being made. close() is the exception: the descriptor is always released, and
// the injected error is then reported, as the system does after a failed
// close. The installed hook is the file layer's one piece of global state
// (docs/ARCHITECTURE.md lists every global); production code never installs
// one, so the cost there is one pointer test per call.
namespace vexo::sys {

enum class Call {
    open,
    openat,
    openUnnamed,
    read,
    pread,
    write,
    pwrite,
    fsync,
    fdatasync,
    fchmod,
    linkat,
    renameat,
    unlinkat,
    ftruncate,
    flock,
    close
};

class FaultHook {
public:
    virtual ~FaultHook() = default;
    // 0 lets the call run; anything else is the errno it fails with.
    virtual int errorFor(Call call) = 0;
};

// Installs `hook` (nullptr: none) and returns the one it replaces. The
// tests' hooks are in tests/support/fault_hooks.hpp.
FaultHook* installFaultHook(FaultHook* hook);

int open(const char* path, int flags, mode_t mode = 0);
int openat(int folder, const char* name, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t write(int fd, const void* data, std::size_t size);
ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset);
int fsync(int fd);
int fdatasync(int fd);
int fchmod(int fd, mode_t mode);
int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int renameat(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags = 0);
int unlinkat(int folder, const char* name, int flags = 0);
int ftruncate(int fd, off_t length);
// flock(2); a blocking lock is retried while interrupted by a signal.
int flock(int fd, int operation);
int close(int fd);

// What an open file is, to tell two names of one file apart: its device and
// inode (on Windows, whose own stat gives 0 for both, the volume's serial
// number and the file's index), and whether it is a regular file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;
    bool operator==(const FileIdentity&) const = default;
};
// 0, or the errno; the first follows links.
int identityOf(const std::filesystem::path& path, FileIdentity& identity);
int identityOf(int fd, FileIdentity& identity);
// What a name is: 0 and its kind (and identity, when asked), or the errno
// (ENOENT: nothing there; ELOOP: a loop of links).
enum class FileKind { regular, directory, fifo, device, socket, link, other };
int kindOf(const std::filesystem::path& path, bool followLinks, FileKind& kind, FileIdentity* identity = nullptr);
// The length of an open file: 0, or the errno.
int sizeOf(int fd, std::int64_t& size);
// None of identityOf, kindOf and sizeOf asks for the file's times: on Linux a
// file whose times were read gets a finer time at its next change, which
// makes that change's flush write the inode as well as the data.
// A second descriptor of the same open file, so of the same lock; not
// inherited by child processes.
int duplicate(int fd);
// flock(2) for a helper thread: the fault hook is not asked (it belongs to
// the thread that installed it). A blocking lock sleeps until it is granted.
int flockUnhooked(int fd, int operation);
// The process that holds a lock on the open file `fd` where the system tells
// (on Linux, /proc/locks); 0: unknown.
int lockHolderOf(int fd);

// Whether the process of this id has ended (so none of its files is being
// written); false while it runs, or when that cannot be told.
bool hasEnded(pid_t pid);
// Starts writing a file's data to disk without waiting, where the system has
// such a call (Linux); only a hint, which fails silently.
void startFlush(int fd);
// Whether a file open here can be replaced by a rename over its name: not on
// Windows, where a file open anywhere is refused as a rename's target.
bool openFilesCanBeReplaced();

// A file-size limit then makes a write fail with EFBIG instead of killing
// the process with SIGXFSZ, so the failure can be reported.
void ignoreFileSizeSignal();

// One read, repeated while interrupted by a signal.
ssize_t readSome(int fd, void* buffer, std::size_t size);
// All `size` bytes; a write that makes no progress counts as ENOSPC.
int writeFully(int fd, const void* data, std::size_t size);
int pwriteFully(int fd, const void* data, std::size_t size, off_t offset);
// Up to `size` bytes from `offset`, fewer only at the end of the file;
// `done` is set to the count read.
int preadFully(int fd, void* buffer, std::size_t size, off_t offset, std::size_t& done);

}  // namespace vexo::sys
