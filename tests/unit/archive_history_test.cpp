#include "portrait/records/archive_history.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "shell/files/crc32.hpp"
#include "shell/files/sys_calls.hpp"
#include "shell/menu/main_menu.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/tool_fixture.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::ArchiveWorkspace;
using testing::fatalMessageOf;
using testing::randomRecord;
using testing::recordOf;
using testing::runToolWith;
using testing::TempFolder;

constexpr std::size_t kEntry = kHistoryEntryBytes;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
std::string textOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

HistoryEntry entryOf(int recordNumber, unsigned seed, HistorySource source = HistorySource::toolImport) {
    return HistoryEntry{1'700'000'000'000'000 + seed, source, recordNumber, 0, randomRecord(seed),
                        randomRecord(seed + 1000)};
}

std::string encoded(const HistoryEntry& entry) { return textOf(encodeEntry(entry)); }

TEST(HistoryFormat, Crc32IsTheIeeeOne) {
    EXPECT_EQ(crc32Of(bytesOf("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32Of({}), 0u);
}

TEST(HistoryFormat, AnEntryReadsBackAndAnyChangedByteFailsItsChecksum) {
    const HistoryEntry entry{-5, HistorySource::undo, 307, 42, randomRecord(1), randomRecord(2)};
    const EncodedEntry bytes = encodeEntry(entry);
    ASSERT_EQ(bytes.size(), 3868u);
    HistoryEntry read;
    ASSERT_EQ(decodeEntry(bytes, read), EntryCheck::valid);
    EXPECT_EQ(read, entry);
    for (const std::size_t at : {0u, 5u, 9u, 17u, 21u, 24u, 1944u, 3863u, 3867u}) {
        EncodedEntry damaged = bytes;
        damaged[at] ^= 0x10;
        EXPECT_EQ(decodeEntry(damaged, read), EntryCheck::badChecksum) << "byte " << at;
    }
}

TEST(HistoryFormat, AnEntryOfAnotherVersionIsRecognisedAsSuch) {
    EncodedEntry bytes = encodeEntry(entryOf(3, 1));
    bytes[4] = 2;  // the version
    const std::uint32_t crc = crc32Of(std::span(bytes).first(kEntry - 4));
    for (int i = 0; i < 4; ++i)
        bytes[kEntry - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    HistoryEntry read;
    EXPECT_EQ(decodeEntry(bytes, read), EntryCheck::newerVersion);
}

TEST(HistoryFormat, TornTailsAndDamagedEntries) {
    const std::string a = encoded(entryOf(1, 1)), b = encoded(entryOf(2, 2)), c = encoded(entryOf(3, 3));
    std::string damaged = b;
    damaged[100] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t entries;
        std::size_t valid;
        std::int64_t torn;
    } cases[] = {
        {"empty", "", 0, 0, 0},
        {"whole", a + b + c, 3, 3, 0},
        {"a partial last entry", a + b + c.substr(0, 1000), 2, 2, 1000},
        {"a few bytes of one", a + c.substr(0, 3), 1, 1, 3},
        {"a last entry of the full size with a bad checksum", a + damaged, 1, 1, static_cast<std::int64_t>(kEntry)},
        {"a damaged entry in the middle is kept and named", a + damaged + c, 3, 2, 0},
        {"free slots", a + b + std::string(3 * kEntry, '\0'), 2, 2, 0},
        {"a torn entry among free slots", a + damaged + std::string(3 * kEntry + 5, '\0'), 1, 1,
         static_cast<std::int64_t>(kEntry)},
        {"a free slot in the middle is damage", a + std::string(kEntry, '\0') + c, 3, 2, 0},
    };
    for (const Case& test : cases) {
        const HistoryRead read = parseHistory(bytesOf(test.bytes));
        EXPECT_EQ(read.entries.size(), test.entries) << test.name;
        EXPECT_EQ(read.valid().size(), test.valid) << test.name;
        EXPECT_EQ(read.tornBytes, test.torn) << test.name;
    }
}

TEST(HistoryFormat, PixelsChangedCountsPixelsNotBits) {
    PortraitRecord before;
    PortraitRecord after;
    after.bytes[0] = 0x80;  // pixel (1,1), plane 1
    after.bytes[1] = 0x80;  // the same pixel, plane 2
    after.bytes[2] = 0x01;  // pixel (8,1), plane 3
    after.bytes[kRecordBytes - 1] = 0xFF;
    EXPECT_EQ(pixelsChanged(before, after), 10);
    EXPECT_EQ(pixelsChanged(after, after), 0);
}

// What followed an entry decides its state: the next entry of the same
// record, or the archive for the newest.
TEST(HistoryStates, AppliedNotAppliedAndChangedSince) {
    const PortraitRecord A = randomRecord(1), B = randomRecord(2), C = randomRecord(3), X = randomRecord(4);
    auto entry = [](int record, const PortraitRecord& before, const PortraitRecord& after) {
        return encoded(HistoryEntry{0, HistorySource::toolImport, record, 0, before, after});
    };
    std::vector<PortraitRecord> archive(kRecordCount);
    archive[11] = C;                             // record 12
    archive[4] = X;                              // record 5
    archive[6] = A;                              // record 7
    const std::string bytes = entry(12, A, B)    // followed by B -> C: applied
                              + entry(12, B, X)  // never written: the next one starts from B
                              + entry(12, B, C)  // the archive holds C: applied
                              + entry(5, A, B)   // the archive holds X: another program wrote it
                              + entry(7, A, B);  // the archive still holds A: not applied
    const HistoryRead history = parseHistory(bytesOf(bytes));
    const std::vector<EntryState> states = entryStates(history, archive);
    const std::vector<EntryState> expected = {EntryState::applied, EntryState::notApplied, EntryState::applied,
                                              EntryState::changedSince, EntryState::notApplied};
    EXPECT_EQ(states, expected);
    // The newest written change not yet undone: entry 4 (entry 5 never happened).
    EXPECT_EQ(entryToUndo(history, states), std::optional<std::size_t>(3));
}

TEST(HistoryStates, UndoWalksBackPastUndoneChanges) {
    const PortraitRecord A = randomRecord(1), B = randomRecord(2), C = randomRecord(3);
    auto entry = [](HistorySource source, std::uint32_t reference, const PortraitRecord& before,
                    const PortraitRecord& after) {
        return encoded(HistoryEntry{0, source, 12, reference, before, after});
    };
    std::vector<PortraitRecord> archive(kRecordCount);
    archive[11] = B;
    const HistoryRead history =
        parseHistory(bytesOf(entry(HistorySource::toolImport, 0, A, B) + entry(HistorySource::toolImport, 0, B, C) +
                             entry(HistorySource::undo, 2, C, B)));
    EXPECT_EQ(entryToUndo(history, entryStates(history, archive)), std::optional<std::size_t>(0));
}

// A write-back through the editor's file services of record `n` of the
// archive in `folder`.
void writeBack(const TempFolder& folder, int n, const PortraitRecord& record) {
    FileServices files(folder.path());
    PortraitArchive archive(files, kArchiveFileNumber);
    writeRecordWithHistory(files, archive, kArchiveName, RecordChange{n, record, HistorySource::editorSave});
    archive.close();
}

// The history in the folder; none is empty.
HistoryRead historyIn(const TempFolder& folder) {
    const std::string name = historyNameOf(kArchiveName);
    return parseHistory(bytesOf(folder.exists(name) ? folder.read(name) : std::string()));
}

// The file grows by kHistoryGrowthEntries slots; an entry cut short by a
// crash, in a free slot or past the end, is written over by the next one.
TEST(HistoryWriteBack, TheEntryHoldsBeforeAndAfterAndATornTailIsWrittenOver) {
    const std::size_t grown = kEntry * kHistoryGrowthEntries;
    const std::string torn = encoded(entryOf(3, 3)).substr(0, 777);
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> tear;  // the history after one write-back -> torn
        std::size_t length;                                   // after the next write-back
    } cases[] = {
        {"no tear", [](const std::string& h) { return h; }, grown},
        {"in a free slot", [&](const std::string& h) { return h.substr(0, kEntry) + torn + h.substr(kEntry + 777); },
         grown},
        {"a whole slot with a bad checksum",
         [&](const std::string& h) {
             return h.substr(0, kEntry) + torn + std::string(kEntry - 777, 'x') + h.substr(2 * kEntry);
         },
         grown},
        {"past the end", [&](const std::string& h) { return h.substr(0, kEntry) + torn; }, kEntry + grown},
    };
    for (const Case& test : cases) {
        TempFolder folder;
        const auto records = testing::generatedRecords();
        testing::writeArchive(folder, records);
        writeBack(folder, 12, randomRecord(50));
        const std::string name = historyNameOf(kArchiveName);
        ASSERT_EQ(folder.read(name).size(), grown);
        folder.write(name, test.tear(folder.read(name)));
        writeBack(folder, 300, randomRecord(51));
        const HistoryRead read = historyIn(folder);
        ASSERT_EQ(read.entries.size(), 2u) << test.name;
        EXPECT_EQ(read.tornBytes, 0) << test.name;
        EXPECT_EQ(folder.read(name).size(), test.length) << test.name;
        const HistoryEntry& first = read.entries[0].entry;
        EXPECT_EQ(first.recordNumber, 12);
        EXPECT_EQ(first.before, records[11]);
        EXPECT_EQ(first.after, randomRecord(50));
        EXPECT_EQ(first.source, HistorySource::editorSave);
        EXPECT_EQ(read.entries[1].entry.before, records[299]) << test.name;
        EXPECT_EQ(read.entries[1].entry.after, randomRecord(51)) << test.name;
        EXPECT_EQ(recordOf(folder.read(std::string(kArchiveName)), 300), randomRecord(51));
    }
}

TEST(HistoryWriteBack, AHistoryOfANewerVersionIsNotAppendedTo) {
    TempFolder folder;
    const std::string archive = testing::writeArchive(folder, testing::generatedRecords());
    EncodedEntry newer = encodeEntry(entryOf(3, 1));
    newer[4] = 9;
    const std::uint32_t crc = crc32Of(std::span(newer).first(kEntry - 4));
    for (int i = 0; i < 4; ++i)
        newer[kEntry - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    folder.write(historyNameOf(kArchiveName), textOf(newer));
    EXPECT_EQ(fatalMessageOf([&] { writeBack(folder, 4, randomRecord(9)); }), fatal::kIllegalFunctionCall);
    EXPECT_EQ(folder.read(std::string(kArchiveName)), archive);
    EXPECT_EQ(folder.read(historyNameOf(kArchiveName)), textOf(newer));
}

// Every file operation of a write-back fails in turn: the archive is as it was
// or holds the whole new record, and then the history holds its entry (the
// entry is flushed before the record is written); the failure is reported
// with its fixed message.
TEST(HistoryWriteBack, AFailureAtAnyCallLeavesTheArchiveOldOrNewWithItsEntry) {
    for (const auto& [error, message] :
         {std::pair{ENOSPC, fatal::kDiskFull}, std::pair{EIO, fatal::kIllegalFunctionCall},
          std::pair{EACCES, fatal::kPermissionDenied}}) {
        for (const bool historyExists : {false, true}) {
            for (int nth = 1;; ++nth) {
                TempFolder folder;
                const std::string old = testing::writeArchive(folder, testing::generatedRecords());
                if (historyExists) writeBack(folder, 20, randomRecord(70));
                const std::string oldArchive = folder.read(std::string(kArchiveName));
                const std::size_t oldEntries = historyIn(folder).valid().size();
                const PortraitRecord record = randomRecord(71);
                std::string reported;
                bool fired = false;
                {
                    sys::FailNthCall fault(nth, error);
                    reported = fatalMessageOf([&] { writeBack(folder, 12, record); });
                    fired = fault.fired();
                }
                const std::string after = folder.read(std::string(kArchiveName));
                const HistoryRead history = historyIn(folder);
                const bool changed = after != oldArchive;
                ASSERT_EQ(after.size(), old.size());
                if (changed) {
                    EXPECT_EQ(recordOf(after, 12), record) << "call " << nth;
                    ASSERT_EQ(history.valid().size(), oldEntries + 1) << "call " << nth;
                    EXPECT_EQ(history.valid().back()->entry.after, record);
                }
                if (!reported.empty()) {
                    EXPECT_EQ(reported, message) << "call " << nth;
                } else {
                    EXPECT_TRUE(changed) << "call " << nth << ": no report and no write";
                }
                if (!fired) break;
            }
        }
    }
}

// The editor: Copy 5 -> 9, an Edit save into 12, then vexo-tool imports
// into 12; undo twice gives 12 its first state and leaves 9 the copy;
// restore 9 --original gives 9 its first state.
TEST(HistoryCommands, UndoAndRestoreAfterCopyEditSaveAndImport) {
    ArchiveWorkspace w(1, testing::Workspace::Start::AsTheProgramStarts);
    // View 3 (for the Edit), Copy 5 -> 9, Edit saved into 12, Quit.
    w.platform.type("13\r 35\r9\r 2y\r1l2l3\ty12\r4 ");
    MainMenu(w.services).run();
    const std::string archive = (w.folder / "kaodata.dat").string();
    const std::string picture = (w.folder / "face.png").string();
    testing::writePngFixture(picture, testing::recordPicture(randomRecord(99)),
                             {"rgb8", 2 /* PNG_COLOR_TYPE_RGB */, 8});
    ASSERT_EQ(runToolWith({"import", archive, "12", picture}).status, 0);
    auto record = [&](int n) { return recordOf(w.folder.read("kaodata.dat"), n); };
    EXPECT_EQ(record(9), w.records[4]);
    EXPECT_EQ(record(12), randomRecord(99));

    const testing::ToolRun table = runToolWith({"history", archive});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("copy"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("editor save"), std::string::npos) << table.out;
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 4) << table.out;

    ASSERT_EQ(runToolWith({"undo", archive}).status, 0);
    EXPECT_NE(record(12), w.records[11]);  // the Edit save is back
    ASSERT_EQ(runToolWith({"undo", archive}).status, 0);
    EXPECT_EQ(record(12), w.records[11]);
    EXPECT_EQ(record(9), w.records[4]);
    ASSERT_EQ(runToolWith({"restore", archive, "9", "--original"}).status, 0);
    EXPECT_EQ(record(9), w.records[8]);
    // Undo the restore: the copy again.
    ASSERT_EQ(runToolWith({"undo", archive}).status, 0);
    EXPECT_EQ(record(9), w.records[4]);
    // restore 12 --before 3 (the import): the Edit save.
    ASSERT_EQ(runToolWith({"restore", archive, "12", "--before", "3"}).status, 0);
    const HistoryRead history = parseHistory(bytesOf(w.folder.read("kaodata.dat.history")));
    ASSERT_EQ(history.valid().size(), 8u);
    EXPECT_EQ(record(12), history.entries[1].entry.after);
    const testing::ToolRun check = runToolWith({"check", archive});
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST(HistoryCommands, JsonOfTheTable) {
    TempFolder folder;
    testing::writeArchive(folder, testing::generatedRecords());
    writeBack(folder, 7, randomRecord(3));
    const testing::ToolRun run = runToolWith({"history", (folder / "kaodata.dat").string(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("{\"entries\": [\n  {\"entry\": 1, \"time\": \"", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\"record\": 7, \"source\": \"editor save\", \"reference\": 0, \"pixels_changed\": "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"applied\": \"yes\"}\n], \"torn_bytes\": 0}\n"), std::string::npos) << run.out;
}

// check: 0 when every record holds what its newest entry wrote; 1 with the
// record written by another program since, or an archive of the wrong length.
TEST(HistoryCommands, CheckFindsRecordsWrittenBehindItsBack) {
    TempFolder folder;
    std::string archive = testing::writeArchive(folder, testing::generatedRecords());
    const std::string path = (folder / "kaodata.dat").string();
    EXPECT_EQ(runToolWith({"check", path}).status, 0);  // no history: nothing to find
    writeBack(folder, 7, randomRecord(3));
    writeBack(folder, 8, randomRecord(4));
    EXPECT_EQ(runToolWith({"check", path}).status, 0);
    archive = folder.read("kaodata.dat");
    archive[recordPosition(8) - 1 + 10] ^= 1;
    folder.write("kaodata.dat", archive);
    const testing::ToolRun changed = runToolWith({"check", path});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find("record 8: differs from what entry 2 wrote"), std::string::npos) << changed.out;
    EXPECT_EQ(changed.out.find("record 7"), std::string::npos) << changed.out;
    folder.write("kaodata.dat", archive + "x");
    const testing::ToolRun longer = runToolWith({"check", path});
    EXPECT_EQ(longer.status, 1);
    EXPECT_NE(longer.out.find("589441 bytes long, not 307 x 1920 = 589440"), std::string::npos) << longer.out;
}

TEST(HistoryCommands, NothingToUndoAndNoSuchEntryWriteNothing) {
    TempFolder folder;
    const std::string archive = testing::writeArchive(folder, testing::generatedRecords());
    const std::string path = (folder / "kaodata.dat").string();
    const testing::ToolRun undo = runToolWith({"undo", path});
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "vexo-tool: " + path + ".history: nothing to undo\n");
    writeBack(folder, 7, randomRecord(3));
    const std::string history = folder.read("kaodata.dat.history");
    EXPECT_EQ(runToolWith({"restore", path, "8", "--before", "1"}).status, 1);
    EXPECT_EQ(runToolWith({"restore", path, "8", "--original"}).status, 1);
    EXPECT_EQ(runToolWith({"restore", path, "8"}).status, 2);
    EXPECT_EQ(folder.read("kaodata.dat.history"), history);
    EXPECT_EQ(recordOf(folder.read("kaodata.dat"), 8), recordOf(archive, 8));
}

TEST(HistoryCommands, ReadingNeverWritesTheHistory) {
    TempFolder folder;
    testing::writeArchive(folder, testing::generatedRecords());
    const std::string path = (folder / "kaodata.dat").string();
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"history", path},
                                                      {"check", path},
                                                      {"export", path, "3", (folder / "o.png").string()},
                                                      {"sheet", path, (folder / "s.png").string()}}) {
        EXPECT_EQ(runToolWith(arguments).status, 0) << arguments[0];
        EXPECT_FALSE(folder.exists("kaodata.dat.history")) << arguments[0];
    }
}

