// AtomicFile on every system: what differs between them is in the file
// layer's calls (sys_calls.hpp, sys_folder.hpp).
#include "shell/files/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "shell/files/atomic_file_names.hpp"
#include "shell/files/sys_calls.hpp"

namespace vexo {
namespace {

namespace fs = std::filesystem;
using Step = FileWriteError::Step;

constexpr int kLinkHopLimit = 40;  // as the kernel's own limit for a path
constexpr int kTemporaryNameAttempts = 100;

// A new file's mode before the umask (and any default ACL of its folder).
constexpr mode_t kNewFileMode = 0666;

[[noreturn]] void fail(Step step, int error = errno) { throw FileWriteError(step, error); }

const char* describe(Step step) {
    switch (step) {
        case Step::open:
            return "opening";
        case Step::create:
            return "creating";
        case Step::setMode:
            return "setting the mode of";
        case Step::write:
            return "writing";
        case Step::flush:
            return "flushing";
        case Step::publish:
            return "putting in place";
        case Step::flushFolder:
            return "flushing the folder of";
    }
    return "writing";
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Where the bytes for `target` go: `path` is the file to replace (or create),
// unless `writeThrough`, when `path` is opened and written as it is.
struct Destination {
    fs::path path;
    bool writeThrough;
};

bool sameFile(const fs::path& a, const fs::path& b) {
    sys::FileIdentity first;
    sys::FileIdentity second;
    return sys::identityOf(a, first) == 0 && sys::identityOf(b, second) == 0 && first == second;
}

Destination resolve(const fs::path& target) {
    std::error_code error;
    const fs::file_status followed = fs::status(target, error);
    if (error && error != std::errc::no_such_file_or_directory) fail(Step::create, error.value());
    const bool exists = fs::exists(followed);
    if (exists && !fs::is_regular_file(followed)) return {target, true};
    fs::path path = target;
    for (int hop = 0; hop <= kLinkHopLimit; ++hop) {
        const fs::file_status own = fs::symlink_status(path, error);
        if (error) {
            // A new file, perhaps at the end of a dangling link.
            if (error == std::errc::no_such_file_or_directory) return {path, false};
            fail(Step::create, error.value());
        }
        if (!fs::is_symlink(own)) {
            // A chain that ends elsewhere than the file the system reaches (a
            // link to a process's open file names no path of its own) can only
            // be written through.
            const bool found = fs::is_regular_file(own) && (!exists || hop == 0 || sameFile(path, target));
            return found ? Destination{path, false} : Destination{target, true};
        }
        const fs::path next = fs::read_symlink(path, error);
        if (error) fail(Step::create, error.value());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    fail(Step::create, ELOOP);
}

}  // namespace

FileWriteError::FileWriteError(Step failedStep, int errorNumber)
    : std::runtime_error(std::string(describe(failedStep)) + ": " + std::strerror(errorNumber)),
      step(failedStep),
      error(errorNumber) {}

FolderFlushError::FolderFlushError(std::filesystem::path failedFile, int errorNumber)
    : FileWriteError(Step::flushFolder, errorNumber), file(std::move(failedFile)) {}

FolderFlushes::~FolderFlushes() { flushAll(false); }

void FolderFlushes::flush() { flushAll(true); }

void FolderFlushes::flushAll(bool report) {
    std::vector<Folder> folders = std::move(folders_);
    folders_.clear();
    const Folder* failed = nullptr;
    int failure = 0;
    for (const Folder& folder : folders) {
        if (sys::fsync(folder.fd) != 0 && failed == nullptr) {
            failed = &folder;
            failure = errno;
        }
        // A folder has no writes of its own for a failed close to lose.
        sys::close(folder.fd);
    }
    if (report && failed != nullptr) throw FolderFlushError(failed->file, failure);
}

void FolderFlushes::adopt(int fd, const std::filesystem::path& file) {
    if (fd < 0) return;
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

void AtomicFile::Descriptor::reset(int fd) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = fd;
}

int AtomicFile::Descriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 ? 0 : sys::close(fd);
}

void AtomicFile::OwnedName::remove() {
    if (!name_.empty()) folder_->unlinkat(name_);
    name_.clear();
}

AtomicFile::AtomicFile(const std::filesystem::path& target, Publish publish, Flush flush, SweptFiles* swept)
    : publish_(publish), flush_(flush) {
    const Destination destination = publish == Publish::replace ? resolve(target) : Destination{target, false};
    destination_ = destination.path;
    if (destination.writeThrough) {
        openWriteThrough(destination.path);
    } else {
        openInFolder(swept);
    }
}

AtomicFile::~AtomicFile() = default;

void AtomicFile::openWriteThrough(const std::filesystem::path& target) {
    writeThrough_ = true;
    file_.reset(sys::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (file_.get() < 0) fail(Step::open);
    // Only a regular file can be flushed; a pipe, terminal or device has no disk behind it.
    sys::FileIdentity identity;
    flushWrittenThrough_ = sys::identityOf(file_.get(), identity) == 0 && identity.regular;
}

void AtomicFile::openInFolder(SweptFiles* swept) {
    name_ = utf8(destination_.filename());
    if (folder_.open(destination_.has_parent_path() ? destination_.parent_path() : ".") != 0) fail(Step::create);
    removeStaleTemporaries(swept);

    file_.reset(folder_.openUnnamed(O_WRONLY | O_CLOEXEC, kNewFileMode));
    if (file_.get() < 0) {
        const int error = errno;
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) fail(Step::create, error);
        makeUnderTemporaryName(Step::create, &AtomicFile::createAs);
    }
    // A replacement keeps the permissions of the file it replaces.
    mode_t existing = 0;
    targetExisted_ = publish_ == Publish::replace && folder_.modeOf(name_, true, existing) == 0;
    if (targetExisted_ && sys::fchmod(file_.get(), existing & 07777) != 0) fail(Step::setMode);
}

// Removes what killed writers of this file left. Only housekeeping: a folder
// that cannot be listed or a name that cannot be removed leaves it to a later
// write, and this one goes on.
void AtomicFile::removeStaleTemporaries(SweptFiles* swept) {
    if (swept != nullptr) {
        const std::optional<std::string> folder = folder_.key();
        if (!folder || !swept->firstLook(*folder, name_)) return;
    }
    std::vector<std::string> stale;
    folder_.forEachName([&](std::string_view entry) {
        const pid_t writer = atomic_names::writerOf(entry, name_);
        if (writer > 0 && sys::hasEnded(writer)) stale.emplace_back(entry);
    });
    for (const std::string& name : stale) folder_.unlinkat(name);
}

void AtomicFile::makeUnderTemporaryName(Step step, bool (AtomicFile::*make)(const std::string&)) {
    for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name = atomic_names::temporaryNameFor(name_, attempt);
        if ((this->*make)(name)) {
            temporaryName_.set(folder_, std::move(name));
            return;
        }
        if (errno != EEXIST) fail(step);
    }
    fail(step, EEXIST);
}

bool AtomicFile::createAs(const std::string& name) {
    const int fd = folder_.openat(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return false;
    file_.reset(fd);
    return true;
}

bool AtomicFile::linkUnnamedAs(const std::string& name) { return folder_.linkUnnamed(file_.get(), name) == 0; }

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    const int error = sys::writeFully(file_.get(), bytes.data(), bytes.size());
    if (error != 0) throw FileWriteError(Step::write, error);
}

void AtomicFile::write(std::string_view text) {
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void AtomicFile::startFlush() {
    if (!writeThrough_) sys::startFlush(file_.get());
}

void AtomicFile::commit() {
    if (writeThrough_) {
        if (flushWrittenThrough_ && sys::fsync(file_.get()) != 0) fail(Step::flush);
        if (file_.close() != 0) fail(Step::write);
        return;
    }
    if (flush_ == Flush::later) {
        // Closed first where a file open here could not be replaced by the
        // next write of the same name until it was flushed.
        if (!sys::openFilesCanBeReplaced() && file_.close() != 0) fail(Step::write);
        putInPlace();
        flushPending_ = true;
        return;
    }
    if (sys::fsync(file_.get()) != 0) fail(Step::flush);
    putInPlace();
    closeAndFlushFolder();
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

void AtomicFile::flush() {
    if (!flushPending_) return;
    flushPending_ = false;
    if (!sys::openFilesCanBeReplaced()) {
        // Closed at the commit: the file of that name now, this one or a
        // newer one put in place since, which needs flushing as much.
        file_.reset(sys::open(destination_.c_str(), O_WRONLY | O_CLOEXEC));
        if (file_.get() < 0) fail(Step::flush);
    }
    // The new file's data reaches the disk first: until then a power loss may
    // lose it, and the old file it was swapped with is kept.
    if (sys::fsync(file_.get()) != 0) fail(Step::flush);
    // A hidden name still held once the file is in place is that old file. It
    // goes before the folder's flush, so that the flush covers its removal
    // too. Only housekeeping: if it cannot be removed now, the destructor
    // tries again, and a later writer of the file removes it once this
    // process has ended.
    if (!temporaryName_.empty() && folder_.unlinkat(temporaryName_.name()) == 0) temporaryName_.release();
    closeAndFlushFolder();
}

void AtomicFile::closeAndFlushFolder() {
    // Closed only once in place, so that no call comes between linking the
    // file in and renaming it over the target. Its data is on disk already; a
    // failed close is still reported, once the folder is flushed too.
    const bool closed = file_.close() == 0;
    const int closeError = errno;
    if (folder_.flush() != 0) fail(Step::flushFolder);
    if (!closed) fail(Step::flush, closeError);
}

void AtomicFile::putInPlace() {
    if (temporaryName_.empty()) {
        if (publish_ == Publish::createNew || !targetExisted_) {
            if (linkUnnamedAs(name_)) return;
            // A name taken meanwhile fails a new file, and is replaced otherwise.
            if (errno != EEXIST || publish_ == Publish::createNew) fail(Step::publish);
        }
        makeUnderTemporaryName(Step::publish, &AtomicFile::linkUnnamedAs);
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
    const std::string& hidden = temporaryName_.name();
    if (folder_.exchange(hidden, name_) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == ENOENT) return false;
        fail(Step::publish);
    }
    // A folder put where the file was is swapped back: a rename would refuse it.
    mode_t replaced = 0;
    if (folder_.modeOf(hidden, false, replaced) == 0 && S_ISDIR(replaced)) {
        folder_.exchange(hidden, name_);
        fail(Step::publish, EISDIR);
    }
    return true;
}

void AtomicFile::publishTemporary() {
    const std::string& hidden = temporaryName_.name();
    if (publish_ == Publish::replace) {
        if (flush_ == Flush::later && exchangeWithTarget()) return;
        if (folder_.renameat(hidden, name_) != 0) fail(Step::publish);
        temporaryName_.release();
        return;
    }
    if (folder_.renameat(hidden, name_, RENAME_NOREPLACE) == 0) {
        temporaryName_.release();
        return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail(Step::publish);
    // A file system without no-replace renames: a hard link fails just as
    // surely on an existing name. The hidden name goes with this object.
    if (folder_.linkat(hidden, name_) != 0) fail(Step::publish);
}

void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         AtomicFile::Publish publish) {
    AtomicFile file(target, publish);
    file.write(bytes);
    file.commit();
}

}  // namespace vexo
