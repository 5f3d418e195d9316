/*
 * Builds a file under a temporary name beside its target, then gives it the target's name in one
 * step. The calls go in order: construct, write, then replaceTarget or publishAsNew, both of which
 * close the descriptor and so end the writing. published_ tells the destructor whether the
 * temporary name is already gone or still has to be removed.
 */
#include "tools/vexo_tool/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vexo_tool/tool_error.hpp"

namespace vexo {
namespace {

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The permissions of the file being replaced, or those a new file gets.
mode_t modeFor(const std::filesystem::path& target) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
    // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask of
    // 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

TemporaryFile::TemporaryFile(std::filesystem::path target) : target_(std::move(target)) {
    std::string hiddenName = ".";
    hiddenName.append(target_.filename().string()).append(".XXXXXX");
    std::string pattern = (folderOf(target_) / hiddenName).string();
    // mkstemp overwrites the six X in place, so it needs a writable, zero-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor_ = mkstemp(name.data());
    if (descriptor_ < 0) fail("cannot create a file in its folder");
    path_ = name.data();
    if (fchmod(descriptor_, modeFor(target_)) != 0) fail("cannot set the permissions of a new file");
}

TemporaryFile::~TemporaryFile() {
    closeDescriptor();
    if (!published_) unlink(path_.c_str());
}

void TemporaryFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail("cannot write");
        // One call may take only part of the bytes; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    if (fsync(descriptor_) != 0) fail("cannot flush to disk");
}

void TemporaryFile::replaceTarget() {
    closeDescriptor();
    if (std::rename(path_.c_str(), target_.c_str()) != 0) fail("cannot replace");
    published_ = true;
    syncFolder();
}

void TemporaryFile::publishAsNew() {
    closeDescriptor();
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
        // Not set after the hard link below: link leaves the temporary name in place, and the
        // destructor must still remove it.
        published_ = true;
    } else if (errno == EEXIST) {
        throw ToolError(target_, "already exists; it is left as it is");
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // A file system without no-replace renames: a hard link fails just as
        // surely on an existing name.
        if (link(path_.c_str(), target_.c_str()) != 0) {
            if (errno == EEXIST) throw ToolError(target_, "already exists; it is left as it is");
            fail("cannot create");
        }
    } else {
        fail("cannot create");
    }
    syncFolder();
}

void TemporaryFile::closeDescriptor() {
    if (descriptor_ < 0) return;
    close(descriptor_);
    descriptor_ = -1;
}

void TemporaryFile::syncFolder() {
    const int folder = open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
    // The target already has its new name here, so a folder that cannot be opened is not reported
    // as a failure.
    if (folder < 0) return;
    fsync(folder);
    close(folder);
}

void TemporaryFile::fail(const char* what) const {
    throw ToolError(target_, std::string(what) + " (" + std::strerror(errno) + ")");
}

}  // namespace vexo
