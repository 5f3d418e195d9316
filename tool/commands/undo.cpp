// undo: puts back the record the newest change not yet undone found.
#include <algorithm>
#include <ostream>

#include "portrait/records/archive_history.hpp"
#include "tool/archive/tool_archive.hpp"
#include "tool/archive/tool_error.hpp"
#include "tool/commands/command.hpp"

namespace vexo {
namespace {

// The callback picks the entry and returns the change for changeArchiveRecord to make. The locals
// carry its details out for the message, which is printed only once that call has returned without
// throwing.
void undoChange(const std::filesystem::path& archive, std::ostream& out) {
    HistoryEntry undone;
    std::int64_t undoneNumber = 0;
    std::int64_t newNumber = 0;
    changeArchiveRecord(archive, [&](const HistoryRead& history, PortraitArchive& portraits) {
        std::vector<PortraitRecord> current;
        // The division drops an incomplete last record, so a length of two and a half records
        // gives 2, and the minimum ignores bytes beyond the last record number.
        const std::int64_t whole = std::min<std::int64_t>(portraits.length() / kRecordBytes, kRecordCount);
        // Record numbers start at 1, so record n sits at index n - 1.
        for (int n = 1; n <= whole; ++n) current.push_back(portraits.readRecord(n));
        const std::vector<EntryState> states = entryStates(history, current);
        const std::optional<std::size_t> chosen = entryToUndo(history, states);
        if (!chosen) throw ToolError(historyNameOf(archive.string()), "nothing to undo");
        // The chosen index counts valid entries only, so it must go through valid() and not into
        // history.entries.
        const StoredEntry& stored = *history.valid()[*chosen];
        undone = stored.entry;
        undoneNumber = stored.number;
        // Damaged entries keep their numbers too, so the count covers all of them: after 5 stored
        // entries the undo becomes entry 6.
        newNumber = static_cast<std::int64_t>(history.entries.size()) + 1;
        // An undo is a new change whose content is what the undone entry found; the reference
        // records which entry it reversed.
        return RecordChange{undone.recordNumber, undone.before, HistorySource::undo,
                            static_cast<std::uint32_t>(stored.number)};
    });
    out << "Undid entry " << undoneNumber << " (" << sourceName(undone.source) << " of record " << undone.recordNumber
        << "): record " << undone.recordNumber << " is as before it (entry " << newNumber << ")\n";
}

}  // namespace

void addUndo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "undo",
        "Put back the record the newest change not yet undone found; again walks further back. The undo "
        "is itself a change in the history");
    auto& archive = line.keep<std::filesystem::path>();
    addArchive(*command, archive);
    line.usedInPlace(*command, archive);
    line.runs(*command, [&archive](const ToolIo& io) {
        undoChange(archive, io.out);
        return kExitSuccess;
    });
}

}  // namespace vexo
