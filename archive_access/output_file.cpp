/*
 * Reads an input file whole under a size limit and writes output files through AtomicFile, turning
 * failures into ToolErrors that name the file. A single file goes through writeFileAtomically() at
 * once. An OutputBatch instead queues files in pending_ and commits them oldest first, recording
 * their folders in folders_. write() empties the queue when it is full, so finish() must come
 * last, to commit the rest and then flush the folders.
 */
#include "archive_access/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "archive_access/tool_error.hpp"
#include "shell/files/sys_calls.hpp"

namespace vexo {
namespace {

using Step = FileWriteError::Step;

std::string causeOf(const FileWriteError& error, AtomicFile::Publish publish) {
    switch (error.step) {
        case Step::open:
            return "cannot be opened for writing";
        case Step::create:
            return "cannot create a file in its folder";
        case Step::setMode:
            return "cannot set the permissions of a new file";
        case Step::write:
            return "cannot write";
        case Step::flush:
            return "cannot flush to disk";
        case Step::publish:
            return publish == AtomicFile::Publish::replace ? "cannot replace" : "cannot create";
        case Step::flushFolder:
            return "cannot flush its folder to disk";
    }
    return "cannot write";
}

// Why a file cannot be read, in the words of the system.
[[noreturn]] void failReading(const std::filesystem::path& file, int error) {
    if (error == ENOENT) throw ToolError(file, "File not found");
    throw ToolError(file, std::string("cannot be read (") + std::strerror(error) + ")");
}

}  // namespace

std::vector<std::uint8_t> readInputFile(const std::filesystem::path& file, std::uintmax_t largest,
                                        const std::string& tooLarge) {
    const int fd = sys::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) failReading(file, errno);
    // Closes the descriptor on every way out, the throws below included. errno is passed by value
    // before this runs, so closing cannot change the error reported.
    struct Closer {
        int fd;
        ~Closer() { sys::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) failReading(file, errno);
    if (!S_ISREG(info.st_mode)) throw ToolError(file, "not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > largest) throw ToolError(file, tooLarge);
    // Read on past the size seen, up to one byte more than the limit, so a
    // file that grew meanwhile is read whole or refused.
    const std::size_t most = static_cast<std::size_t>(largest) + 1;
    // The spare byte lets the end of the file show without growing: 40 bytes under a limit of 100
    // get a buffer of 41, the first read may fill 40 and the next returns 0.
    std::vector<std::uint8_t> bytes(std::min(most, static_cast<std::size_t>(info.st_size) + 1));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // A buffer of `most` bytes that is full already proves the file longer than the limit,
            // and the check after the loop refuses it.
            if (bytes.size() == most) break;
            // The size is at least 1, so doubling makes progress even for a file that reports a
            // length of 0: 1, 2, 4 and so on.
            bytes.resize(std::min(most, 2 * bytes.size()));
        }
        const ssize_t got = sys::readSome(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) failReading(file, errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done > largest) throw ToolError(file, tooLarge);
    bytes.resize(done);
    return bytes;
}

namespace {

// A failed write of `target` as ToolError naming it.
[[noreturn]] void failWriting(const std::filesystem::path& target, const FileWriteError& error,
                              AtomicFile::Publish publish) {
    // Under replace, EEXIST is no special case and takes the general wording below.
    if (publish == AtomicFile::Publish::createNew && error.step == Step::publish && error.error == EEXIST) {
        throw ToolError(target, "already exists; it is left as it is");
    }
    throw ToolError(target, causeOf(error, publish) + " (" + std::strerror(error.error) + ")");
}

}  // namespace

void writeOutputFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     AtomicFile::Publish publish) {
    try {
        writeFileAtomically(target, bytes, publish);
    } catch (const FileWriteError& error) {
        failWriting(target, error, publish);
    }
}

// Files written before the first of them is committed: enough for their
// flushes to share the disk's work, few enough for their descriptors.
constexpr std::size_t kFilesInFlight = 32;

void OutputBatch::write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        AtomicFile::Publish publish) {
    try {
        auto file = std::make_unique<AtomicFile>(target, publish);
        file->write(bytes);
        file->startFlush();
        pending_.push_back({target, publish, std::move(file)});
    } catch (const FileWriteError& error) {
        failWriting(target, error, publish);
    }
    // This can throw for an earlier file than `target`; commitPending() names the one that failed.
    if (pending_.size() == kFilesInFlight) commitPending();
}

void OutputBatch::commitPending() {
    // The queue moves to a local, so when a commit throws, the files not yet committed are
    // destroyed with it and pending_ stays empty.
    std::vector<Pending> files = std::move(pending_);
    pending_.clear();
    for (Pending& pending : files) {
        try {
            pending.file->commit(folders_);
        } catch (const FileWriteError& error) {
            failWriting(pending.target, error, pending.publish);
        }
        pending.file.reset();
    }
}

void OutputBatch::finish() {
    commitPending();
    try {
        folders_.flush();
    } catch (const FolderFlushError& error) {
        // Passing replace keeps the "already exists" wording out of a folder's failure.
        failWriting(error.file, error, AtomicFile::Publish::replace);
    }
}

}  // namespace vexo
