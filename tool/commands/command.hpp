#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "tool/demo/demo_archive.hpp"
#include "tool/pictures/png_file.hpp"

namespace vexo {

inline constexpr int kLargestScale = 64;

struct ExportRequest {
    std::filesystem::path archive;
    std::string recordNumber;
    std::filesystem::path picture;
    int scale = 1;
};

// A whole number from 1 to kRecordCount, in decimal digits only.
std::optional<int> parseRecordNumber(std::string_view text);

// As parseRecordNumber; any other text throws UsageError naming the archive.
int requireRecordNumber(const std::filesystem::path& archive, const std::string& text);
// A picture written over the archive would destroy it: throws ToolError.
void requireNotTheArchive(const std::filesystem::path& picture, const std::filesystem::path& archive);
std::string describe(PictureSize size);

// The commands of vexo-tool. Each prints one line on success and throws
// ToolError on failure, before anything is written where it can be.
void exportPortrait(const ExportRequest& request, std::ostream& out);
void writeSheet(const std::filesystem::path& archive, const std::filesystem::path& picture, std::ostream& out);
// writeDemo is in demo_archive.hpp.

}  // namespace vexo
