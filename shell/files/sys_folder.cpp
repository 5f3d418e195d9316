// The folder of AtomicFile on POSIX systems (sys_folder_windows.cpp is the
// Windows one): an open descriptor, names relative to it.
#include "shell/files/sys_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "shell/files/sys_calls.hpp"
#include "shell/files/sys_calls_detail.hpp"

namespace vexo::sys {

Folder::~Folder() {
    if (fd_ >= 0) sys::close(fd_);
}

int Folder::open(const std::filesystem::path& path) {
    path_ = path;
    fd_ = sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ < 0 ? -1 : 0;
}

int Folder::openat(const std::string& name, int flags, mode_t mode) const {
    return sys::openat(fd_, name.c_str(), flags, mode);
}

int Folder::linkat(const std::string& from, const std::string& to) const {
    return sys::linkat(fd_, from.c_str(), fd_, to.c_str(), 0);
}

int Folder::renameat(const std::string& from, const std::string& to, unsigned flags) const {
    return sys::renameat(fd_, from.c_str(), fd_, to.c_str(), flags);
}

int Folder::unlinkat(const std::string& name) const { return sys::unlinkat(fd_, name.c_str()); }

int Folder::exchange(const std::string& first, const std::string& second) const {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    return sys::renameat(fd_, first.c_str(), fd_, second.c_str(), RENAME_EXCHANGE);
#else
    (void)first, (void)second;
    errno = ENOSYS;
    return -1;
#endif
}

int Folder::openUnnamed(int flags, mode_t mode) const {
    // An unnamed file is linked in through /proc, which needs no privileges.
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (detail::injected(Call::openUnnamed)) return -1;
#ifdef __EMSCRIPTEN__
    // The browser's file system has no unnamed files (nor hard links to put one in place).
    (void)flags, (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#else
    return ::openat(fd_, ".", flags | O_TMPFILE, mode);
#endif
}

int Folder::linkUnnamed(int fd, const std::string& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return sys::linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW);
}

int Folder::modeOf(const std::string& name, bool followLinks, mode_t& mode) const {
    struct stat info {};
    if (::fstatat(fd_, name.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return -1;
    mode = info.st_mode;
    return 0;
}

void Folder::forEachName(const std::function<void(std::string_view)>& visit) const {
    // A copy of the descriptor, so that listing the folder opens nothing anew.
    const int listed = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        sys::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) visit(entry->d_name);
    ::closedir(listing);
}

// The device and inode, and the path it was opened by.
std::optional<std::string> Folder::key() const {
    FileIdentity identity;
    if (identityOf(fd_, identity) != 0) return std::nullopt;
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode) + ":" + path_.string();
}

int Folder::flush() const { return sys::fsync(fd_); }

int Folder::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace vexo::sys
