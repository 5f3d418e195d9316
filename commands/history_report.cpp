#include "commands/history_report.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/record_range.hpp"
#include "commands/report_text.hpp"
#include "portrait/records/archive_history.hpp"

namespace vexo {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr int kEntriesWidth = 14;
constexpr int kTimeWidth = 21;

// An entry number as typed: a whole number from `least` on, in decimal digits.
std::int64_t requireEntryNumber(const std::filesystem::path& archive, const char* what, const std::string& text,
                                std::int64_t least) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || error != std::errc() || at != end || value < least) {
        throw UsageError(archive.string() + ": no entry \"" + text + "\" for " + what +
                         ": an entry number is a whole number from " + std::to_string(least) + " to " +
                         std::to_string(std::numeric_limits<std::int64_t>::max()));
    }
    return value;
}

std::string historyJson(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : printable(text)) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// A time as text; one the calendar cannot show (far outside years 1 to 9999) is "-".
std::string timeText(std::int64_t micros, bool utc) {
    constexpr std::int64_t kSecondsTo10000 = 253402300800;
    const std::int64_t seconds = micros / kMicrosPerSecond - (micros % kMicrosPerSecond < 0 ? 1 : 0);
    if (seconds < -62135596800 || seconds >= kSecondsTo10000) return "-";
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr) return "-";
    std::ostringstream text;
    text << std::put_time(&parts, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
    if (utc) {
        const std::int64_t fraction = ((micros % kMicrosPerSecond) + kMicrosPerSecond) % kMicrosPerSecond;
        text << '.' << std::setw(6) << std::setfill('0') << fraction << 'Z';
    }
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

std::string damageText(const StoredEntry& stored) {
    switch (stored.check) {
        case EntryCheck::newerVersion:
            return "written by a newer version";
        case EntryCheck::badRecord:
            return "damaged: names record " + std::to_string(stored.entry.recordNumber) + ", outside 1 to " +
                   std::to_string(kRecordCount);
        default:
            return "damaged";
    }
}

std::string entriesText(std::int64_t first, std::int64_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

std::string setText(const HistoryIndex& index, std::int64_t first) {
    const ChangeSetInfo* set = index.changeSetOf(first);
    return set == nullptr ? std::to_string(first) : entriesText(set->first, set->last);
}

// What is said of an undo or redo cut short: whether the next write finishes
// it and, if not, whether it counts.
std::string cutShortText(const HistoryIndex& index, const ChangeSetInfo& set) {
    if (index.toFinish() == &set) return ", cut short: the next write finishes it";
    const bool counts = set.kind == HistorySource::redo && set.complete() && set.reached;
    return counts ? ", cut short" : ", cut short: counts as not done";
}

// What a change set's "applied" says: its entries' states, whether it was
// taken back, whether it was cut short.
std::string appliedText(const HistoryIndex& index, const ChangeSetInfo& set) {
    std::string text;
    if (set.changedSince > 0) {
        text = "changed since";
    } else if (set.notApplied == 0) {
        text = "yes";
    } else if (set.applied == 0) {
        text = "no";
    } else {
        text = "partly (" + std::to_string(set.applied) + " of " + std::to_string(set.found) + ")";
    }
    if (!set.complete()) {
        text += ", interrupted (" + std::to_string(set.found) + " of " + std::to_string(set.declaredSize) + " entries)";
    }
    if (set.cutShort()) text += cutShortText(index, set);
    if (set.undoneBy != 0) text += (set.isUndo() ? ", redone by " : ", undone by ") + setText(index, set.undoneBy);
    return text;
}

// The common start of the source names, cut back to a folder or a word.
std::string commonSource(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string common = names.front();
    for (const std::string& name : names) {
        std::size_t same = 0;
        while (same < common.size() && same < name.size() && common[same] == name[same]) ++same;
        if (same < common.size()) common.resize(same);
    }
    const bool whole = std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == common; });
    if (!whole) {
        const std::size_t cut = common.find_last_of("/ ");
        common = cut == std::string::npos ? std::string() : common.substr(0, cut + (common[cut] == '/' ? 1 : 0));
    }
    return common;
}

