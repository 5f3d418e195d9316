// restore: puts back record N as it was before a change of the history.
#include <optional>
#include <ostream>

#include "portrait/records/archive_history.hpp"
#include "tool/archive/tool_archive.hpp"
#include "tool/archive/tool_error.hpp"
#include "tool/commands/command.hpp"
#include "tool/commands/history_report.hpp"

namespace vexo {
namespace {

struct RestoreRequest {
    std::filesystem::path archive;
    std::string recordNumber;
    std::optional<long long> beforeEntry;  // record N as it was before this entry
    bool original = false;                 // record N as its oldest entry found it
};

void restoreRecord(const RestoreRequest& request, std::ostream& out) {
    const int recordNumber = requireRecord(request.archive, request.recordNumber);
    std::int64_t from = 0;
    std::int64_t newNumber = 0;
    changeArchiveRecord(request.archive, [&](const HistoryRead& history, PortraitArchive&) {
        const StoredEntry* found = nullptr;
        for (const StoredEntry* stored : history.valid()) {
            if (stored->entry.recordNumber != recordNumber) continue;
            if (request.original || stored->number == request.beforeEntry) {
                found = stored;
                break;
            }
        }
        if (found == nullptr) {
            throw ToolError(historyNameOf(request.archive.string()),
                            request.original ? "no entry of record " + std::to_string(recordNumber)
                                             : "no entry " + std::to_string(request.beforeEntry.value_or(0)) +
                                                   " of record " + std::to_string(recordNumber));
        }
        from = found->number;
        newNumber = static_cast<std::int64_t>(history.entries.size()) + 1;
        return RecordChange{recordNumber, found->entry.before, HistorySource::restore,
                            static_cast<std::uint32_t>(found->number)};
    });
    out << "Record " << recordNumber << " of " << request.archive.string() << " is as before entry " << from
        << " (entry " << newNumber << ")\n";
}

}  // namespace

void addRestore(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("restore", "Put back record N as it was before a change of the history (itself a change)");
    auto& request = line.keep<RestoreRequest>();
    addArchive(*command, request.archive);
    line.usedInPlace(*command, request.archive);
    command->add_option("N", request.recordNumber, "Record number, 1 to 307")->required();
    auto* before = command->add_option("--before", request.beforeEntry, "As it was before this entry (of record N)")
                       ->type_name("ENTRY");
    auto* original = command->add_flag("--original", request.original, "As the oldest entry of record N found it");
    before->excludes(original);
    command->callback([&line, &request] {
        if (!request.beforeEntry && !request.original) throw CLI::RequiredError("--before ENTRY or --original");
        line.setRun([&request](const ToolIo& io) {
            restoreRecord(request, io.out);
            return kExitSuccess;
        });
    });
}

}  // namespace vexo