// A history that cannot be written (here a folder stands in its name) leaves
// the archive as it was, reported on one line naming the history.
TEST(HistoryCommands, AnImportWhoseHistoryCannotBeWrittenWritesNothing) {
    TempFolder folder;
    const std::string archive = testing::writeArchive(folder, testing::generatedRecords());
    const std::string picture = (folder / "face.png").string();
    testing::writePngFixture(picture, testing::recordPicture(randomRecord(99)), {"rgb8", 2, 8});
    std::filesystem::create_directory(folder / "kaodata.dat.history");
    const std::string path = (folder / "kaodata.dat").string();
    const testing::ToolRun run = runToolWith({"import", path, "12", picture});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vexo-tool: " + path + ".history: Permission denied\n");
    EXPECT_EQ(folder.read("kaodata.dat"), archive);
}

// The editor's Copy whose history cannot be written ends in the usual failure
// report, with the archive as it was.
TEST(HistoryCommands, ACopyWhoseHistoryCannotBeWrittenFailsAsAnyWrite) {
    ArchiveWorkspace w(1, testing::Workspace::Start::AsTheProgramStarts);
    std::filesystem::create_directory(w.folder / "kaodata.dat.history");
    w.platform.type("35\r9\r 4 ");
    EXPECT_EQ(fatalMessageOf([&] { MainMenu(w.services).run(); }), fatal::kPermissionDenied);
    EXPECT_EQ(w.folder.read("kaodata.dat"), w.archive);
}