// The entries of one change set as the listing gathers them.
struct SetLine {
    const ChangeSetInfo* set = nullptr;
    std::int64_t timeMicros = 0;
    std::vector<int> records;  // the ones shown
    std::vector<std::string> names;
    std::int64_t pixels = 0;
    std::int64_t reference = 0;
};

std::string changeText(const HistoryIndex& index, const SetLine& line, bool filtered) {
    const ChangeSetInfo& set = *line.set;
    if (set.kind == HistorySource::editorCopy && set.found == 1 && line.names.size() == 1) {
        // "copy of record 3 to 7": a Copy's source name is its source record.
        return "copy of " + printable(line.names.front()) + " to " + std::to_string(line.records.front()) + ", " +
               plural(line.pixels, "pixel", "pixels");
    }
    std::string text = sourceName(set.kind);
    if ((set.isUndo() || set.kind == HistorySource::redo) && set.oldestReference > 0) {
        const ChangeSetInfo* oldest = index.changeSetOf(set.oldestReference);
        const ChangeSetInfo* newest = index.changeSetOf(set.newestReference);
        text += " of " + setText(index, set.oldestReference);
        if (oldest != newest) text += " to " + setText(index, set.newestReference);
    } else if (set.kind == HistorySource::restore && line.reference > 0) {
        text += " before " + std::to_string(line.reference);
    }
    if (set.found == 1) {
        text += ", record " + std::to_string(line.records.front()) + ", " + plural(line.pixels, "pixel", "pixels");
    } else if (filtered) {
        std::vector<int> shown = line.records;
        std::sort(shown.begin(), shown.end());
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
        text += ", records " + describeRecords(shown) + " of " + std::to_string(set.found);
    } else {
        // An undo of several sets holds a record once for each set it was in:
        // counted once, when the line shows every entry of the set.
        const std::set<int> records(line.records.begin(), line.records.end());
        const std::size_t count = line.records.size() == set.found ? records.size() : set.found;
        text += ", " + plural(count, "record", "records");
    }
    const std::string from = printable(commonSource(line.names));
    if (!from.empty()) text += ", from " + from;
    return text;
}

struct Filter {
    std::optional<std::set<int>> records;
    std::int64_t since = 0;
    bool shows(const StoredEntry& stored) const {
        if (stored.number <= since) return false;
        return !records || (stored.check == EntryCheck::valid && records->contains(stored.entry.recordNumber));
    }
};

void printTable(const HistoryView& history, const Filter& filter, std::ostream& out) {
    out << std::left << std::setw(kEntriesWidth) << "entries" << std::setw(kTimeWidth) << "time" << std::setw(60)
        << "change"
        << "applied\n";
    SetLine line;
    auto flush = [&] {
        if (line.set == nullptr) return;
        std::string entries = entriesText(line.set->first, line.set->last);
        out << std::setw(kEntriesWidth) << (entries.size() < kEntriesWidth ? entries : entries + " ")
            << std::setw(kTimeWidth) << timeText(line.timeMicros, false);
        const std::string change = changeText(history.index, line, filter.records.has_value());
        out << std::setw(60) << (change.size() < 60 ? change : change + " ") << appliedText(history.index, *line.set)
            << "\n";
        line = SetLine{};
    };
    if (history.file != nullptr) {
        history.file->forEach(
            [&](const StoredEntry& stored) {
                if (!filter.shows(stored)) return true;
                if (stored.check != EntryCheck::valid) {
                    flush();
                    out << std::setw(kEntriesWidth) << stored.number << damageText(stored) << "\n";
                    return true;
                }
                const ChangeSetInfo* set = history.index.changeSetOf(stored.number);
                if (set != line.set) {
                    flush();
                    line.set = set;
                    line.timeMicros = stored.entry.timeMicros;
                }
                line.records.push_back(stored.entry.recordNumber);
                if (!stored.entry.sourceName.empty()) line.names.push_back(stored.entry.sourceName);
                line.pixels += pixelsChanged(stored.entry.before, stored.entry.after);
                if (line.reference == 0) line.reference = stored.entry.reference;
                return true;
            },
            1, history.index.usedSlots());
        flush();
    }
    if (history.index.tornBytes() > 0) {
        out << "(a torn last entry of " << history.index.tornBytes()
            << " bytes, left by an interrupted write, is ignored)\n";
    }
}

