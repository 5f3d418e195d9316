#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace vexo {

// A new, empty file in the folder of `target`, under a unique hidden name. It
// is removed again unless it is published under the target's name, so a
// failure half-way never leaves a half-written target. Failures throw
// ToolError naming the target.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // All of `bytes`, flushed to disk.
    void write(std::span<const std::uint8_t> bytes);
    // Renamed over the target, replacing any file of that name.
    void replaceTarget();
    // Given the target's name only if no file has it, even one created a
    // moment ago by someone else.
    void publishAsNew();

private:
    void closeDescriptor();
    void syncFolder();
    [[noreturn]] void fail(const char* what) const;

    std::filesystem::path target_;
    std::filesystem::path path_;
    int descriptor_ = -1;
    bool published_ = false;
};

}  // namespace vexo
