// history: the changes kept in ARCHIVE.history, as a table or JSON.
#include <ctime>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>

#include "tool/commands/command.hpp"
#include "tool/commands/history_report.hpp"

namespace vexo {
namespace {

// Entry times count microseconds; the C time functions take the whole seconds and timeText prints
// the remainder as the fraction.
constexpr std::int64_t kMicrosPerSecond = 1000000;

// The option parser fills the fields through the references bound in addHistory, and showHistory
// reads them once the command runs.
struct HistoryRequest {
    std::filesystem::path archive;
    std::string recordNumber;  // empty: every record
    bool json = false;
};

// With utc the text is ISO 8601 to the microsecond, so 1500000 gives 1970-01-01T00:00:01.500000Z;
// without it, local time to the second for people to read.
std::string timeText(std::int64_t micros, bool utc) {
    const auto seconds = static_cast<std::time_t>(micros / kMicrosPerSecond);
    std::tm parts{};
    if (utc) {
        gmtime_r(&seconds, &parts);
    } else {
        localtime_r(&seconds, &parts);
    }
    std::ostringstream text;
    text << std::put_time(&parts, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
    // The zero fill keeps the fraction at six digits: a remainder of 42 must print as 000042, or
    // it would read as a larger fraction. The width applies to the next value alone, so Z is not
    // padded.
    if (utc) text << '.' << std::setw(6) << std::setfill('0') << micros % kMicrosPerSecond << 'Z';
    return text.str();
}

// These words go into both the table and the JSON, so changing one changes what JSON readers see.
// The return after the switch is reached for a value outside the three enumerators.
const char* stateName(EntryState state) {
    switch (state) {
        case EntryState::applied:
            return "yes";
        case EntryState::notApplied:
            return "no";
        case EntryState::changedSince:
            return "changed since";
    }
    return "";
}

// A reference of 0 means there is none, and the source name stands alone. Otherwise reference 12
// adds " of 12" for an undo and " before 12" for other sources.
std::string sourceText(const HistoryEntry& entry) {
    std::string text = sourceName(entry.source);
    if (entry.reference == 0) return text;
    return text + (entry.source == HistorySource::undo ? " of " : " before ") + std::to_string(entry.reference);
}

void printTable(const JudgedHistory& judged, std::optional<int> record, std::ostream& out) {
    // std::left stays in force on the stream for the rows below, while std::setw lasts for one
    // value and is repeated per column.
    out << std::left << std::setw(7) << "entry" << std::setw(21) << "time" << std::setw(8) << "record" << std::setw(18)
        << "source" << std::setw(8) << "pixels"
        << "applied\n";
    std::size_t valid = 0;
    for (const StoredEntry& stored : judged.archive.history.entries) {
        if (stored.check != EntryCheck::valid) {
            // A damaged entry's fields are not read, so it cannot be matched to a record and is
            // left out when a record is asked for.
            if (!record) out << std::setw(7) << stored.number << damageText(stored) << "\n";
            continue;
        }
        const HistoryEntry& entry = stored.entry;
        // judged.states holds one state per valid entry, so the index moves past valid entries
        // only, and before the record filter. With entry 2 damaged, entry 3 takes states[1];
        // advancing after the filter would give later rows the wrong state.
        const EntryState state = judged.states[valid++];
        if (record && entry.recordNumber != *record) continue;
        out << std::setw(7) << stored.number << std::setw(21) << timeText(entry.timeMicros, false) << std::setw(8)
            << entry.recordNumber << std::setw(18) << sourceText(entry) << std::setw(8)
            << pixelsChanged(entry.before, entry.after) << stateName(state) << "\n";
    }
    if (judged.archive.history.tornBytes > 0) {
        out << "(a torn last entry of " << judged.archive.history.tornBytes
            << " bytes, left by an interrupted write, is ignored)\n";
    }
}

void printJson(const JudgedHistory& judged, std::optional<int> record, std::ostream& out) {
    out << "{\"entries\": [";
    std::size_t valid = 0;
    const char* separator = "";
    for (const StoredEntry& stored : judged.archive.history.entries) {
        if (stored.check != EntryCheck::valid) {
            if (!record) {
                // A damaged entry has just the keys "entry" and "damaged", so a reader must look
                // for "damaged" before using the others.
                out << separator << "\n  {\"entry\": " << stored.number
                    << ", \"damaged\": " << jsonString(damageText(stored)) << "}";
                separator = ",";
            }
            continue;
        }
        const HistoryEntry& entry = stored.entry;
        const EntryState state = judged.states[valid++];
        if (record && entry.recordNumber != *record) continue;
        // Unlike the table, the JSON gives the time in UTC and writes the reference even when it
        // is 0.
        out << separator << "\n  {\"entry\": " << stored.number
            << ", \"time\": " << jsonString(timeText(entry.timeMicros, true)) << ", \"record\": " << entry.recordNumber
            << ", \"source\": " << jsonString(sourceName(entry.source)) << ", \"reference\": " << entry.reference
            << ", \"pixels_changed\": " << pixelsChanged(entry.before, entry.after)
            << ", \"applied\": " << jsonString(stateName(state)) << "}";
        separator = ",";
    }
    // The separator is still empty if nothing was listed, which makes it the test for an empty
    // array: that prints as [] on one line.
    out << (*separator != '\0' ? "\n" : "") << "], \"torn_bytes\": " << judged.archive.history.tornBytes << "}\n";
}

// The record number is checked and the history judged before any printing, so a failure in either
// leaves the output empty.
void showHistory(const HistoryRequest& request, std::ostream& out) {
    std::optional<int> record;
    if (!request.recordNumber.empty()) record = requireRecord(request.archive, request.recordNumber);
    const JudgedHistory judged = judge(request.archive);
    if (request.json) {
        printJson(judged, record, out);
    } else {
        printTable(judged, record, out);
    }
}

}  // namespace

void addHistory(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("history",
                           "List the changes kept in ARCHIVE.history: entry, local time, record, what wrote it, pixels "
                           "changed, and whether the archive holds the change; newest last");
    // The run lambda holds a reference to the request and is called after this function has
    // returned, so the request lives in line and not on the stack.
    auto& request = line.keep<HistoryRequest>();
    addArchive(*command, request.archive);
    line.usedInPlace(*command, request.archive);
    // N is taken as text so that requireRecord words the error for a bad number; left out, it
    // stays empty and selects all records.
    command->add_option("N", request.recordNumber, "Only the changes of record N");
    command->add_flag("--json", request.json, "The same as JSON");
    line.runs(*command, [&request](const ToolIo& io) {
        showHistory(request, io.out);
        return kExitSuccess;
    });
}

}  // namespace vexo