void printJson(const HistoryView& history, const Filter& filter, std::ostream& out) {
    out << "{\"entries\": [";
    const char* separator = "";
    if (history.file != nullptr) {
        history.file->forEach(
            [&](const StoredEntry& stored) {
                if (!filter.shows(stored)) return true;
                out << separator << "\n  {\"entry\": " << stored.number;
                separator = ",";
                if (stored.check != EntryCheck::valid) {
                    out << ", \"damaged\": " << historyJson(damageText(stored)) << "}";
                    return true;
                }
                const HistoryEntry& entry = stored.entry;
                const ChangeSetInfo* set = history.index.changeSetOf(stored.number);
                out << ", \"time\": " << historyJson(timeText(entry.timeMicros, true))
                    << ", \"record\": " << entry.recordNumber
                    << ", \"source\": " << historyJson(sourceName(entry.source))
                    << ", \"reference\": " << entry.reference
                    << ", \"pixels_changed\": " << pixelsChanged(entry.before, entry.after)
                    << ", \"applied\": " << historyJson(stateName(history.index.state(stored.number)))
                    << ", \"change_set\": " << (set != nullptr ? set->first : stored.number)
                    << ", \"source_name\": " << historyJson(entry.sourceName)
                    << ", \"undone_by\": " << (set != nullptr ? set->undoneBy : 0) << "}";
                return true;
            },
            1, history.index.usedSlots());
    }
    out << (*separator != '\0' ? "\n" : "") << "], \"torn_bytes\": " << history.index.tornBytes() << "}\n";
}

// The change a set made, for a message: "batch import, 10 records" or
// "import of record 12".
std::string describeSet(const ChangeSetInfo& set, const ChangeSet& change) {
    if (change.takenBack.size() == 1) {
        return sourceName(set.kind) + " of record " + std::to_string(change.takenBack.front().recordNumber);
    }
    return sourceName(set.kind) + ", " + plural(set.found, "record", "records");
}

void reportTakeBack(const char* verb, const std::vector<const ChangeSetInfo*>& sets, const ChangeSet& change,
                    const WrittenChangeSet& written, std::ostream& out) {
    const std::string made = entriesText(written.firstEntry, written.lastEntry);
    // Taking back several sets writes an entry per set a record was in; the
    // message counts the records, each once.
    std::set<std::int64_t> records;
    for (const TakenBack& back : change.takenBack) records.insert(back.recordNumber);
    if (sets.size() == 1 && change.takenBack.size() == 1) {
        const std::int64_t record = change.takenBack.front().recordNumber;
        out << verb << " entry " << sets.front()->first << " (" << describeSet(*sets.front(), change) << "): record "
            << record << " is as before it (entry " << made << ")\n";
        return;
    }
    if (sets.size() == 1) {
        out << verb << " entries " << entriesText(sets.front()->first, sets.front()->last) << " ("
            << describeSet(*sets.front(), change) << "): " << change.takenBack.size()
            << " records are as before them (entries " << made << ")\n";
        return;
    }
    out << verb << " " << sets.size() << " change sets, entries " << sets.back()->first << " to " << sets.front()->last
        << ": " << plural(records.size(), "record is", "records are") << " as before them (entries " << made << ")\n";
}

