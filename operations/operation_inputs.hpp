#pragma once

#include <filesystem>
#include <string>

#include "pictures/png_file.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

// The file name that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";
// A picture read as the user names it in messages and in the history:
// "standard input" for -, else its name as given.
inline std::string inputName(const std::string& name) { return name == kStandardStream ? "standard input" : name; }

// A picture written over the archive would destroy it: throws ToolError.
void requireNotTheArchive(const std::filesystem::path& picture, const std::filesystem::path& archive);
// Something, even a dangling link, has this name.
bool nameTaken(const std::filesystem::path& file);

// The picture with every pixel a `scale` x `scale` block.
IndexedImage scaledPicture(IndexedImage picture, int scale);
// Pixels (of the 64 x 80) whose colour differs between two records.
int changedPixels(const PortraitRecord& a, const PortraitRecord& b);

}  // namespace vexo
