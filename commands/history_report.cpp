// The reports of the commands on an archive's history (commands/history.cpp,
// undo.cpp, redo.cpp, restore.cpp and check.cpp hold their command lines):
//   history: one line per change set, newest last, or every entry as JSON;
//   undo, redo: what was taken back, as one new change set;
//   restore: each record put back as an entry found it, or left as it was;
//   check:   the archive's length, the history's integrity and every record
//            written by another program since its newest entry, then OK or
//            the count of problems.
#include "commands/history_report.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <vector>
#include "commands/batch_report.hpp"
#include "commands/command_reports.hpp"

#include "archive_access/tool_error.hpp"
#include "operations/record_range.hpp"
#include "operations/report_text.hpp"

namespace vexo {

// An entry number as typed: a whole number from `least` on, in decimal digits.
std::int64_t requireEntryNumber(const std::filesystem::path& archive, const char* what, const std::string& text,
                                std::int64_t least) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars takes a leading minus sign, so the digits are checked separately: "-5" parses but
    // is refused here whatever `least` is. Leading zeros pass, and "007" is entry 7.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // Each test stops another kind of text: "" and "12x" fail on the digits, 9223372036854775808
    // overflows and sets `error`, and a number below `least` parses well but is out of range.
    if (!digits || error != std::errc() || at != end || value < least) {
        throw UsageError(archive.string() + ": no entry \"" + text + "\" for " + what +
                         ": an entry number is a whole number from " + std::to_string(least) + " to " +
                         std::to_string(std::numeric_limits<std::int64_t>::max()));
    }
    return value;
}

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr int kEntriesWidth = 14;
constexpr int kTimeWidth = 21;

// A stranger's text (a source name) as a JSON string, made printable first.
std::string printableJson(const std::string& text) {
    // Only the quote and the backslash are escaped here, so a\b becomes "a\\b". Control characters
    // are not handled in this loop, which is why the text has to go through printable first.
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
    // Division truncates towards zero, so a negative time with a remainder is moved down one
    // second. For micros = -1 the quotient is 0 and the remainder -1, which gives second -1, not
    // second 0.
    const std::int64_t seconds = micros / kMicrosPerSecond - (micros % kMicrosPerSecond < 0 ? 1 : 0);
    if (seconds < -62135596800 || seconds >= kSecondsTo10000) return "-";
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // The _r forms fill the local `parts` instead of a buffer shared by the whole process, and
    // return null when the time cannot be converted.
    if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr) return "-";
    std::ostringstream text;
    text << std::put_time(&parts, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
    if (utc) {
        // Brings a negative remainder into 0 to 999999, matching the rounded-down second above:
        // micros = -1 gives 999999 and prints as 1969-12-31T23:59:59.999999Z.
        const std::int64_t fraction = ((micros % kMicrosPerSecond) + kMicrosPerSecond) % kMicrosPerSecond;
        // The zero fill keeps the fraction's place value: 42 microseconds must read .000042, not
        // .42.
        text << '.' << std::setw(6) << std::setfill('0') << fraction << 'Z';
    }
    return text.str();
}

// Names one entry's state for the JSON report; the text report describes whole sets through
// appliedText instead. The switch has no default, so a compiler can warn when a new state is not
// named here.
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

// `record` is used for badRecord only. Every check value without a case of its own reads as plain
// "damaged", so callers must sort out valid entries before they ask.
std::string damageText(EntryCheck check, std::int64_t record) {
    switch (check) {
        case EntryCheck::newerVersion:
            return "written by a newer version";
        case EntryCheck::badRecord:
            return "damaged: names record " + std::to_string(record) + ", outside 1 to " + std::to_string(kRecordCount);
        default:
            return "damaged";
    }
}

