#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace vexo {

struct HistoryRequest {
    std::filesystem::path archive;
    std::string recordNumber;  // empty: every record
    bool json = false;
};

struct RestoreRequest {
    std::filesystem::path archive;
    std::string recordNumber;
    std::optional<long long> beforeEntry;  // record N as it was before this entry
    bool original = false;                 // record N as its oldest entry found it
};

// The commands on an archive's history (NAME.history beside it). Each throws
// ToolError on failure, before anything is written.
//   history: one line per entry, newest last, or the same as JSON;
//   undo:    puts back the record the newest change not yet undone found;
//   restore: puts back record N as an entry found it;
//   check:   the archive's length, the history's integrity and every record
//            written by another program since its newest entry; returns
//            false (and lists them) when anything is wrong.
void showHistory(const HistoryRequest& request, std::ostream& out);
void undoChange(const std::filesystem::path& archive, std::ostream& out);
void restoreRecord(const RestoreRequest& request, std::ostream& out);
bool checkArchive(const std::filesystem::path& archive, std::ostream& out);

}  // namespace vexo
