#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/files/atomic_file.hpp"

namespace vexo {

// `bytes` as the whole of `target` through an AtomicFile (see there: complete
// or not at all, links followed, FIFOs and devices written through). With
// Publish::createNew an existing target is left as it is. Failures throw
// ToolError naming the target.
// The whole of `file`, read through one descriptor so that what is checked is
// what is read; opened without blocking, so a FIFO is refused, not waited on.
// A file that is not regular, or longer than `largest` bytes (even one that
// grows while it is read), throws ToolError naming it, `tooLarge` its cause;
// so does any failure, in the words of the system.
std::vector<std::uint8_t> readInputFile(const std::filesystem::path& file, std::uintmax_t largest,
                                        const std::string& tooLarge);

void writeOutputFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     AtomicFile::Publish publish = AtomicFile::Publish::replace);

// Many output files, each flushed before it is put in place as
// writeOutputFile() does, but with each folder they go into flushed once, by
// finish(): the batch is on disk only once finish() has returned. The files
// are written a few at a time and each starts its flush at once, so that the
// flushes of a few reach the disk together; they are put in place in the
// order written. Failures throw ToolError naming the file (for a folder, the
// first file put into it); files written but not yet put in place then go,
// leaving nothing, and those put in place before stay.
class OutputBatch {
public:
    void write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
               AtomicFile::Publish publish = AtomicFile::Publish::replace);
    void finish();

private:
    struct Pending {
        std::filesystem::path target;
        AtomicFile::Publish publish;
        std::unique_ptr<AtomicFile> file;
    };
    void commitPending();

    FolderFlushes folders_;
    std::vector<Pending> pending_;  // destroyed first: its files never reach folders_
};

}  // namespace vexo