// An undo or redo that finished the cut-short one before it, and did nothing more.
void reportFinished(const FinishedSet& finished, const char* nothingMore, std::ostream& out) {
    std::vector<int> records(finished.records.begin(), finished.records.end());
    const bool one = records.size() == 1;
    out << "Finished the " << sourceName(finished.kind) << " of entries " << entriesText(finished.first, finished.last)
        << ", cut short before: " << (one ? "record " : "records ") << describeRecords(records)
        << (one ? " is" : " are") << " now as it wrote " << (one ? "it" : "them") << "; " << nothingMore << "\n";
}

}  // namespace

void showHistory(const HistoryRequest& request, std::ostream& out) {
    Filter filter;
    if (request.records) {
        const std::vector<int> numbers = requireRecordRange(*request.records);
        filter.records.emplace(numbers.begin(), numbers.end());
    }
    if (request.since) filter.since = requireEntryNumber(request.archive, "--since", *request.since, 0);
    readArchiveHistory(request.archive, [&](const ArchiveState&, const HistoryView& history) {
        if (request.json) {
            printJson(history, filter, out);
        } else {
            printTable(history, filter, out);
        }
    });
}

namespace {

// An archive of 0 bytes holds no record to put back: said so, whatever the
// history holds, before it is looked at.
void requireRecords(const std::filesystem::path& archive, PortraitArchive& open, const char* nothingDone) {
    if (open.length() > 0) return;
    throw ToolError(archive, std::string("is empty (0 bytes): an empty archive holds no records; ") + nothingDone);
}

}  // namespace

void undoChange(const UndoRequest& request, std::ostream& out) {
    const std::optional<std::int64_t> to =
        request.to.empty() ? std::nullopt : std::optional(requireEntryNumber(request.archive, "--to", request.to, 0));
    const std::string historyName = historyNameOf(request.archive.string());
    std::vector<const ChangeSetInfo*> sets;
    std::vector<ChangeSetInfo> taken;
    ChangeSet change;
    const WrittenChangeSet written =
        changeArchive(request.archive, [&](const HistoryView& history, PortraitArchive& open) {
            requireRecords(request.archive, open, "nothing undone");
            if (history.finished != nullptr) return ChangeSet{};
            if (!to) {
                const ChangeSetInfo* set = history.index.toUndo();
                if (set == nullptr) throw ToolError(historyName, "nothing to undo");
                sets.push_back(set);
            } else {
                const ChangeSetInfo* inside = history.index.changeSetOf(*to);
                if (inside != nullptr && inside->last != *to) {
                    throw ToolError(historyName, "entry " + std::to_string(*to) + " is inside change set " +
                                                     entriesText(inside->first, inside->last) + "; --to takes " +
                                                     std::to_string(inside->last) + " or " +
                                                     std::to_string(inside->first - 1));
                }
                const auto& all = history.index.changeSets();
                for (auto it = all.rbegin(); it != all.rend() && it->first > *to; ++it) {
                    if (it->isUndo() || it->undoneBy != 0 || it->applied + it->changedSince == 0) continue;
                    sets.push_back(&*it);
                }
                if (sets.empty()) throw ToolError(historyName, "nothing to undo after entry " + std::to_string(*to));
            }
            change = takeBack(history, sets, HistorySource::undo);
            for (const ChangeSetInfo* set : sets) taken.push_back(*set);
            return change;
        });
    if (written.finished.first != 0) {
        reportFinished(written.finished, "nothing more undone", out);
        return;
    }
    std::vector<const ChangeSetInfo*> shown;
    for (const ChangeSetInfo& set : taken) shown.push_back(&set);
    reportTakeBack("Undid", shown, change, written, out);
}

