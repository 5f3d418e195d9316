#include "shell/files/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "shell/files/atomic_file_names.hpp"
#include "shell/files/sys_calls.hpp"

namespace vexo {
namespace {

using Step = FileWriteError::Step;
using atomic_names::temporaryNameFor;
using atomic_names::writerOf;

constexpr int kLinkHopLimit = 40;  // as the kernel's own limit for a path
constexpr int kTemporaryNameAttempts = 100;

[[noreturn]] void fail(Step step, int error = errno) { throw FileWriteError(step, error); }

// Where the bytes for `target` go: `path` is the file to replace (or create),
// unless `writeThrough`, when `path` is opened and written as it is.
struct Destination {
    std::filesystem::path path;
    bool writeThrough;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Destination resolve(const std::filesystem::path& target) {
    struct stat followed {};
    const bool exists = ::stat(target.c_str(), &followed) == 0;
    if (!exists && errno != ENOENT) fail(Step::create);
    if (exists && !S_ISREG(followed.st_mode)) return {target, true};
    std::filesystem::path path = target;
    for (int hop = 0; hop <= kLinkHopLimit; ++hop) {
        struct stat own {};
        if (::lstat(path.c_str(), &own) != 0) {
            if (errno == ENOENT) return {path, false};  // a new file, perhaps at the end of a dangling link
            fail(Step::create);
        }
        if (!S_ISLNK(own.st_mode)) {
            // A chain that ends elsewhere than the file the system reaches (a
            // link to a process's open file names no path of its own) can only
            // be written through.
            const bool found = S_ISREG(own.st_mode) && (!exists || sameFile(own, followed));
            return found ? Destination{path, false} : Destination{target, true};
        }
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) fail(Step::create, error.value());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    fail(Step::create, ELOOP);
}

// A new file's mode before the umask (and any default ACL of its folder).
constexpr mode_t kNewFileMode = 0666;

// Unnamed files can be linked in through /proc without privileges.
bool canLinkUnnamedFiles() { return ::access("/proc/self/fd", X_OK) == 0; }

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

AtomicFile::AtomicFile(const std::filesystem::path& target, Publish publish, Flush flush)
    : publish_(publish), flush_(flush) {
    const Destination destination = publish == Publish::replace ? resolve(target) : Destination{target, false};
    destination_ = destination.path;
    if (destination.writeThrough) {
        openWriteThrough(destination.path);
    } else {
        openInFolder();
    }
}

AtomicFile::~AtomicFile() = default;

void AtomicFile::OwnedName::remove() {
    if (!name_.empty()) sys::unlinkat(folder_, name_.c_str());
    name_.clear();
}

void AtomicFile::openWriteThrough(const std::filesystem::path& target) {
    writeThrough_ = true;
    file_.reset(sys::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (file_.get() < 0) fail(Step::open);
    struct stat info {};
    // Only a regular file can be flushed; a pipe or terminal has no disk behind it.
    flushWrittenThrough_ = ::fstat(file_.get(), &info) == 0 && S_ISREG(info.st_mode);
}

void AtomicFile::openInFolder() {
    name_ = destination_.filename().string();
    const std::filesystem::path folder = destination_.has_parent_path() ? destination_.parent_path() : ".";
    folder_.reset(sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0) fail(Step::create);
    removeStaleTemporaries();

    if (canLinkUnnamedFiles()) {
        file_.reset(sys::openUnnamed(folder_.get(), O_WRONLY | O_CLOEXEC, kNewFileMode));
        const int error = errno;
        if (file_.get() < 0 && error != EOPNOTSUPP && error != EISDIR && error != EINVAL) fail(Step::create, error);
    }
    if (file_.get() < 0) createNamedTemporary();
    // A replacement keeps the permissions of the file it replaces.
    struct stat existing {};
    targetExisted_ = publish_ == Publish::replace && ::fstatat(folder_.get(), name_.c_str(), &existing, 0) == 0;
    if (targetExisted_ && sys::fchmod(file_.get(), existing.st_mode & 07777) != 0) fail(Step::setMode);
}

// Removes what killed writers of this file left. Only housekeeping: a folder
// that cannot be listed or a name that cannot be removed leaves it to a later
// write, and this one goes on.
//
// Only a writer that ended can leave a hidden name behind, and a live one
// removes its own on every path, so one look per file and process is enough
// (the editor writes its working files again and again): a writer killed
// while this process runs is cleaned up by the next process that writes the
// file.
void AtomicFile::removeStaleTemporaries() {
    struct LookedAt {
        dev_t device;
        ino_t inode;
        std::string folder;
        std::string name;
        // Spelt out: not every standard library has <=> on std::string yet.
        bool operator<(const LookedAt& other) const {
            return std::tie(device, inode, folder, name) <
                   std::tie(other.device, other.inode, other.folder, other.name);
        }
    };
    static std::set<LookedAt> lookedAt;
    struct stat folder {};
    if (::fstat(folder_.get(), &folder) != 0) return;
    if (!lookedAt.insert({folder.st_dev, folder.st_ino, destination_.parent_path().string(), name_}).second) return;

    // A copy of the folder's descriptor, so that listing it opens nothing anew.
    const int listed = ::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        sys::close(listed);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t writer = writerOf(entry->d_name, name_);
        if (writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH) stale.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : stale) sys::unlinkat(folder_.get(), name.c_str());
}

void AtomicFile::createNamedTemporary() {
    for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::string name = temporaryNameFor(name_, attempt);
        const int fd = sys::openat(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd >= 0) {
            file_.reset(fd);
            temporaryName_.set(folder_.get(), name);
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
        putInPlace();
        flushPending_ = true;
        return;
    }
    if (sys::fsync(file_.get()) != 0) fail(Step::flush);
    putInPlace();
    closeAndFlushFolder();
}

void AtomicFile::startFlush() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (!writeThrough_) ::sync_file_range(file_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void AtomicFile::commit(FolderFlushes& folders) {
    if (writeThrough_ || flush_ == Flush::later) {
        commit();
        return;
    }
    if (sys::fsync(file_.get()) != 0) fail(Step::flush);
    putInPlace();
    // A hidden name left by the fallback for a new file goes now, before the
    // folder is handed over.
    temporaryName_.remove();
    const bool closed = file_.close() == 0;
    const int closeError = errno;
    folders.adopt(folder_.release(), destination_);
    if (!closed) fail(Step::flush, closeError);
}

void FolderFlushes::adopt(int fd, const std::filesystem::path& file) {
    sys::FileIdentity identity;
    const bool known = sys::identityOf(fd, identity) == 0;
    for (const Folder& folder : folders_) {
        if (known && folder.known && folder.device == identity.device && folder.inode == identity.inode) {
            sys::close(fd);
            return;
        }
    }
    folders_.push_back({fd, identity.device, identity.inode, known, file});
}

void AtomicFile::flush() {
    if (!flushPending_) return;
    flushPending_ = false;
    // The new file's data reaches the disk first: until then a power loss may
    // lose it, and the old file it was swapped with is kept.
    if (sys::fsync(file_.get()) != 0) fail(Step::flush);
    // A hidden name still held once the file is in place is that old file. It
    // goes before the folder's flush, so that the flush covers its removal
    // too. Only housekeeping: if it cannot be removed now, the destructor
    // tries again, and a later writer of the file removes it once this
    // process has ended.
    if (!temporaryName_.empty() && sys::unlinkat(folder_.get(), temporaryName_.name().c_str()) == 0) {
        temporaryName_.release();
    }
    closeAndFlushFolder();
}

void AtomicFile::closeAndFlushFolder() {
    // Closed only once in place, so that no call comes between linking the
    // file in and renaming it over the target. Its data is on disk already; a
    // failed close is still reported, once the folder is flushed too.
    const bool closed = file_.close() == 0;
    const int closeError = errno;
    if (sys::fsync(folder_.get()) != 0) fail(Step::flushFolder);
    if (!closed) fail(Step::flush, closeError);
}

void AtomicFile::putInPlace() {
    if (temporaryName_.empty()) {
        if (publish_ == Publish::createNew || !targetExisted_) {
            if (linkUnnamedAs(name_)) return;
            // A name taken meanwhile fails a new file, and is replaced otherwise.
            if (errno != EEXIST || publish_ == Publish::createNew) fail(Step::publish);
        }
        linkUnderTemporaryName();
    }
    publishTemporary();
}

// A rename over an existing file makes some file systems (ext4) write the
// new file's data out at once, on the path to the screen, so that a crash
// finds old or new without a flush. A file flushed later anyway is swapped
// with the old one instead, in one step that readers see as the rename; the
// old file, now under the hidden name, is removed by flush(). False, nothing
// done, where the system cannot swap names, or the target went meanwhile.
bool AtomicFile::exchangeWithTarget() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    const int folder = folder_.get();
    const char* hidden = temporaryName_.name().c_str();
    if (sys::renameat(folder, hidden, folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == ENOENT) {
            return false;
        }
        fail(Step::publish);
    }
    // A folder put where the file was is swapped back: a rename would refuse it.
    struct stat replaced {};
    if (::fstatat(folder, hidden, &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(replaced.st_mode)) {
        sys::renameat(folder, hidden, folder, name_.c_str(), RENAME_EXCHANGE);
        fail(Step::publish, EISDIR);
    }
    return true;
#else
    return false;
#endif
}

bool AtomicFile::linkUnnamedAs(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    return sys::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void AtomicFile::linkUnderTemporaryName() {
    for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::string name = temporaryNameFor(name_, attempt);
        if (linkUnnamedAs(name)) {
            temporaryName_.set(folder_.get(), name);
            return;
        }
        if (errno != EEXIST) fail(Step::publish);
    }
    fail(Step::publish, EEXIST);
}

void AtomicFile::publishTemporary() {
    const int folder = folder_.get();
    if (publish_ == Publish::replace) {
        if (flush_ == Flush::later && exchangeWithTarget()) return;
        if (sys::renameat(folder, temporaryName_.name().c_str(), folder, name_.c_str()) != 0) fail(Step::publish);
        temporaryName_.release();
        return;
    }
    if (sys::renameat(folder, temporaryName_.name().c_str(), folder, name_.c_str(), RENAME_NOREPLACE) == 0) {
        temporaryName_.release();
        return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail(Step::publish);
    // A file system without no-replace renames: a hard link fails just as
    // surely on an existing name. The hidden name goes with this object.
    if (sys::linkat(folder, temporaryName_.name().c_str(), folder, name_.c_str(), 0) != 0) fail(Step::publish);
}

}  // namespace vexo