// One entry is written as "7", several as "7-9".
std::string entriesText(std::int64_t first, std::int64_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

std::string entriesText(const EntryRange& range) { return entriesText(range.first, range.last); }

// What is said of an undo or redo cut short: whether the next write finishes
// it and, if not, whether it counts.
std::string cutShortText(const ChangeSetInfo& set, bool toFinish) {
    // Both results of this function must begin with ", cut short": checkFindings removes exactly
    // that many characters to fit the rest into its own sentence.
    if (toFinish) return ", cut short: the next write finishes it";
    // Only a redo that is complete and reached still counts after being cut short. An undo never
    // does, however many of its entries were written.
    const bool counts = set.kind == HistorySource::redo && set.complete() && set.reached;
    return counts ? ", cut short" : ", cut short: counts as not done";
}

// What a change set's "applied" says: its entries' states, whether it was
// taken back, whether it was cut short.
std::string appliedText(const HistoryRow& row) {
    const ChangeSetInfo& set = row.set;
    std::string text;
    // The order of the tests is the priority: a single entry changed since decides the text for
    // the whole set. With no such entry, 3 applied and 2 not applied out of 5 found give "partly
    // (3 of 5)".
    if (set.changedSince > 0) {
        text = "changed since";
    } else if (set.notApplied == 0) {
        text = "yes";
    } else if (set.applied == 0) {
        text = "no";
    } else {
        text = "partly (" + std::to_string(set.applied) + " of " + std::to_string(set.found) + ")";
    }
    // The suffixes from here on are independent and add up, so one set can be interrupted, cut
    // short and undone at once. With 3 entries found of 5 declared this adds ", interrupted (3 of
    // 5 entries)".
    if (!set.complete()) {
        text += ", interrupted (" + std::to_string(set.found) + " of " + std::to_string(set.declaredSize) + " entries)";
    }
    if (set.cutShort()) text += cutShortText(set, row.toFinish);
    if (set.undoneBy != 0) text += (set.isUndo() ? ", redone by " : ", undone by ") + entriesText(row.undoneBy);
    return text;
}

// The common start of the source names, cut back to a folder or a word.
std::string commonSource(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string common = names.front();
    for (const std::string& name : names) {
        // `common` only ever shrinks: each name cuts it to the part they share, and once it is
        // empty it stays so.
        std::size_t same = 0;
        while (same < common.size() && same < name.size() && common[same] == name[same]) ++same;
        if (same < common.size()) common.resize(same);
    }
    // If all names are equal, the name is kept whole. Otherwise the shared start may end inside a
    // word and has to be cut back.
    const bool whole = std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == common; });
    if (!whole) {
        // A slash is kept and a space dropped: "pics/a1.png" and "pics/a2.png" share "pics/a" and
        // give "pics/", while "face 1.png" and "face 2.png" give "face". "img1.png" and "img2.png"
        // share no separator and give nothing.
        const std::size_t cut = common.find_last_of("/ ");
        common = cut == std::string::npos ? std::string() : common.substr(0, cut + (common[cut] == '/' ? 1 : 0));
    }
    return common;
}

