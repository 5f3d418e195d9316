/*
 * Reads an archive together with its history, pairs the valid entries with their states, and
 * supplies the damage wording and record number check the history commands share.
 */
#include "tool/commands/history_report.hpp"

#include "tool/archive/tool_archive.hpp"
#include "tool/archive/tool_error.hpp"
#include "tool/commands/command.hpp"

namespace vexo {

JudgedHistory judge(const std::filesystem::path& archive) {
    JudgedHistory judged{readArchiveState(archive), {}, {}};
    // Taken from judged.archive, where the entries already have their final home, because valid
    // holds pointers to entries.
    judged.valid = judged.archive.history.valid();
    judged.states = entryStates(judged.archive.history, judged.archive.records);
    return judged;
}

std::string damageText(const StoredEntry& stored) {
    // Meant for entries that failed their check; a valid one would be called damaged too.
    return stored.check == EntryCheck::newerVersion ? "written by a newer version" : "damaged (checksum)";
}

int requireRecord(const std::filesystem::path& archive, const std::string& text) {
    const std::optional<int> recordNumber = parseRecordNumber(text);
    if (!recordNumber) {
        throw ToolError(archive, "no record \"" + text + "\": a record number is a whole number from 1 to " +
                                     std::to_string(kRecordCount));
    }
    return *recordNumber;
}

}  // namespace vexo
