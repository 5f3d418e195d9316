#include "tool/commands/history_commands.hpp"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "tool/archive/tool_archive.hpp"
#include "tool/commands/tool_commands.hpp"
#include "tool/archive/tool_error.hpp"

namespace vexo {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;

int requireRecord(const std::filesystem::path& archive, const std::string& text) {
    const std::optional<int> recordNumber = parseRecordNumber(text);
    if (!recordNumber) {
        throw ToolError(archive, "no record \"" + text + "\": a record number is a whole number from 1 to " +
                                     std::to_string(kRecordCount));
    }
    return *recordNumber;
}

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
    if (utc) text << '.' << std::setw(6) << std::setfill('0') << micros % kMicrosPerSecond << 'Z';
    return text.str();
}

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

std::string sourceText(const HistoryEntry& entry) {
    std::string text = sourceName(entry.source);
    if (entry.reference == 0) return text;
    return text + (entry.source == HistorySource::undo ? " of " : " before ") + std::to_string(entry.reference);
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The history with the state of each valid entry, judged against the archive.
struct JudgedHistory {
    ArchiveState archive;
    std::vector<const StoredEntry*> valid;
    std::vector<EntryState> states;
};

JudgedHistory judge(const std::filesystem::path& archive) {
    JudgedHistory judged{readArchiveState(archive), {}, {}};
    judged.valid = judged.archive.history.valid();
    judged.states = entryStates(judged.archive.history, judged.archive.records);
    return judged;
}

std::string damageText(const StoredEntry& stored) {
    return stored.check == EntryCheck::newerVersion ? "written by a newer version" : "damaged (checksum)";
}

void printTable(const JudgedHistory& judged, std::optional<int> record, std::ostream& out) {
    out << std::left << std::setw(7) << "entry" << std::setw(21) << "time" << std::setw(8) << "record" << std::setw(18)
        << "source" << std::setw(8) << "pixels"
        << "applied\n";
    std::size_t valid = 0;
    for (const StoredEntry& stored : judged.archive.history.entries) {
        if (stored.check != EntryCheck::valid) {
            if (!record) out << std::setw(7) << stored.number << damageText(stored) << "\n";
            continue;
        }
        const HistoryEntry& entry = stored.entry;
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
                out << separator << "\n  {\"entry\": " << stored.number
                    << ", \"damaged\": " << jsonString(damageText(stored)) << "}";
                separator = ",";
            }
            continue;
        }
        const HistoryEntry& entry = stored.entry;
        const EntryState state = judged.states[valid++];
        if (record && entry.recordNumber != *record) continue;
        out << separator << "\n  {\"entry\": " << stored.number
            << ", \"time\": " << jsonString(timeText(entry.timeMicros, true)) << ", \"record\": " << entry.recordNumber
            << ", \"source\": " << jsonString(sourceName(entry.source)) << ", \"reference\": " << entry.reference
            << ", \"pixels_changed\": " << pixelsChanged(entry.before, entry.after)
            << ", \"applied\": " << jsonString(stateName(state)) << "}";
        separator = ",";
    }
    out << (*separator != '\0' ? "\n" : "") << "], \"torn_bytes\": " << judged.archive.history.tornBytes << "}\n";
}

}  // namespace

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

void undoChange(const std::filesystem::path& archive, std::ostream& out) {
    HistoryEntry undone;
    std::int64_t undoneNumber = 0;
    std::int64_t newNumber = 0;
    changeArchiveRecord(archive, [&](const HistoryRead& history, PortraitArchive& portraits) {
        std::vector<PortraitRecord> current;
        const std::int64_t whole = std::min<std::int64_t>(portraits.length() / kRecordBytes, kRecordCount);
        for (int n = 1; n <= whole; ++n) current.push_back(portraits.readRecord(n));
        const std::vector<EntryState> states = entryStates(history, current);
        const std::optional<std::size_t> chosen = entryToUndo(history, states);
        if (!chosen) throw ToolError(historyNameOf(archive.string()), "nothing to undo");
        const StoredEntry& stored = *history.valid()[*chosen];
        undone = stored.entry;
        undoneNumber = stored.number;
        newNumber = static_cast<std::int64_t>(history.entries.size()) + 1;
        return RecordChange{undone.recordNumber, undone.before, HistorySource::undo,
                            static_cast<std::uint32_t>(stored.number)};
    });
    out << "Undid entry " << undoneNumber << " (" << sourceName(undone.source) << " of record " << undone.recordNumber
        << "): record " << undone.recordNumber << " is as before it (entry " << newNumber << ")\n";
}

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

bool checkArchive(const std::filesystem::path& archive, std::ostream& out) {
    const JudgedHistory judged = judge(archive);
    const HistoryRead& history = judged.archive.history;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    constexpr std::int64_t kArchiveBytes = std::int64_t{kRecordCount} * kRecordBytes;
    if (judged.archive.length != kArchiveBytes) {
        problems.push_back("the archive is " + std::to_string(judged.archive.length) + " bytes long, not " +
                           std::to_string(kRecordCount) + " x " + std::to_string(kRecordBytes) + " = " +
                           std::to_string(kArchiveBytes));
    }
    for (const StoredEntry& stored : history.entries) {
        if (stored.check != EntryCheck::valid) {
            problems.push_back("entry " + std::to_string(stored.number) + " is " + damageText(stored));
        }
    }
    if (history.tornBytes > 0) {
        notes.push_back("a torn last entry (" + std::to_string(history.tornBytes) +
                        " bytes, an interrupted write) is ignored and cut off at the next write");
    }
    // The newest entry of each record decides.
    std::vector<std::size_t> newest(kRecordCount + 1, judged.valid.size());
    for (std::size_t i = 0; i < judged.valid.size(); ++i) {
        const int n = judged.valid[i]->entry.recordNumber;
        if (n >= 1 && n <= kRecordCount) newest[static_cast<std::size_t>(n)] = i;
    }
    for (int n = 1; n <= kRecordCount; ++n) {
        const std::size_t i = newest[static_cast<std::size_t>(n)];
        if (i == judged.valid.size()) continue;
        const std::string entry = "entry " + std::to_string(judged.valid[i]->number);
        switch (judged.states[i]) {
            case EntryState::applied:
                break;
            case EntryState::notApplied:
                notes.push_back("record " + std::to_string(n) + ": " + entry +
                                " was not applied (interrupted before the write); the record is as it found it");
                break;
            case EntryState::changedSince:
                problems.push_back("record " + std::to_string(n) + ": differs from what " + entry +
                                   " wrote (written by another program since)");
                break;
        }
    }
    out << archive.string() << ": " << judged.archive.length << " bytes\n";
    out << historyNameOf(archive.string()) << ": " << judged.valid.size() << " entries"
        << (history.tornBytes > 0 ? ", a torn tail" : "") << "\n";
    for (const std::string& note : notes) out << "note: " << note << "\n";
    for (const std::string& problem : problems) out << problem << "\n";
    out << (problems.empty() ? "OK" : std::to_string(problems.size()) + " problem(s)") << "\n";
    return problems.empty();
}

}  // namespace vexo