std::string changeText(const HistoryRow& line, bool filtered) {
    const ChangeSetInfo& set = line.set;
    if (set.kind == HistorySource::editorCopy && set.found == 1 && line.names.size() == 1) {
        // "copy of record 3 to 7": a Copy's source name is its source record.
        return "copy of " + printable(line.names.front()) + " to " + std::to_string(line.records.front()) + ", " +
               plural(line.pixels, "pixel", "pixels");
    }
    std::string text = sourceName(set.kind);
    // Names the sets an undo or redo refers to: entries 4-6 and 9-12 read " of 4-6 to 9-12". When
    // a single set is referred to, the second range is left out.
    if ((set.isUndo() || set.kind == HistorySource::redo) && set.oldestReference > 0) {
        text += " of " + entriesText(line.oldestReference);
        if (!line.oneReferencedSet) text += " to " + entriesText(line.newestReference);
    } else if (set.kind == HistorySource::restore && line.reference > 0) {
        text += " before " + std::to_string(line.reference);
    }
    // front() needs a record in the row, so a row whose set has one found entry must carry that
    // record, even under a filter.
    if (set.found == 1) {
        text += ", record " + std::to_string(line.records.front()) + ", " + plural(line.pixels, "pixel", "pixels");
    } else if (filtered) {
        std::vector<int> shown = line.records;
        // unique removes only neighbouring duplicates, so the sort has to come first: 5, 3, 5
        // becomes 3, 5, 5 and then 3, 5. The number after "of" is still the entries found in the
        // whole set.
        std::sort(shown.begin(), shown.end());
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
        text += ", records " + describeRecords(shown) + " of " + std::to_string(set.found);
    } else {
        // An undo of several sets holds a record once for each set it was in:
        // counted once, when the line shows every entry of the set.
        const std::set<int> records(line.records.begin(), line.records.end());
        // Six entries over three records count as 3 when all six are in the row. If the row
        // carries fewer than the set has, the distinct records are not known and the found entries
        // are counted instead.
        const std::size_t count = line.records.size() == set.found ? records.size() : set.found;
        text += ", " + plural(count, "record", "records");
    }
    const std::string from = printable(commonSource(line.names));
    if (!from.empty()) text += ", from " + from;
    return text;
}

void printRow(const HistoryRow& row, bool filtered, std::ostream& out) {
    // A damaged entry has no set to describe, so its row is the entry number and the damage, and
    // none of the set's fields are read.
    if (row.damagedEntry != 0) {
        out << std::setw(kEntriesWidth) << row.damagedEntry << damageText(row.check, row.damagedRecord) << "\n";
        return;
    }
    std::string entries = entriesText(row.set.first, row.set.last);
    // setw pads but never cuts, so a text that fills its column brings its own space:
    // "1234567-1234568" has 15 characters against a width of 14 and would otherwise run into the
    // time. The change column below does the same at 60.
    out << std::setw(kEntriesWidth) << (entries.size() < kEntriesWidth ? entries : entries + " ")
        << std::setw(kTimeWidth) << timeText(row.timeMicros, false);
    const std::string change = changeText(row, filtered);
    out << std::setw(60) << (change.size() < 60 ? change : change + " ") << appliedText(row) << "\n";
}

}  // namespace

std::string historyText(const HistoryReport& report) {
    std::ostringstream out;
    // std::left stays set on the stream and also aligns the rows printRow writes, while setw holds
    // for the next item only and is repeated for each column.
    out << std::left << std::setw(kEntriesWidth) << "entries" << std::setw(kTimeWidth) << "time" << std::setw(60)
        << "change"
        << "applied\n";
    for (const HistoryRow& row : report.rows) printRow(row, report.filtered, out);
    if (report.tornBytes > 0) {
        out << "(a torn last entry of " << report.tornBytes << " bytes, left by an interrupted write, is ignored)\n";
    }
    return out.str();
}

std::string historyJson(const HistoryReport& report) {
    std::ostringstream out;
    out << "{\"entries\": [";
    // Empty before the first entry and a comma after it. After the loop it also tells whether
    // anything was listed, so an empty history prints "[]" without a line break inside.
    const char* separator = "";
    for (const HistoryItem& item : report.entries) {
        out << separator << "\n  {\"entry\": " << item.entry;
        separator = ",";
        // A damaged entry gets only its number and the damage, so a reader of the JSON must test
        // for "damaged" before expecting the other keys.
        if (item.check != EntryCheck::valid) {
            out << ", \"damaged\": " << printableJson(damageText(item.check, item.record)) << "}";
            continue;
        }
        // Times here are UTC with microseconds and a Z, unlike the local times of the text report.
        // A time that cannot be shown is still a string, "-".
        out << ", \"time\": " << printableJson(timeText(item.timeMicros, true)) << ", \"record\": " << item.record
            << ", \"source\": " << printableJson(sourceName(item.source)) << ", \"reference\": " << item.reference
            << ", \"pixels_changed\": " << item.pixels << ", \"applied\": " << printableJson(stateName(item.state))
            << ", \"change_set\": " << item.changeSet << ", \"source_name\": " << printableJson(item.sourceName)
            << ", \"undone_by\": " << item.undoneBy << "}";
    }
    out << (*separator != '\0' ? "\n" : "") << "], \"torn_bytes\": " << report.tornBytes << "}\n";
    return out.str();
}

