#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace vexo {

struct HistoryRequest {
    std::filesystem::path archive;
    std::optional<std::string> records;  // a range list of the records shown; none: every record
    std::optional<std::string> since;    // only what came after this entry; none: everything
    bool json = false;
};

struct UndoRequest {
    std::filesystem::path archive;
    std::string to;  // take back every change set after this entry; empty: the newest one
};

struct RestoreRequest {
    std::filesystem::path archive;
    std::string recordNumber;  // one record number or a range
    std::string beforeEntry;   // as before this entry (for one record, one of its entries)
    bool original = false;     // each record as its oldest entry found it
};

// The commands on an archive's history (commands/history.cpp, undo.cpp,
// redo.cpp, restore.cpp, check.cpp hold their command lines) (NAME.history beside it). Each throws
// ToolError on failure (UsageError for a record or entry number that is no
// number of its kind), before anything is written.
//   history: one line per change set, newest last, or every entry as JSON;
//   undo:    takes back the newest change set not undone yet (--to: every one
//            after an entry), as one new change set;
//   redo:    takes back the newest undo, when nothing was written since;
//   restore: puts back records as entries found them, as one change;
//   check:   the archive's length, the history's integrity and every record
//            written by another program since its newest entry; returns
//            false (and lists them) when anything is wrong.
void showHistory(const HistoryRequest& request, std::ostream& out);
void undoChange(const UndoRequest& request, std::ostream& out);
void redoChange(const std::filesystem::path& archive, std::ostream& out);
void restoreRecord(const RestoreRequest& request, std::ostream& out);
bool checkArchive(const std::filesystem::path& archive, std::ostream& out);

}  // namespace vexo
