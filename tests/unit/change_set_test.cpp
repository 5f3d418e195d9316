// Change sets: one command, one change set; undo, undo --to and redo take
// back whole change sets; a history of the first release's format is read,
// undone and extended without loss.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "shell/files/sys_calls.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/fault_hooks.hpp"
#include "tests/support/history_fixture.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

using testing::EncodedEntryV1;
using testing::encodeEntryV1;
using testing::HistoryRead;
using testing::randomRecord;
using testing::readHistory;
using testing::recordOf;
using testing::runToolWith;
using testing::TempFolder;

struct Archive {
    TempFolder folder;
    std::vector<PortraitRecord> original = testing::generatedRecords();
    std::string path;
    Archive() {
        testing::writeArchive(folder, original);
        path = (folder / "kaodata.dat").string();
    }
    PortraitRecord record(int n) const { return recordOf(folder.read("kaodata.dat"), n); }
    // A picture of randomRecord(seed) in faces/NNN.png, for record n.
    std::string picture(int n, unsigned seed) const {
        std::filesystem::create_directories(folder / "faces");
        char name[32];
        std::snprintf(name, sizeof name, "faces/%03d.png", n);
        testing::writePngFixture(folder / name, testing::recordPicture(randomRecord(seed)), {"rgb8", 2, 8});
        return (folder / name).string();
    }
    testing::ToolRun run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin() + 1, path);
        return runToolWith(arguments);
    }
    // Imports pictures of randomRecord(seed + n) into records `numbers` as one batch.
    void batch(const std::vector<int>& numbers, unsigned seed) const {
        std::vector<std::string> arguments = {"import"};
        for (const int n : numbers) arguments.push_back(picture(n, seed + static_cast<unsigned>(n)));
        const testing::ToolRun imported = run(arguments);
        ASSERT_EQ(imported.status, 0) << imported.err;
    }
    void single(int n, unsigned seed) const {
        const testing::ToolRun imported = run({"import", std::to_string(n), picture(n, seed)});
        ASSERT_EQ(imported.status, 0) << imported.err;
    }
    // Each entry's "undone_by" (0: not taken back), as `history --json` says.
    std::vector<int> undoneMarks() const {
        const std::string json = run({"history", "--json"}).out;
        static const std::regex field(R"("undone_by": (\d+))");
        std::vector<int> marks;
        for (auto it = std::sregex_iterator(json.begin(), json.end(), field); it != std::sregex_iterator(); ++it) {
            marks.push_back(std::stoi((*it)[1]));
        }
        return marks;
    }
    std::vector<std::string> historyLines() const {
        std::istringstream text(run({"history"}).out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
};

TEST(ChangeSets, ABatchOfTenIsOneLineAndOneUndoTakesItBack) {
    Archive a;
    const std::vector<int> numbers = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    a.batch(numbers, 100);
    for (const int n : numbers) ASSERT_EQ(a.record(n), randomRecord(100 + static_cast<unsigned>(n)));
    std::vector<std::string> lines = a.historyLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("1-10 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("batch import, 10 records, from " + (a.folder / "faces").string() + "/"), std::string::npos)
        << lines[1];
    const testing::ToolRun undo = a.run({"undo"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out,
              "Undid entries 1-10 (batch import, 10 records): 10 records are as before them (entries 11-20)\n");
    for (const int n : numbers) EXPECT_EQ(a.record(n), a.original[static_cast<std::size_t>(n - 1)]) << n;
    lines = a.historyLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("yes, undone by 11-20"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("undo of 1-10, 10 records"), std::string::npos) << lines[2];
    // A history range shows the change sets of those records only.
    const testing::ToolRun some = a.run({"history", "5,9"});
    EXPECT_NE(some.out.find("batch import, records 5,9 of 10"), std::string::npos) << some.out;
    const testing::ToolRun since = a.run({"history", "--since", "10"});
    EXPECT_EQ(since.out.find("batch import"), std::string::npos) << since.out;
    EXPECT_NE(since.out.find("11-20"), std::string::npos) << since.out;
    EXPECT_EQ(a.run({"check"}).status, 0);
    EXPECT_EQ(a.run({"undo"}).status, 1);  // the undo itself is not undone; nothing is left
}

TEST(ChangeSets, UndoToAnEntryTakesBackEverySetAfterIt) {
    Archive a;
    a.single(20, 1);            // entry 1
    a.batch({20, 21, 22}, 10);  // entries 2-4
    a.single(22, 3);            // entry 5
    a.batch({23, 24}, 20);      // entries 6-7
    const testing::ToolRun inside = a.run({"undo", "--to", "3"});
    EXPECT_EQ(inside.status, 1);
    EXPECT_NE(inside.err.find("entry 3 is inside change set 2-4; --to takes 4 or 1"), std::string::npos) << inside.err;
    const testing::ToolRun undo = a.run({"undo", "--to", "1"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, "Undid 3 change sets, entries 2 to 7: 5 records are as before them (entries 8-13)\n");
    EXPECT_EQ(a.record(20), randomRecord(1));  // as entry 1 left it
    for (const int n : {21, 22, 23, 24}) EXPECT_EQ(a.record(n), a.original[static_cast<std::size_t>(n - 1)]) << n;
    const std::vector<std::string> lines = a.historyLines();
    ASSERT_EQ(lines.size(), 6u);
    for (const std::size_t i : {2u, 3u, 4u}) EXPECT_NE(lines[i].find("undone by 8-13"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[1].find("undone"), std::string::npos) << lines[1];
    // Record 22 was in two of the sets: its two entries are one record.
    EXPECT_NE(lines[5].find(", 5 records"), std::string::npos) << lines[5];
    // The next undo takes back entry 1.
    ASSERT_EQ(a.run({"undo"}).status, 0);
    EXPECT_EQ(a.record(20), a.original[19]);
    EXPECT_EQ(a.run({"check"}).status, 0);
}

TEST(ChangeSets, RedoTakesBackTheUndoAndIsRefusedAfterANewWrite) {
    Archive a;
    a.batch({30, 31}, 40);
    a.single(32, 50);
    ASSERT_EQ(a.run({"undo"}).status, 0);  // the import into 32
    ASSERT_EQ(a.run({"undo"}).status, 0);  // the batch
    EXPECT_EQ(a.record(30), a.original[29]);
    // Redo gives back the newest undo first: the batch.
    const testing::ToolRun redo = a.run({"redo"});
    ASSERT_EQ(redo.status, 0) << redo.err;
    EXPECT_EQ(a.record(30), randomRecord(70));
    EXPECT_EQ(a.record(32), a.original[31]);
    ASSERT_EQ(a.run({"redo"}).status, 0);
    EXPECT_EQ(a.record(32), randomRecord(50));
    EXPECT_EQ(a.run({"redo"}).status, 1);  // nothing undone is left
    // Undo after a redo takes back the redo; redo again gives it back.
    ASSERT_EQ(a.run({"undo"}).status, 0);
    EXPECT_EQ(a.record(32), a.original[31]);
    ASSERT_EQ(a.run({"redo"}).status, 0);
    EXPECT_EQ(a.record(32), randomRecord(50));
    ASSERT_EQ(a.run({"undo"}).status, 0);
    a.single(33, 60);  // a new write after the undo
    const testing::ToolRun refused = a.run({"redo"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("nothing to redo: entry 13 was written since the last undo"), std::string::npos)
        << refused.err;
    EXPECT_EQ(a.record(32), a.original[31]);
    EXPECT_EQ(a.run({"check"}).status, 0);
}

// An archive of 0 bytes holds no records: undo, redo and restore say so,
// with or without a history; a short one is refused naming the record the
// change would write past its end, or told there is nothing to undo. Status 1,
// nothing written, no history made.
TEST(ChangeSets, AnEmptyOrShortArchiveIsToldWhatItLacks) {
    struct Case {
        std::size_t length;  // of the archive, cut after a write of record 5 (or with no history)
        bool history;
        std::vector<std::string> command;
        std::string says;
    };
    const std::string empty = "kaodata.dat: is empty (0 bytes): an empty archive holds no records; nothing ";
    const std::vector<Case> cases = {
        {0, false, {"undo"}, empty + "undone\n"},
        {0, true, {"undo"}, empty + "undone\n"},
        {0, true, {"undo", "--to", "0"}, empty + "undone\n"},
        {0, true, {"redo"}, empty + "redone\n"},
        {0, true, {"restore", "5", "--original"}, empty + "restored\n"},
        {2 * kRecordBytes, false, {"undo"}, "kaodata.dat.history: nothing to undo\n"},
        {2 * kRecordBytes, true, {"undo"}, "kaodata.dat: is 3840 bytes long, too short to hold record 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.front() + " on " + std::to_string(c.length) + (c.history ? " with" : " without"));
        Archive a;
        if (c.history) a.single(5, 1);
        std::filesystem::resize_file(a.folder / "kaodata.dat", c.length);
        const auto before = testing::snapshot(a.folder);
        const testing::ToolRun run = a.run(c.command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("vexo-tool: ", 0), 0u) << run.err;
        const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
        EXPECT_NE(run.err.find(separator + c.says), std::string::npos) << run.err;
        EXPECT_TRUE(testing::snapshot(a.folder) == before);
    }
}

TEST(ChangeSets, ARestoreIsUndoneLikeAnyOtherChange) {
    Archive a;
    a.single(40, 1);
    a.single(40, 2);
    ASSERT_EQ(a.run({"restore", "40", "--original"}).status, 0);
    EXPECT_EQ(a.record(40), a.original[39]);
    ASSERT_EQ(a.run({"undo"}).status, 0);  // the restore
    EXPECT_EQ(a.record(40), randomRecord(2));
    ASSERT_EQ(a.run({"undo"}).status, 0);  // the second import
    EXPECT_EQ(a.record(40), randomRecord(1));
}

// A range goes back as one change set: --original to each record's first
// state, --before ENTRY to what each held before the first entry from ENTRY
// on that wrote it; records no such entry wrote are left, and one undo takes
// the whole restore back.
TEST(ChangeSets, ARangeIsRestoredAsOneChangeSet) {
    Archive a;
    a.single(40, 1);  // entry 1
    a.single(41, 2);  // entry 2
    a.single(40, 3);  // entry 3
    a.single(43, 4);  // entry 4
    const testing::ToolRun original = a.run({"restore", "40-42", "--original"});
    ASSERT_EQ(original.status, 0) << original.err;
    EXPECT_EQ(a.record(40), a.original[39]);
    EXPECT_EQ(a.record(41), a.original[40]);
    EXPECT_EQ(a.record(43), randomRecord(4));  // outside the range
    EXPECT_NE(original.out.find("Record 40 of"), std::string::npos) << original.out;
    EXPECT_NE(original.out.find("Record 41 of"), std::string::npos) << original.out;
    ASSERT_EQ(a.run({"undo"}).status, 0);  // the whole restore
    EXPECT_EQ(a.record(40), randomRecord(3));
    EXPECT_EQ(a.record(41), randomRecord(2));

    ASSERT_EQ(a.run({"restore", "all", "--before", "3"}).status, 0);
    EXPECT_EQ(a.record(40), randomRecord(1));  // as entry 3 found it
    EXPECT_EQ(a.record(43), a.original[42]);   // as entry 4 found it
    EXPECT_EQ(a.record(41), randomRecord(2));  // not written from entry 3 on
    // A range no entry wrote is refused, naming it, and nothing is written.
    const testing::ToolRun none = a.run({"restore", "100-102", "--original"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no entry of records 100-102"), std::string::npos) << none.err;
    EXPECT_EQ(a.run({"restore", "3-1", "--original"}).status, 2);
    EXPECT_EQ(a.run({"check"}).status, 0);
}

// A history of the first release's format, made by the encoder of that
// format: three entries, the last two on one record. It is listed, checked,
// undone entry by entry, and extended: the first write turns it into format
// 2 keeping every old entry and its number.
TEST(ChangeSets, AFormatOneHistoryIsReadUndoneAndExtendedWithoutLoss) {
    Archive a;
    const PortraitRecord five = randomRecord(5), six = randomRecord(6), sixAgain = randomRecord(7);
    std::string history;
    auto add = [&](HistorySource source, int record, const PortraitRecord& before, const PortraitRecord& after) {
        const EncodedEntryV1 bytes =
            encodeEntryV1(HistoryEntry{1'700'000'000'000'000, source, record, 0, 0, 1, "", before, after});
        history.append(bytes.begin(), bytes.end());
    };
    add(HistorySource::toolImport, 5, a.original[4], five);
    add(HistorySource::editorCopy, 6, a.original[5], six);
    add(HistorySource::editorSave, 6, six, sixAgain);
    history += std::string(kHistoryEntryBytesV1 * 13, '\0');  // the release grew it 16 slots at a time
    a.folder.write("kaodata.dat.history", history);
    std::string archive = a.folder.read("kaodata.dat");
    std::copy(five.bytes.begin(), five.bytes.end(), archive.begin() + 4 * kRecordBytes);
    std::copy(sixAgain.bytes.begin(), sixAgain.bytes.end(), archive.begin() + 5 * kRecordBytes);
    a.folder.write("kaodata.dat", archive);

    const std::vector<std::string> lines = a.historyLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("1 ", 0), 0u);
    EXPECT_NE(lines[2].find("copy, record 6"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("editor save, record 6"), std::string::npos) << lines[3];
    EXPECT_EQ(a.run({"check"}).status, 0);
    FileServices files(a.folder.path());
    const HistoryRead old = readHistory(files, kArchiveName);
    ASSERT_EQ(old.valid().size(), 3u);

    ASSERT_EQ(a.run({"undo"}).status, 0);  // entry 3 alone: each old entry is a change set of its own
    EXPECT_EQ(a.record(6), six);
    EXPECT_EQ(a.folder.read("kaodata.dat.history").substr(0, 4), "VXHF");
    const HistoryRead converted = readHistory(files, kArchiveName);
    ASSERT_EQ(converted.valid().size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(converted.entries[i].entry, old.entries[i].entry) << i;
    EXPECT_EQ(converted.entries[3].number, 4);
    EXPECT_EQ(converted.entries[3].entry.reference, 3u);
    ASSERT_EQ(a.run({"undo"}).status, 0);
    EXPECT_EQ(a.record(6), a.original[5]);
    ASSERT_EQ(a.run({"undo"}).status, 0);
    EXPECT_EQ(a.record(5), a.original[4]);
    EXPECT_EQ(a.run({"check"}).status, 0);
}

// undo, undo --to over two writes of one record (and one more record, so
// that the archive takes two writes) and redo, each failed at every call in
// turn. A failure that left the archive as it was changes no set's undone
// mark (a cut-short undo or redo counts as not done); `check` passes; and the
// same command run again ends with every record of the set at its target.
TEST(ChangeSets, AnUndoOrRedoFailedAtAnyCallEndsRightWhenRunAgain) {
    struct Case {
        const char* name;
        std::function<void(const Archive&)> prepare;
        std::vector<std::string> command;
    };
    auto three = [](const Archive& a) {
        a.single(9, 1);
        a.single(9, 2);
        a.single(20, 3);
    };
    const std::vector<Case> cases = {
        {"undo",
         [](const Archive& a) {
             a.single(5, 1);
             a.single(6, 2);
         },
         {"undo"}},
        {"undo --to", three, {"undo", "--to", "0"}},
        {"redo",
         [&](const Archive& a) {
             three(a);
             ASSERT_EQ(a.run({"undo", "--to", "0"}).status, 0);
         },
         {"redo"}},
    };
    for (const Case& c : cases) {
        std::string prepared;
        std::string history;
        std::vector<int> marks;
        std::string expected;
        {
            Archive clean;
            c.prepare(clean);
            prepared = clean.folder.read("kaodata.dat");
            history = clean.folder.read("kaodata.dat.history");
            marks = clean.undoneMarks();
            ASSERT_EQ(clean.run(c.command).status, 0);
            expected = clean.folder.read("kaodata.dat");
        }
        int calls = 0;
        for (const int error : {ENOSPC, EIO, EACCES}) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(nth) + " fails with errno " +
                             std::to_string(error));
                Archive a;
                a.folder.write("kaodata.dat", prepared);
                a.folder.write("kaodata.dat.history", history);
                const std::string& before = prepared;
                testing::ToolRun failed;
                bool fired = false;
                {
                    testing::FailNthCall fault(nth, error);
                    failed = a.run(c.command);
                    fired = fault.fired();
                }
                if (!fired) {
                    EXPECT_EQ(failed.status, 0) << failed.err;
                    EXPECT_EQ(a.folder.read("kaodata.dat"), expected);
                    calls = nth - 1;
                    break;
                }
                const testing::ToolRun check = a.run({"check"});
                EXPECT_EQ(check.status, 0) << check.out;
                const std::string after = a.folder.read("kaodata.dat");
                if (after == before) {
                    std::vector<int> now = a.undoneMarks();
                    now.resize(marks.size());
                    EXPECT_EQ(now, marks) << a.run({"history"}).out;
                }
                if (after == expected) continue;  // it went through before the failure
                const testing::ToolRun again = a.run(c.command);
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_EQ(a.folder.read("kaodata.dat"), expected) << again.out << a.run({"history"}).out;
                const testing::ToolRun checked = a.run({"check"});
                EXPECT_EQ(checked.status, 0) << checked.out;
            }
        }
        std::cout << c.name << ": each of " << calls << " calls failed in turn\n";
    }
}

// An undo whose second write failed (disk full) reached the archive in part:
// `history` says so, and counts it as not done; the next write of any kind
// finishes it first, and an undo run then finishes it and takes back nothing
// more.
TEST(ChangeSets, AnUndoCutShortPartWayIsFinishedByTheNextWrite) {
    for (const bool byUndo : {false, true}) {
        SCOPED_TRACE(byUndo ? "undo again" : "an import");
        Archive a;
        a.single(9, 1);
        a.single(20, 2);
        {
            // The pwrites: the entries, record 9, record 20.
            testing::FailNthOf fault(sys::Call::pwrite, 3, ENOSPC);
            const testing::ToolRun cut = a.run({"undo", "--to", "0"});
            EXPECT_EQ(cut.status, 1);
            EXPECT_NE(cut.err.find("record 9 was written before it"), std::string::npos) << cut.err;
        }
        EXPECT_EQ(a.record(9), a.original[8]);
        EXPECT_EQ(a.record(20), randomRecord(2));
        const std::vector<std::string> lines = a.historyLines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_NE(lines[3].find("partly (1 of 2), cut short: the next write finishes it"), std::string::npos)
            << lines[3];
        EXPECT_EQ(lines[1].find("undone"), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2].find("undone"), std::string::npos) << lines[2];
        if (byUndo) {
            const testing::ToolRun again = a.run({"undo"});
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.out,
                      "Finished the undo of entries 3-4, cut short before: record 20 is now as it wrote it; nothing "
                      "more undone\n");
        } else {
            a.single(30, 3);
            EXPECT_EQ(a.record(30), randomRecord(3));
        }
        EXPECT_EQ(a.record(9), a.original[8]);
        EXPECT_EQ(a.record(20), a.original[19]);
        const std::vector<std::string> finished = a.historyLines();
        EXPECT_NE(finished[1].find("yes, undone by 3-4"), std::string::npos) << finished[1];
        EXPECT_NE(finished[2].find("yes, undone by 3-4"), std::string::npos) << finished[2];
        EXPECT_EQ(finished[3].find("cut short"), std::string::npos) << finished[3];
        EXPECT_EQ(a.run({"check"}).status, 0);
        if (!byUndo) continue;
        // The redo gives both back.
        ASSERT_EQ(a.run({"redo"}).status, 0);
        EXPECT_EQ(a.record(9), randomRecord(1));
        EXPECT_EQ(a.record(20), randomRecord(2));
    }
}

// A write that changes no byte writes no entry and says so: the same picture
// imported again, a restore of a record that holds its original already. So
// it blocks no redo, and the next undo takes back a real change.
TEST(ChangeSets, AWriteThatChangesNothingWritesNoEntry) {
    Archive a;
    const std::string picture = a.picture(5, 1);
    ASSERT_EQ(a.run({"import", "5", picture}).status, 0);
    const testing::ToolRun same = a.run({"import", "5", picture});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find(": unchanged, it holds this picture already; nothing written"), std::string::npos)
        << same.out;
    ASSERT_EQ(a.historyLines().size(), 2u);
    ASSERT_EQ(a.run({"undo"}).status, 0);
    const std::string original = (a.folder / "five.png").string();
    ASSERT_EQ(a.run({"export", "5", original}).status, 0);
    EXPECT_EQ(a.run({"import", "5", original}).status, 0);  // a double click on Undo's result
    const testing::ToolRun restore = a.run({"restore", "5", "--original"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_NE(restore.out.find("is already as before entry 1: unchanged, nothing written"), std::string::npos)
        << restore.out;
    ASSERT_EQ(a.historyLines().size(), 3u);
    ASSERT_EQ(a.run({"redo"}).status, 0);
    EXPECT_EQ(a.record(5), randomRecord(1));
    EXPECT_EQ(a.run({"check"}).status, 0);
}

}  // namespace
}  // namespace vexo