namespace {

// The change a set made, for a message: "batch import, 10 records" or
// "import of record 12".
std::string describeSet(const ChangeSetInfo& set, const TakeBackReport& report) {
    // With a single record taken back the record itself is named; otherwise the set's entries are
    // counted. takeBackText calls this only when one set was taken.
    if (report.takenBack.size() == 1) {
        return sourceName(set.kind) + " of record " + std::to_string(report.takenBack.front().recordNumber);
    }
    return sourceName(set.kind) + ", " + plural(set.found, "record", "records");
}

// An undo or redo that finished the cut-short one before it, and did nothing more.
std::string finishedText(const FinishedSet& finished, const char* nothingMore) {
    // Copied into a vector because describeRecords takes one. `one` then picks the singular in all
    // three places of the sentence, which must change together.
    std::vector<int> records(finished.records.begin(), finished.records.end());
    const bool one = records.size() == 1;
    std::ostringstream out;
    out << "Finished the " << sourceName(finished.kind) << " of entries " << entriesText(finished.first, finished.last)
        << ", cut short before: " << (one ? "record " : "records ") << describeRecords(records)
        << (one ? " is" : " are") << " now as it wrote " << (one ? "it" : "them") << "; " << nothingMore << "\n";
    return out.str();
}

}  // namespace

std::string takeBackText(const TakeBackReport& report, bool redo) {
    // A nonzero first entry means this run only completed an earlier undo or redo, so this message
    // replaces the usual one and the taken sets are not looked at.
    if (report.written.finished.first != 0) {
        return finishedText(report.written.finished, redo ? "nothing more redone" : "nothing more undone");
    }
    const char* verb = redo ? "Redid (took back the undo)" : "Undid";
    const std::vector<ChangeSetInfo>& sets = report.taken;
    const std::string made = entriesText(report.written.firstEntry, report.written.lastEntry);
    // Taking back several sets writes an entry per set a record was in; the
    // message counts the records, each once.
    std::set<std::int64_t> records;
    for (const TakenBack& back : report.takenBack) records.insert(back.recordNumber);
    std::ostringstream out;
    // A set of one entry is named by its number alone. Here and in the next branch only one set
    // was taken, so front() is that set.
    if (sets.size() == 1 && report.takenBack.size() == 1) {
        out << verb << " entry " << sets.front().first << " (" << describeSet(sets.front(), report) << "): record "
            << report.takenBack.front().recordNumber << " is as before it (entry " << made << ")\n";
    } else if (sets.size() == 1) {
        out << verb << " entries " << entriesText(sets.front().first, sets.front().last) << " ("
            << describeSet(sets.front(), report) << "): " << report.takenBack.size()
            << " records are as before them (entries " << made << ")\n";
    } else {
        // The sets are expected newest first, so the lowest entry is in back() and the highest in
        // front(): sets 20-22 and 15-19 read "entries 15 to 22". The verb is part of the words
        // given to plural, so that it agrees with the count.
        out << verb << " " << sets.size() << " change sets, entries " << sets.back().first << " to "
            << sets.front().last << ": " << plural(records.size(), "record is", "records are")
            << " as before them (entries " << made << ")\n";
    }
    return out.str();
}

