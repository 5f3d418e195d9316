/*
 * Makes the file layer's system calls on POSIX systems, Linux and the browser build. A wrapper
 * that can be made to fail asks injected() first, and when that says yes it returns -1 with the
 * errno already set, without touching the system; close is different and still releases the
 * descriptor. The status queries at the end go through one small Status record, filled by statx on
 * Linux and by the stat family elsewhere, from which identityOf, kindOf and sizeOf each copy their
 * part. Those queries return an errno value instead of setting -1, and leave the caller's outputs
 * unchanged on failure.
 */
#include "shell/files/sys_calls.hpp"

#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/files/sys_calls_detail.hpp"

namespace vexo::sys {

using detail::injected;

int open(const char* path, int flags, mode_t mode) { return injected(Call::open) ? -1 : ::open(path, flags, mode); }

int openat(int folder, const char* name, int flags, mode_t mode) {
    return injected(Call::openat) ? -1 : ::openat(folder, name, flags, mode);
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

int fsync(int fd) {
    if (injected(Call::fsync)) return -1;
#ifdef __EMSCRIPTEN__
    // The page's files are stored in the browser's storage by the page, one
    // tab at a time, at the editor's next wait (platforms/browser): a flush
    // flushes what the file system holds, as fdatasync does there. The
    // library's fsync would store the whole folder itself, pausing the
    // program in the middle of a write.
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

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
    // The link itself is looked at, not its target, so a dangling symbolic link at the new name
    // also counts as existing and is not replaced.
    if ((flags & RENAME_NOREPLACE) != 0 && ::fstatat(toFolder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFolder, from, toFolder, to);
#else
    // With flags 0 this is a plain rename that replaces the target; RENAME_NOREPLACE makes the
    // kernel check and rename in one step, failing with EEXIST.
    return ::renameat2(fromFolder, from, toFolder, to, flags);
#endif
}

int unlinkat(int folder, const char* name, int flags) {
    return injected(Call::unlinkat) ? -1 : ::unlinkat(folder, name, flags);
}

int ftruncate(int fd, off_t length) { return injected(Call::ftruncate) ? -1 : ::ftruncate(fd, length); }

int flock(int fd, int operation) { return injected(Call::flock) ? -1 : flockUnhooked(fd, operation); }

int flockUnhooked(int fd, int operation) {
    int result = 0;
    // Only EINTR repeats the call. With LOCK_NB a lock held elsewhere fails with EWOULDBLOCK,
    // which ends the loop at once.
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

int close(int fd) {
    const bool fails = injected(Call::close);
    // The real close below may overwrite errno, so the injected value is kept here and put back
    // afterwards.
    const int error = errno;
    // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could
    // hit one that another thread has just been given.
    const int result = ::close(fd);
    if (fails) {
        errno = error;
        return -1;
    }
    return result;
}

void ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

// Signal 0 delivers nothing and only checks that the process exists. A process of another user
// gives EPERM, not ESRCH, and so counts as still running.
bool hasEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A POSIX rename changes only what the name refers to; descriptors already open keep the old file.
bool openFilesCanBeReplaced() { return true; }

namespace {

// The kind, identity and length of a file, its times not asked for.
struct Status {
    mode_t mode = 0;
    FileIdentity identity;
    std::int64_t size = 0;
};

// What Linux has beyond POSIX: statx, which reads a file's status without
// its times, and sync_file_range, which starts a flush without waiting.
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
void startWriting(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
int statusAt(int folder, const char* path, int flags, Status& status) {
    struct statx info {};
    if (::statx(folder, path, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE, &info) != 0) return errno;
    status.mode = info.stx_mode;
    // makedev joins the two halves into the same form as st_dev, so device numbers compare equal
    // however they were obtained.
    status.identity = {static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)), info.stx_ino,
                       S_ISREG(info.stx_mode)};
    status.size = static_cast<std::int64_t>(info.stx_size);
    return 0;
}
// An empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
int statusOf(int fd, Status& status) { return statusAt(fd, "", AT_EMPTY_PATH, status); }
int statusOf(const char* path, bool followLinks, Status& status) {
    return statusAt(AT_FDCWD, path, followLinks ? 0 : AT_SYMLINK_NOFOLLOW, status);
}
#else
void startWriting(int) {}
void fill(const struct stat& info, Status& status) {
    status.mode = info.st_mode;
    status.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                       S_ISREG(info.st_mode)};
    status.size = static_cast<std::int64_t>(info.st_size);
}
int statusOf(int fd, Status& status) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    fill(info, status);
    return 0;
}
int statusOf(const char* path, bool followLinks, Status& status) {
    struct stat info {};
    if ((followLinks ? ::stat(path, &info) : ::lstat(path, &info)) != 0) return errno;
    fill(info, status);
    return 0;
}
#endif

FileKind kindFrom(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::device;
    if (S_ISSOCK(mode)) return FileKind::socket;
    // Reached only when the status was taken without following links; otherwise the mode is that
    // of the link's target.
    if (S_ISLNK(mode)) return FileKind::link;
    return FileKind::other;
}

}  // namespace

void startFlush(int fd) { startWriting(fd); }

int identityOf(const std::filesystem::path& path, FileIdentity& identity) {
    Status status;
    if (const int error = statusOf(path.c_str(), true, status); error != 0) return error;
    identity = status.identity;
    return 0;
}

int identityOf(int fd, FileIdentity& identity) {
    Status status;
    if (const int error = statusOf(fd, status); error != 0) return error;
    identity = status.identity;
    return 0;
}

int kindOf(const std::filesystem::path& path, bool followLinks, FileKind& kind, FileIdentity* identity) {
    Status status;
    if (const int error = statusOf(path.c_str(), followLinks, status); error != 0) return error;
    kind = kindFrom(status.mode);
    if (identity != nullptr) *identity = status.identity;
    return 0;
}

int sizeOf(int fd, std::int64_t& size) {
    Status status;
    if (const int error = statusOf(fd, status); error != 0) return error;
    size = status.size;
    return 0;
}

// The copy shares the open file description, so a flock taken through either descriptor lasts
// until both are closed or one of them unlocks it.
int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// /proc/locks has a line "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE 0 EOF" a lock.
int lockHolderOf(int fd) {
#ifdef __EMSCRIPTEN__
    (void)fd;
    return 0;
#else
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    char line[256];
    int holder = 0;
    // Stops at the first match, so of several processes sharing a lock only one is reported.
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        int pid = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long inode = 0;
        if (std::strstr(line, "->") != nullptr) continue;  // a waiter, not a holder
        // Starred fields are skipped and not counted, hence 5. Device numbers are hexadecimal and
        // the inode decimal: "3: FLOCK ADVISORY WRITE 812 08:10:1311 0 EOF" gives pid 812, major
        // 8, minor 16, inode 1311. The width 15 leaves room in kind for the terminator.
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major, &minor, &inode) != 5) continue;
        if (std::strcmp(kind, "FLOCK") != 0 || inode != static_cast<unsigned long long>(info.st_ino)) continue;
        // The same inode number can occur on another device, so both must match. Locks of this
        // process are passed over, since the answer is meant to name another one.
        if (makedev(major, minor) != info.st_dev || pid == ::getpid()) continue;
        holder = pid;
    }
    std::fclose(locks);
    return holder;
#endif
}

}  // namespace vexo::sys