void redoChange(const std::filesystem::path& archive, std::ostream& out) {
    const std::string historyName = historyNameOf(archive.string());
    std::vector<ChangeSetInfo> taken;
    ChangeSet change;
    const WrittenChangeSet written = changeArchive(archive, [&](const HistoryView& history, PortraitArchive& open) {
        requireRecords(archive, open, "nothing redone");
        if (history.finished != nullptr) return ChangeSet{};
        const ChangeSetInfo* set = history.index.toRedo();
        if (set == nullptr) {
            const auto& all = history.index.changeSets();
            const bool undone = std::any_of(all.begin(), all.end(), [](const ChangeSetInfo& s) { return s.isUndo(); });
            const bool written = undone && !all.back().isUndo() && all.back().kind != HistorySource::redo;
            const bool one = !all.empty() && all.back().first == all.back().last;
            throw ToolError(historyName, written ? std::string("nothing to redo: ") + (one ? "entry " : "entries ") +
                                                       entriesText(all.back().first, all.back().last) +
                                                       (one ? " was" : " were") + " written since the last undo"
                                                 : std::string("nothing to redo"));
        }
        const ChangeSetInfo* const sets[] = {set};
        change = takeBack(history, sets, HistorySource::redo);
        taken.push_back(*set);
        return change;
    });
    if (written.finished.first != 0) {
        reportFinished(written.finished, "nothing more redone", out);
        return;
    }
    reportTakeBack("Redid (took back the undo)", {&taken.front()}, change, written, out);
}

void restoreRecord(const RestoreRequest& request, std::ostream& out) {
    // One number keeps the message of one number; a range is checked as every command checks one.
    const bool single =
        !request.recordNumber.empty() && request.recordNumber.find_first_not_of("0123456789") == std::string::npos;
    const std::vector<int> numbers = single
                                         ? std::vector<int>{requireRecordNumber(request.archive, request.recordNumber)}
                                         : requireRecordRange(request.recordNumber);
    const std::int64_t before =
        request.original ? 0 : requireEntryNumber(request.archive, "--before", request.beforeEntry, 1);
    std::array<bool, kRecordCount + 1> wanted{};
    for (const int number : numbers) wanted[static_cast<std::size_t>(number)] = true;
    // Each record of the range goes back to what the first valid entry that wrote it (from entry
    // `before` on, or from the first entry with --original) found: the record as it stood before that
    // entry. Records no such entry wrote are left as they are.
    std::vector<std::pair<int, std::int64_t>> from;     // record, the entry whose "before" it takes
    std::vector<std::pair<int, std::int64_t>> already;  // the same for records that hold it already
    const WrittenChangeSet written = changeArchive(request.archive, [&](const HistoryView& history,
                                                                        PortraitArchive& open) {
        requireRecords(request.archive, open, "nothing restored");
        std::array<bool, kRecordCount + 1> found{};
        std::size_t left = numbers.size();
        ChangeSet set{HistorySource::restore, {}};
        from.clear();
        already.clear();
        if (history.file != nullptr) {
            history.file->forEach(
                [&](const StoredEntry& stored) {
                    const std::int64_t record = stored.entry.recordNumber;
                    if (stored.check != EntryCheck::valid || record < 1 || record > kRecordCount) return true;
                    const auto slot = static_cast<std::size_t>(record);
                    if (!wanted[slot] || found[slot]) return true;
                    found[slot] = true;
                    // A record that holds it already is left as it is: no entry.
                    if (open.holdsRecord(static_cast<int>(record)) &&
                        open.readRecord(static_cast<int>(record)) == stored.entry.before) {
                        already.emplace_back(static_cast<int>(record), stored.number);
                        return --left > 0;
                    }
                    set.records.push_back(ChangeRecord{
                        static_cast<int>(record), stored.entry.before, static_cast<std::uint32_t>(stored.number), {}});
                    from.emplace_back(static_cast<int>(record), stored.number);
                    return --left > 0;
                },
                request.original ? 1 : before, single && !request.original ? before : history.index.usedSlots());
        }
        if (set.records.empty() && already.empty()) {
            const std::string entries = request.original ? "no entry of "
                                        : single         ? "no entry " + std::to_string(before) + " of "
                                                         : "no entry from " + std::to_string(before) + " on of ";
            const std::string records =
                single ? "record " + std::to_string(numbers.front()) : "records " + describeRecords(numbers);
            throw ToolError(historyNameOf(request.archive.string()), entries + records);
        }
        return set;
    });
    for (std::size_t i = 0; i < from.size(); ++i) {
        out << "Record " << from[i].first << " of " << request.archive.string() << " is as before entry "
            << from[i].second << " (entry " << written.firstEntry + static_cast<std::int64_t>(i) << ")\n";
    }
    for (const auto& [record, entry] : already) {
        out << "Record " << record << " of " << request.archive.string() << " is already as before entry " << entry
            << ": unchanged, nothing written\n";
    }
}