std::string restoreText(const RestoreReport& report) {
    std::ostringstream out;
    for (std::size_t i = 0; i < report.restored.size(); ++i) {
        // The new entry's number comes from the position in the list: with firstEntry 41 the third
        // record is entry 43. This holds only while `restored` is in the order the entries were
        // written.
        out << "Record " << report.restored[i].record << " of " << report.archive.string() << " is as before entry "
            << report.restored[i].entry << " (entry " << report.written.firstEntry + static_cast<std::int64_t>(i)
            << ")\n";
    }
    for (const RestoredRecord& already : report.already) {
        out << "Record " << already.record << " of " << report.archive.string() << " is already as before entry "
            << already.entry << ": unchanged, nothing written\n";
    }
    return out.str();
}

namespace {

// What check found, in words: notes, and problems (each makes it fail).
void checkFindings(const CheckReport& report, std::vector<std::string>& notes, std::vector<std::string>& problems) {
    // Widened to 64 bits before the multiplication, so the product is not computed in int.
    constexpr std::int64_t kArchiveBytes = std::int64_t{kRecordCount} * kRecordBytes;
    if (report.length != kArchiveBytes) {
        problems.push_back("the archive is " + std::to_string(report.length) + " bytes long, not " +
                           std::to_string(kRecordCount) + " x " + std::to_string(kRecordBytes) + " = " +
                           std::to_string(kArchiveBytes));
    }
    for (const HistoryItem& item : report.damaged) {
        problems.push_back("entry " + std::to_string(item.entry) + " is " + damageText(item.check, item.record));
    }
    // The count covers all damaged entries, the list only the first kListedDamage, so the rest is
    // summed up. That line is one problem in the closing total, however many entries it stands
    // for.
    if (report.damagedCount > CheckReport::kListedDamage) {
        problems.push_back("and " + std::to_string(report.damagedCount - CheckReport::kListedDamage) +
                           " more damaged entries");
    }
    if (report.freeSlots > 0) {
        notes.push_back(std::to_string(report.freeSlots) + " free slots (zero bytes) among the entries are free space");
    }
    if (report.tornBytes > 0) {
        notes.push_back("a torn last entry (" + std::to_string(report.tornBytes) +
                        " bytes, an interrupted write) is ignored and cut off at the next write");
    }
    for (const CheckedSet& checked : report.unfinished) {
        const ChangeSetInfo& set = checked.set;
        // This test and the next are separate, so a set that is both cut short and incomplete gets
        // two notes.
        if (set.cutShort()) {
            // Drops the prefix already said in this sentence: ", cut short: the next write
            // finishes it" leaves ": the next write finishes it". If the prefix is the whole text,
            // nothing is left to append.
            notes.push_back(sourceName(set.kind) + " " + entriesText(set.first, set.last) + " was cut short" +
                            cutShortText(set, checked.toFinish).substr(std::string(", cut short").size()));
        }
        if (!set.complete()) {
            notes.push_back("change set " + entriesText(set.first, set.last) + " was interrupted (" +
                            std::to_string(set.found) + " of " + std::to_string(set.declaredSize) +
                            " entries written)");
        }
    }
    for (const CheckedRecord& record : report.notHolding) {
        const std::string entry = "entry " + std::to_string(record.entry);
        // Any state other than notApplied becomes a problem, so the list must not contain records
        // that still hold what their entry wrote.
        if (record.state == EntryState::notApplied) {
            notes.push_back("record " + std::to_string(record.record) + ": " + entry +
                            " was not applied (interrupted before the write); the record is as it found it");
        } else {
            problems.push_back("record " + std::to_string(record.record) + ": differs from what " + entry +
                               " wrote (written by another program since)");
        }
    }
}

std::string jsonStrings(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (std::size_t at = 0; at < texts.size(); ++at) list += (at ? ", " : "") + printableJson(texts[at]);
    return list + "]";
}

std::string rangeJson(std::int64_t first, std::int64_t last) {
    return "{\"first\": " + std::to_string(first) + ", \"last\": " + std::to_string(last) + "}";
}

}  // namespace

