#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "tool/archive/tool_archive.hpp"

namespace vexo {

// The history with the state of each valid entry, judged against the archive
// (history and check).
struct JudgedHistory {
    ArchiveState archive;
    std::vector<const StoredEntry*> valid;
    std::vector<EntryState> states;
};
JudgedHistory judge(const std::filesystem::path& archive);

// Why an entry is not valid, in words.
std::string damageText(const StoredEntry& stored);

// A record number of the history commands; any other text throws ToolError
// naming the archive.
int requireRecord(const std::filesystem::path& archive, const std::string& text);

}  // namespace vexo
