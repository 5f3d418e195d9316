// restore: puts back records as they were before a change of the history.

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "commands/history_report.hpp"

namespace vexo {
namespace {

struct RestoreRequest {
    std::filesystem::path archive;
    std::string recordNumber;  // one record number or a range
    std::string beforeEntry;   // as before this entry (for one record, one of its entries)
    bool original = false;     // each record as its oldest entry found it
};

void restoreCommand(const RestoreRequest& request, const ToolIo& io) {
    // One number keeps the message of one number; a range is checked as every command checks one.
    const bool single =
        !request.recordNumber.empty() && request.recordNumber.find_first_not_of("0123456789") == std::string::npos;
    const std::vector<int> numbers = single
                                         ? std::vector<int>{requireRecordNumber(request.archive, request.recordNumber)}
                                         : requireRecordRange(request.recordNumber);
    const std::int64_t before =
        request.original ? 0 : requireEntryNumber(request.archive, "--before", request.beforeEntry, 1);
    io.out << restoreText(restoreRecords({request.archive, numbers, single, before, request.original}, contextOf(io)));
}

}  // namespace

void addRestore(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "restore", "Put back records as they were before a change of the history (itself one change)");
    auto& request = line.keep<RestoreRequest>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    command->add_option("RANGE", request.recordNumber, kRangeHelp)->required();
    auto* before = command
                       ->add_option("--before", request.beforeEntry,
                                    "As before this entry: for one record, an entry of it; for a range, each record "
                                    "as the first entry from ENTRY on that wrote it found it")
                       ->type_name("ENTRY");
    auto* original =
        command->add_flag("--original", request.original, "Each record as the oldest entry that wrote it found it");
    before->excludes(original);
    command->callback([&line, &request] {
        if (request.beforeEntry.empty() && !request.original) throw CLI::RequiredError("--before ENTRY or --original");
        line.setRun([&request](const ToolIo& io) {
            restoreCommand(request, io);
            return kExitSuccess;
        });
    });
}

}  // namespace vexo