std::string checkText(const CheckReport& report) {
    std::vector<std::string> notes;
    std::vector<std::string> problems;
    // Both report forms take their findings from this one function, so text and JSON name the same
    // notes and problems in the same order.
    checkFindings(report, notes, problems);
    std::ostringstream out;
    out << report.archive.string() << ": " << report.length << " bytes\n";
    out << historyNameOf(report.archive.string()) << ": " << plural(report.validEntries, "entry", "entries")
        << (report.tornBytes > 0 ? ", a torn tail" : "") << "\n";
    for (const std::string& note : notes) out << "note: " << note << "\n";
    for (const std::string& problem : problems) out << problem << "\n";
    // Notes do not count here: an archive with a torn tail and no problems still ends in OK.
    out << (problems.empty() ? "OK" : plural(problems.size(), "problem", "problems")) << "\n";
    return out.str();
}

std::string checkJson(const CheckReport& report) {
    std::vector<std::string> notes;
    std::vector<std::string> problems;
    checkFindings(report, notes, problems);
    // "ok" is the report's own flag, whereas checkText decides by whether the problem list is
    // empty. A new kind of problem in checkFindings therefore has to be reflected in that flag
    // too.
    return "{\"archive\": " + printableJson(report.archive.string()) + ", \"bytes\": " + std::to_string(report.length) +
           ", \"entries\": " + std::to_string(report.validEntries) +
           ", \"torn_bytes\": " + std::to_string(report.tornBytes) + ", \"notes\": " + jsonStrings(notes) +
           ", \"problems\": " + jsonStrings(problems) + ", \"ok\": " + (report.ok ? "true" : "false") + "}\n";
}

std::string takeBackJson(const TakeBackReport& report) {
    std::string json = "{\"archive\": " + printableJson(report.archive.string()) + ", \"taken\": [";
    for (std::size_t at = 0; at < report.taken.size(); ++at) {
        const ChangeSetInfo& set = report.taken[at];
        json += std::string(at ? ", " : "") + "{\"entries\": " + rangeJson(set.first, set.last) +
                ", \"source\": " + printableJson(sourceName(set.kind)) + "}";
    }
    // The set drops repeated records and sorts them: a record taken back from two sets is listed
    // once.
    std::set<int> records;
    for (const TakenBack& back : report.takenBack) records.insert(back.recordNumber);
    // A first entry of 0 means that no new entries were written, and the key then holds null
    // instead of a range.
    json += "], \"records\": " + jsonNumbers({records.begin(), records.end()}) + ", \"entries\": " +
            (report.written.firstEntry != 0 ? rangeJson(report.written.firstEntry, report.written.lastEntry) : "null");
    const FinishedSet& finished = report.written.finished;
    json += ", \"finished\": ";
    if (finished.first == 0) return json + "null}\n";
    return json + "{\"entries\": " + rangeJson(finished.first, finished.last) +
           ", \"source\": " + printableJson(sourceName(finished.kind)) +
           ", \"records\": " + jsonNumbers({finished.records.begin(), finished.records.end()}) + "}}\n";
}

std::string restoreJson(const RestoreReport& report) {
    // Builds both lists. A firstEntry of 0 leaves out the "entry" key, as for records that were
    // already right and got no entry; otherwise the number follows from the position, as in
    // restoreText.
    const auto list = [](const std::vector<RestoredRecord>& records, std::int64_t firstEntry) {
        std::string json = "[";
        for (std::size_t at = 0; at < records.size(); ++at) {
            json += std::string(at ? ", " : "") + "{\"record\": " + std::to_string(records[at].record) +
                    ", \"before_entry\": " + std::to_string(records[at].entry);
            if (firstEntry != 0) json += ", \"entry\": " + std::to_string(firstEntry + static_cast<std::int64_t>(at));
            json += "}";
        }
        return json + "]";
    };
    return "{\"archive\": " + printableJson(report.archive.string()) +
           ", \"restored\": " + list(report.restored, report.written.firstEntry) +
           ", \"already\": " + list(report.already, 0) + "}\n";
}

}  // namespace vexo
