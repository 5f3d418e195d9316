#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/files/atomic_file.hpp"

namespace vexo {

// `bytes` as the whole of `target` through an AtomicFile (see there: complete
// or not at all, links followed, FIFOs and devices written through). With
// Publish::createNew an existing target is left as it is. Failures throw
// ToolError naming the target.
void writeOutputFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     AtomicFile::Publish publish = AtomicFile::Publish::replace);

}  // namespace vexo
