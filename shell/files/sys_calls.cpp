#include "shell/files/sys_calls.hpp"

#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexo::sys {
namespace {

FaultHook* gHook = nullptr;

// True when the hook makes this call fail (errno set).
bool injected(Call call) {
    if (gHook == nullptr) return false;
    const int error = gHook->errorFor(call);
    if (error == 0) return false;
    errno = error;
    return true;
}

}  // namespace

FaultHook* installFaultHook(FaultHook* hook) {
    FaultHook* previous = gHook;
    gHook = hook;
    return previous;
}

int open(const char* path, int flags, mode_t mode) { return injected(Call::open) ? -1 : ::open(path, flags, mode); }

int openat(int folder, const char* name, int flags, mode_t mode) {
    return injected(Call::openat) ? -1 : ::openat(folder, name, flags, mode);
}

int openUnnamed(int folder, int flags, mode_t mode) {
    if (injected(Call::openUnnamed)) return -1;
#ifdef __EMSCRIPTEN__
    // The browser's file system has no unnamed files (nor hard links to put one in place).
    (void)folder, (void)flags, (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#else
    return ::openat(folder, ".", flags | O_TMPFILE, mode);
#endif
}

ssize_t read(int fd, void* buffer, std::size_t size) { return injected(Call::read) ? -1 : ::read(fd, buffer, size); }

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
    return injected(Call::pread) ? -1 : ::pread(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* data, std::size_t size) {
    return injected(Call::write) ? -1 : ::write(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    return injected(Call::pwrite) ? -1 : ::pwrite(fd, data, size, offset);
}

int fsync(int fd) { return injected(Call::fsync) ? -1 : ::fsync(fd); }

int fdatasync(int fd) { return injected(Call::fdatasync) ? -1 : ::fdatasync(fd); }

int fchmod(int fd, mode_t mode) { return injected(Call::fchmod) ? -1 : ::fchmod(fd, mode); }

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return injected(Call::linkat) ? -1 : ::linkat(fromFolder, from, toFolder, to, flags);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    if (injected(Call::renameat)) return -1;
#ifdef __EMSCRIPTEN__
    // The browser's file system lives in this one single-threaded process, so
    // nothing can create the name between the look and the rename.
    struct stat existing {};
    if ((flags & RENAME_NOREPLACE) != 0 && ::fstatat(toFolder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFolder, from, toFolder, to);
#else
    return ::renameat2(fromFolder, from, toFolder, to, flags);
#endif
}

int unlinkat(int folder, const char* name, int flags) {
    return injected(Call::unlinkat) ? -1 : ::unlinkat(folder, name, flags);
}

int ftruncate(int fd, off_t length) { return injected(Call::ftruncate) ? -1 : ::ftruncate(fd, length); }

int flock(int fd, int operation) {
    if (injected(Call::flock)) return -1;
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

int close(int fd) {
    const bool fails = injected(Call::close);
    const int error = errno;
    const int result = ::close(fd);
    if (fails) {
        errno = error;
        return -1;
    }
    return result;
}

void ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    ssize_t got = 0;
    do {
        got = sys::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

int writeFully(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = sys::write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int pwriteFully(int fd, const void* data, std::size_t size, off_t offset) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = sys::pwrite(fd, at, size, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        at += written;
        offset += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int preadFully(int fd, void* buffer, std::size_t size, off_t offset, std::size_t& done) {
    char* at = static_cast<char*>(buffer);
    done = 0;
    while (done < size) {
        const ssize_t got = sys::pread(fd, at + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

}  // namespace vexo::sys