bool checkArchive(const std::filesystem::path& archive, std::ostream& out) {
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    std::int64_t length = 0;
    std::int64_t valid = 0;
    std::int64_t torn = 0;
    readArchiveHistory(archive, [&](const ArchiveState& state, const HistoryView& history) {
        const HistoryIndex& index = history.index;
        length = state.length;
        valid = index.validEntries();
        torn = index.tornBytes();
        constexpr std::int64_t kArchiveBytes = std::int64_t{kRecordCount} * kRecordBytes;
        if (state.length != kArchiveBytes) {
            problems.push_back("the archive is " + std::to_string(state.length) + " bytes long, not " +
                               std::to_string(kRecordCount) + " x " + std::to_string(kRecordBytes) + " = " +
                               std::to_string(kArchiveBytes));
        }
        // Damaged entries, the first kListedDamage of them by number.
        constexpr std::int64_t kListedDamage = 100;
        std::int64_t damaged = 0;
        if (history.file != nullptr) {
            history.file->forEach(
                [&](const StoredEntry& stored) {
                    if (stored.check != EntryCheck::valid && ++damaged <= kListedDamage) {
                        problems.push_back("entry " + std::to_string(stored.number) + " is " + damageText(stored));
                    }
                    return true;
                },
                1, index.usedSlots());
        }
        if (damaged > kListedDamage) {
            problems.push_back("and " + std::to_string(damaged - kListedDamage) + " more damaged entries");
        }
        if (index.freeSlots() > 0) {
            notes.push_back(std::to_string(index.freeSlots()) +
                            " free slots (zero bytes) among the entries are free space");
        }
        if (index.tornBytes() > 0) {
            notes.push_back("a torn last entry (" + std::to_string(index.tornBytes()) +
                            " bytes, an interrupted write) is ignored and cut off at the next write");
        }
        for (const ChangeSetInfo& set : index.changeSets()) {
            if (set.cutShort()) {
                notes.push_back(sourceName(set.kind) + " " + entriesText(set.first, set.last) + " was cut short" +
                                cutShortText(index, set).substr(std::string(", cut short").size()));
            }
            if (!set.complete()) {
                notes.push_back("change set " + entriesText(set.first, set.last) + " was interrupted (" +
                                std::to_string(set.found) + " of " + std::to_string(set.declaredSize) +
                                " entries written)");
            }
        }
        for (int n = 1; n <= kRecordCount; ++n) {
            const std::int64_t newest = index.lastEntryOf(n);
            if (newest == 0) continue;
            const std::string entry = "entry " + std::to_string(newest);
            switch (index.state(newest)) {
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
    });
    out << archive.string() << ": " << length << " bytes\n";
    out << historyNameOf(archive.string()) << ": " << plural(valid, "entry", "entries")
        << (torn > 0 ? ", a torn tail" : "") << "\n";
    for (const std::string& note : notes) out << "note: " << note << "\n";
    for (const std::string& problem : problems) out << problem << "\n";
    out << (problems.empty() ? "OK" : plural(problems.size(), "problem", "problems")) << "\n";
    return problems.empty();
}

}  // namespace vexo
