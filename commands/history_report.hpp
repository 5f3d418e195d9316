#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "operations/history_operations.hpp"

namespace vexo {

// An entry number as typed for `what` (--since, --to, --before): a whole
// number from `least` on, in decimal digits; else UsageError naming the archive.
std::int64_t requireEntryNumber(const std::filesystem::path& archive, const char* what, const std::string& text,
                                std::int64_t least);

}  // namespace vexo