// Starts the real vexo-tool with `arguments`; its output goes nowhere.
pid_t startTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {testing::toolBinary().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int waitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two vexo-tool imports into the same record at once, 100 times: the lock
// puts them one after the other, so the second entry starts from what the
// first wrote, and the archive holds what the second wrote.
TEST(HistoryConcurrency, TwoImportsAtOnceGoInOneOrder) {
    TempFolder folder;
    testing::writeArchive(folder, testing::generatedRecords());
    const std::string archive = (folder / "kaodata.dat").string();
    const PortraitRecord first = randomRecord(201), second = randomRecord(202);
    testing::writePngFixture(folder / "a.png", testing::recordPicture(first), {"rgb8", 2, 8});
    testing::writePngFixture(folder / "b.png", testing::recordPicture(second), {"rgb8", 2, 8});
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t a = startTool({"import", archive, "12", (folder / "a.png").string()});
        const pid_t b = startTool({"import", archive, "12", (folder / "b.png").string()});
        ASSERT_EQ(waitFor(a), 0);
        ASSERT_EQ(waitFor(b), 0);
    }
    const HistoryRead history = historyIn(folder);
    ASSERT_EQ(history.valid().size(), 2u * kRounds);
    EXPECT_EQ(history.tornBytes, 0);
    PortraitRecord previous = testing::generatedRecords()[11];
    int firstWins = 0;
    for (int round = 0; round < kRounds; ++round) {
        const HistoryEntry& one = history.entries[2 * static_cast<std::size_t>(round)].entry;
        const HistoryEntry& two = history.entries[2 * static_cast<std::size_t>(round) + 1].entry;
        EXPECT_EQ(one.before, previous) << "round " << round;
        EXPECT_EQ(two.before, one.after) << "round " << round;
        EXPECT_NE(one.after, two.after) << "round " << round;
        EXPECT_TRUE(one.after == first || one.after == second) << "round " << round;
        if (one.after == first) ++firstWins;
        previous = two.after;
    }
    EXPECT_EQ(recordOf(folder.read("kaodata.dat"), 12), previous);
    std::cout << "concurrent imports: " << kRounds << " rounds, the first started ran first " << firstWins
              << " times\n";
    EXPECT_EQ(runToolWith({"check", archive}).status, 0);
}

}  // namespace
}  // namespace vexo
