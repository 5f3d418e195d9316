#include "portrait/records/archive_history.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "menu/main_menu.hpp"
#include "shell/files/crc32.hpp"
#include "shell/files/sys_calls.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/fault_hooks.hpp"
#include "tests/support/history_fixture.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/tool_fixture.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::ArchiveWorkspace;
using testing::EncodedEntryV1;
using testing::encodeEntryV1;
using testing::fatalMessageOf;
using testing::HistoryRead;
using testing::randomRecord;
using testing::readHistory;
using testing::recordOf;
using testing::runToolWith;
using testing::TempFolder;

// The header fills a slot of the same size as an entry, so entry n starts at n * kEntry.
constexpr std::size_t kEntry = kHistoryEntryBytes;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
template <typename Bytes>
std::string textOf(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

HistoryEntry entryOf(int recordNumber, unsigned seed, HistorySource source = HistorySource::toolImport,
                     std::uint32_t number = 1) {
    // The two records come from seeds 1000 apart, so before and after differ, and entries made
    // from small seeds share no contents.
    HistoryEntry entry{1'700'000'000'000'000 + seed, source, recordNumber, 0, number, 1, "", randomRecord(seed),
                       randomRecord(seed + 1000)};
    return entry;
}

// The slot of entry `number`, a change set of its own.
std::string encoded(HistoryEntry entry, std::uint32_t number) {
    // Decoding checks that the change set covers the entry's place, so `number` must be the slot
    // the bytes end up in, or a whole entry reads as damaged.
    entry.changeSet = number;
    entry.changeSetSize = 1;
    return textOf(encodeEntry(entry));
}
std::string header() { return textOf(encodeHeader()); }

// A history of these bytes beside an archive of `records`, read back whole.
HistoryRead readBack(const std::string& history, const std::vector<PortraitRecord>& records = {}) {
    // An empty list stands for the generated records. The folder is declared before the file
    // services, so it is deleted after they are gone.
    TempFolder folder;
    testing::writeArchive(folder, records.empty() ? testing::generatedRecords() : records);
    folder.write(historyNameOf(kArchiveName), history);
    FileServices files(folder.path());
    return readHistory(files, kArchiveName);
}

// The index of a history of these bytes against `archive`.
struct Indexed {
    // The members stand in order of dependence. They are destroyed in reverse, so the index goes
    // before the file it was built on, and the folder is deleted last.
    TempFolder folder;
    std::unique_ptr<FileServices> files;
    std::unique_ptr<HistoryFile> file;
    std::unique_ptr<HistoryIndex> index;
    Indexed(const std::string& history, const std::vector<PortraitRecord>& archive) {
        // Written even when `history` is empty, so that the read-only open below finds a file.
        folder.write(historyNameOf(kArchiveName), history);
        files = std::make_unique<FileServices>(folder.path());
        files->openArchive(historyNameOf(kArchiveName), kHistoryFileNumber, FileServices::Access::readOnly);
        file = std::make_unique<HistoryFile>(*files);
        index = std::make_unique<HistoryIndex>(*file, archive);
    }
};

TEST(HistoryFormat, Crc32IsTheIeeeOne) {
    // The well-known check value of CRC-32: its result for the nine ASCII digits.
    EXPECT_EQ(crc32Of(bytesOf("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32Of({}), 0u);
}

TEST(HistoryFormat, AnEntryReadsBackAndAnyChangedByteFailsItsChecksum) {
    // Change set 40 has 3 entries and so covers places 40 to 42. Place 41 below is inside it,
    // while 43 and 39 lie just outside either end.
    const HistoryEntry entry{
        -5, HistorySource::undo, 307, 42, 40, 3, "faces/\xc3\xa9t\xc3\xa9.png", randomRecord(1), randomRecord(2)};
    const EncodedEntry bytes = encodeEntry(entry);
    ASSERT_EQ(bytes.size(), 4096u);
    HistoryEntry read;
    ASSERT_EQ(decodeEntry(HistoryFormat::two, bytes, 41, read), EntryCheck::valid);
    EXPECT_EQ(read, entry);
    // One bit is flipped at a time. Byte 4091 is the last one under the checksum and 4095 belongs
    // to the checksum itself. Byte 5 is the high half of the version, so its flip gives a far
    // higher number, yet the answer must be damaged and not newerVersion: a version counts only
    // under a good checksum.
    for (const std::size_t at : {0u, 5u, 9u, 17u, 21u, 24u, 1944u, 3864u, 3868u, 3872u, 3874u, 4091u, 4095u}) {
        EncodedEntry damaged = bytes;
        damaged[at] ^= 0x10;
        EXPECT_EQ(decodeEntry(HistoryFormat::two, damaged, 41, read), EntryCheck::damaged) << "byte " << at;
    }
    // An entry outside the change set it names does not fit its place.
    EXPECT_EQ(decodeEntry(HistoryFormat::two, bytes, 43, read), EntryCheck::damaged);
    EXPECT_EQ(decodeEntry(HistoryFormat::two, bytes, 39, read), EntryCheck::damaged);
    // The first release's slot: its own change set, no name.
    const EncodedEntryV1 old = encodeEntryV1(entry);
    ASSERT_EQ(old.size(), 3868u);
    // The entry was encoded with change set 40 of 3, which the old slot does not carry. The place
    // passed in, 9, comes back as a set of one.
    ASSERT_EQ(decodeEntry(HistoryFormat::one, old, 9, read), EntryCheck::valid);
    EXPECT_EQ(read.changeSet, 9u);
    EXPECT_EQ(read.changeSetSize, 1u);
    EXPECT_EQ(read.sourceName, "");
    EXPECT_EQ(read.after, entry.after);
}

// A source name longer than the field is cut at a character boundary.
TEST(HistoryFormat, ALongSourceNameIsCutBetweenCharacters) {
    HistoryEntry entry = entryOf(3, 1);
    entry.sourceName = std::string(62, 'a') + "\xc3\xa9" + "tail";
    HistoryEntry read;
    // The two bytes of the accented letter would be bytes 63 and 64 of the name. They do not both
    // fit, so the letter goes as a whole; a plain cut could leave its first byte alone, which is
    // not valid UTF-8.
    ASSERT_EQ(decodeEntry(HistoryFormat::two, encodeEntry(entry), 1, read), EntryCheck::valid);
    EXPECT_EQ(read.sourceName, std::string(62, 'a'));
}

// Each slot of `format` with its version set to `version`, its checksum made good.
template <typename Slot>
Slot withVersion(Slot bytes, std::uint16_t version) {
    // The version is stored low byte first in bytes 4 and 5: version 9 becomes 09 00.
    bytes[4] = static_cast<std::uint8_t>(version);
    bytes[5] = static_cast<std::uint8_t>(version >> 8);
    // The checksum is the last four bytes and covers all before them, which works for both slot
    // sizes: it starts at 4092 in the new one and at 3864 in the old. Without a matching checksum
    // the decoder would answer damaged before the version mattered.
    const std::size_t at = bytes.size() - 4;
    const std::uint32_t crc = crc32Of(std::span(bytes).first(at));
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return bytes;
}

TEST(HistoryFormat, VersionZeroIsDamageAndAHigherOneIsNewer) {
    HistoryEntry read;
    const EncodedEntry entry = encodeEntry(entryOf(3, 1));
    EXPECT_EQ(decodeEntry(HistoryFormat::two, withVersion(entry, 0), 1, read), EntryCheck::damaged);
    // Newer is measured against the format of the slot: here 3 is the first version too high,
    // while for format one below it is already 2.
    EXPECT_EQ(decodeEntry(HistoryFormat::two, withVersion(entry, 3), 1, read), EntryCheck::newerVersion);
    const EncodedEntryV1 old = encodeEntryV1(entryOf(3, 1));
    EXPECT_EQ(decodeEntry(HistoryFormat::one, withVersion(old, 0), 1, read), EntryCheck::damaged);
    EXPECT_EQ(decodeEntry(HistoryFormat::one, withVersion(old, 2), 1, read), EntryCheck::newerVersion);
}

TEST(HistoryFormat, TornTailsDamagedEntriesAndFreeSpace) {
    const std::string a = encoded(entryOf(1, 1), 1), b = encoded(entryOf(2, 2), 2), c = encoded(entryOf(3, 3), 3);
    std::string damaged = b;
    // The checksum stays as it was, so this slot fails its check. The cases below put it last,
    // where it counts as torn, and before a valid entry, where it counts as damaged.
    damaged[100] ^= 1;
    // A slot of zeros is free space, neither an entry nor damage.
    const std::string free(kEntry, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        // Slots in the result, with a damaged one in the middle counted but free ones left out. A
        // free gap therefore shifts the index: in the last case entry 4 is the second of two.
        std::size_t entries;
        std::size_t valid;
        // Bytes after the last kept entry that belong to a broken write: 100 for a header cut at
        // 100, 1000 for an entry cut at 1000, a whole slot for a full one with a bad checksum.
        // Zeros at the end add nothing, not even the 5 that do not fill a slot.
        std::int64_t torn;
    } cases[] = {
        {"empty", "", 0, 0, 0},
        {"a torn header", header().substr(0, 100), 0, 0, 100},
        {"whole", header() + a + b + c, 3, 3, 0},
        {"a partial last entry", header() + a + b + c.substr(0, 1000), 2, 2, 1000},
        {"a few bytes of one", header() + a + encoded(entryOf(3, 3), 2).substr(0, 3), 1, 1, 3},
        {"a last entry of the full size with a bad checksum", header() + a + damaged, 1, 1,
         static_cast<std::int64_t>(kEntry)},
        {"a damaged entry in the middle is kept and named", header() + a + damaged + c, 3, 2, 0},
        {"free slots", header() + a + b + free + free + free, 2, 2, 0},
        {"a torn entry among free slots", header() + a + damaged + free + free + std::string(5, '\0'), 1, 1,
         static_cast<std::int64_t>(kEntry)},
        {"free slots in the middle are free space, not damage", header() + a + free + free + encoded(entryOf(3, 3), 4),
         2, 2, 0},
    };
    for (const Case& test : cases) {
        // The archive holds the generated records here, which do not matter to the counts: they
        // come from the history's bytes.
        const HistoryRead read = readBack(test.bytes);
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
    // Bytes 0 and 1 change one pixel between them, byte 2 another, and the last byte eight: 1 + 1
    // + 8 = 10. Counting bits would give 11.
    EXPECT_EQ(pixelsChanged(before, after), 10);
    EXPECT_EQ(pixelsChanged(after, after), 0);
}

// What followed an entry decides its state: the next entry of the same
// record, or the archive for the newest.
TEST(HistoryStates, AppliedNotAppliedAndChangedSince) {
    const PortraitRecord A = randomRecord(1), B = randomRecord(2), C = randomRecord(3), X = randomRecord(4);
    auto entry = [&](std::uint32_t number, int record, const PortraitRecord& before, const PortraitRecord& after) {
        // The change set given here is a placeholder that encoded() replaces with the entry's own
        // number.
        return encoded(HistoryEntry{0, HistorySource::toolImport, record, 0, 0, 1, "", before, after}, number);
    };
    std::vector<PortraitRecord> archive(kRecordCount);
    archive[11] = C;                                         // record 12
    archive[4] = X;                                          // record 5
    archive[6] = A;                                          // record 7
    const std::string bytes = header() + entry(1, 12, A, B)  // followed by B -> C: applied
                              + entry(2, 12, B, X)           // never written: the next one starts from B
                              + entry(3, 12, B, C)           // the archive holds C: applied
                              + entry(4, 5, A, B)            // the archive holds X: another program wrote it
                              + entry(5, 7, A, B);           // the archive still holds A: not applied
    const Indexed indexed(bytes, archive);
    const HistoryIndex& index = *indexed.index;
    const std::vector<EntryState> expected = {EntryState::applied, EntryState::notApplied, EntryState::applied,
                                              EntryState::changedSince, EntryState::notApplied};
    // Entries count from 1 and the vector from 0, so expected[0] belongs to entry 1.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(index.state(static_cast<std::int64_t>(i) + 1), expected[i]);
    // The newest written change not yet undone: entry 4 (entry 5 never happened).
    ASSERT_NE(index.toUndo(), nullptr);
    EXPECT_EQ(index.toUndo()->first, 4);
    // Entry 3 is the last of the three for record 12, whatever their states; 0 means that a record
    // has no entry.
    EXPECT_EQ(index.lastEntryOf(12), 3);
    EXPECT_EQ(index.lastEntryOf(13), 0);
}

// A change set that writes record 5 twice (an undo --to over two writes of
// it: C -> B, then B -> A) and record 9 once: the record is written once, so
// its two entries are judged together against what followed the set. What
// an older version could leave between its two writes (B) shows which half
// reached the archive. An undo set cut short (any entry not applied) takes
// back nothing.
TEST(HistoryStates, ARecordWrittenTwiceByOneSetIsJudgedAsOneWrite) {
    const PortraitRecord A = randomRecord(1), B = randomRecord(2), C = randomRecord(3), X = randomRecord(4);
    const PortraitRecord nine = randomRecord(5), nineNew = randomRecord(6);
    // Entries 1 to 3: three imports; 4 to 6: the undo --to 0 of them.
    auto entry = [&](HistorySource source, std::uint32_t set, std::uint32_t size, int record, std::uint32_t reference,
                     const PortraitRecord& before, const PortraitRecord& after) {
        return textOf(encodeEntry(HistoryEntry{0, source, record, reference, set, size, "", before, after}));
    };
    const std::string bytes = header() + entry(HistorySource::toolImport, 1, 1, 5, 0, A, B) +
                              entry(HistorySource::toolImport, 2, 1, 5, 0, B, C) +
                              entry(HistorySource::toolImport, 3, 1, 9, 0, nine, nineNew) +
                              entry(HistorySource::undo, 4, 3, 9, 3, nineNew, nine) +
                              entry(HistorySource::undo, 4, 3, 5, 2, C, B) +
                              entry(HistorySource::undo, 4, 3, 5, 1, B, A);
    using S = EntryState;
    struct Case {
        const char* name;
        PortraitRecord five, nine;
        std::vector<S> undoStates;  // entries 4, 5, 6
        bool undone;                // sets 1 to 3 taken back
    };
    const std::vector<Case> cases = {
        {"all written", A, nine, {S::applied, S::applied, S::applied}, true},
        {"cut before the archive", C, nineNew, {S::notApplied, S::notApplied, S::notApplied}, false},
        {"record 9 only", C, nine, {S::applied, S::notApplied, S::notApplied}, false},
        {"between the two writes of 5", B, nine, {S::applied, S::applied, S::notApplied}, false},
        {"5 written by another program", X, nine, {S::applied, S::changedSince, S::changedSince}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PortraitRecord> archive(kRecordCount);
        archive[4] = c.five;
        archive[8] = c.nine;
        const Indexed indexed(bytes, archive);
        const HistoryIndex& index = *indexed.index;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(index.state(static_cast<std::int64_t>(i) + 4), c.undoStates[i]);
        const ChangeSetInfo* undo = index.changeSetOf(4);
        ASSERT_NE(undo, nullptr);
        EXPECT_EQ(undo->cutShort(), !c.undone);
        for (const std::int64_t set : {1, 2, 3}) EXPECT_EQ(index.changeSetOf(set)->undoneBy, c.undone ? 4u : 0u) << set;
        const ChangeSetInfo* next = index.toUndo();
        ASSERT_EQ(next == nullptr, c.undone);
        if (next != nullptr) {
            EXPECT_EQ(next->first, 3u);
        }
    }
}

// A write-back through the editor's file services of record `n` of the
// archive in `folder`.
void writeBack(const TempFolder& folder, int n, const PortraitRecord& record) {
    // The files are opened afresh for each call, so a second write-back knows the first one only
    // from what is on disk, as a new run of the program would.
    FileServices files(folder.path());
    PortraitArchive archive(files, kArchiveFileNumber);
    writeChangeSet(files, archive, kArchiveName, ChangeSet{HistorySource::editorSave, {{n, record, 0, {}}}});
    archive.close();
}

// The history in the folder; none is empty.
HistoryRead historyIn(const TempFolder& folder) {
    FileServices files(folder.path());
    return readHistory(files, kArchiveName);
}

// The file grows by kHistoryGrowthEntries slots; an entry cut short by a
// crash, in a free slot or past the end, is written over by the next one.
TEST(HistoryWriteBack, TheEntryHoldsBeforeAndAfterAndATornTailIsWrittenOver) {
    // The header and one block of new slots. Entry 1 takes the first slot of the block, which
    // leaves kHistoryGrowthEntries - 1 free.
    const std::size_t grown = kEntry * (1 + kHistoryGrowthEntries);
    // Built for place 2, where the cases put it, so that being cut short is its one defect.
    const std::string torn = encoded(entryOf(3, 3), 2).substr(0, 777);
    const std::size_t second = 2 * kEntry;  // header, entry 1
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> tear;  // the history after one write-back -> torn
        std::size_t length;                                   // after the next write-back
    } cases[] = {
        {"no tear", [](const std::string& h) { return h; }, grown},
        {"in a free slot", [&](const std::string& h) { return h.substr(0, second) + torn + h.substr(second + 777); },
         grown},
        {"a whole slot with a bad checksum",
         [&](const std::string& h) {
             // The slot is filled up with a letter rather than zeros, so it is a full slot of
             // wrong contents and not the start of an entry followed by free space.
             return h.substr(0, second) + torn + std::string(kEntry - 777, 'x') + h.substr(second + kEntry);
         },
         grown},
        {"past the end", [&](const std::string& h) { return h.substr(0, second) + torn; },
         second + kEntry * kHistoryGrowthEntries},
    };
    for (const Case& test : cases) {
        TempFolder folder;
        const auto records = testing::generatedRecords();
        testing::writeArchive(folder, records);
        writeBack(folder, 12, randomRecord(50));
        const std::string name = historyNameOf(kArchiveName);
        ASSERT_EQ(folder.read(name).size(), grown);
        // The history is altered between two write-backs, as if the program had stopped in the
        // middle of writing entry 2.
        folder.write(name, test.tear(folder.read(name)));
        writeBack(folder, 300, randomRecord(51));
        const HistoryRead read = historyIn(folder);
        ASSERT_EQ(read.entries.size(), 2u) << test.name;
        EXPECT_EQ(read.tornBytes, 0) << test.name;
        // In the first three cases entry 2 goes into a slot the file already has, and the length
        // stays. In the last the file ends inside slot 2, so it grows by a full block counted from
        // that slot, one slot longer than the others.
        EXPECT_EQ(folder.read(name).size(), test.length) << test.name;
        const HistoryEntry& first = read.entries[0].entry;
        EXPECT_EQ(first.recordNumber, 12);
        EXPECT_EQ(first.before, records[11]);
        EXPECT_EQ(first.after, randomRecord(50));
        EXPECT_EQ(first.source, HistorySource::editorSave);
        // Record 300 as the archive held it. The torn slot was for record 3, so a leftover of it
        // in the new entry would show here.
        EXPECT_EQ(read.entries[1].entry.before, records[299]) << test.name;
        EXPECT_EQ(read.entries[1].entry.after, randomRecord(51)) << test.name;
        EXPECT_EQ(recordOf(folder.read(std::string(kArchiveName)), 300), randomRecord(51));
    }
}

// A change set of more entries than the free slots left writes over them and
// grows the file past its end (nothing is cut first); a record that comes
// again takes its "before" from its first "after".
TEST(HistoryWriteBack, ASetLargerThanTheFreeSlotsWritesOverThemAndGrowsTheFile) {
    TempFolder folder;
    const auto records = testing::generatedRecords();
    testing::writeArchive(folder, records);
    writeBack(folder, 12, randomRecord(50));
    ChangeSet set{HistorySource::batchImport, {}};
    // Twenty consecutive records, and then 110 once more: 21 entries for 20 records.
    for (std::int64_t n = 101; n <= 120; ++n)
        set.records.push_back({n, randomRecord(static_cast<unsigned>(n)), 0, "f/"});
    set.records.push_back({110, randomRecord(999), 0, "again.png"});
    {
        FileServices files(folder.path());
        PortraitArchive archive(files, kArchiveFileNumber);
        // Entry 1 is the write-back above, so the 21 of this set become entries 2 to 22.
        EXPECT_EQ(writeChangeSet(files, archive, kArchiveName, set).lastEntry, 22);
        archive.close();
    }
    const std::string name = historyNameOf(kArchiveName);
    // Header and entry 1 make 2 slots, the set 21, and after growing kHistoryGrowthEntries - 1
    // stay free, as after a first write-back. This needs a set larger than the free slots: with
    // kHistoryGrowthEntries at 22 or more the 21 entries would fit, the file would not grow, and
    // the test would need a longer set.
    EXPECT_EQ(folder.read(name).size(), kEntry * (2 + 21 + kHistoryGrowthEntries - 1));
    const HistoryRead read = historyIn(folder);
    ASSERT_EQ(read.entries.size(), 22u);
    const std::string archive = folder.read(std::string(kArchiveName));
    for (int i = 0; i < 20; ++i) {
        // Index 0 is entry 1, of the earlier write-back, so the set starts at index 1.
        const HistoryEntry& entry = read.entries[static_cast<std::size_t>(1 + i)].entry;
        EXPECT_EQ(entry.recordNumber, 101 + i);
        EXPECT_EQ(entry.before, records[static_cast<std::size_t>(100 + i)]);
        EXPECT_EQ(entry.after, randomRecord(static_cast<unsigned>(101 + i)));
        EXPECT_EQ(entry.changeSet, 2u);
        EXPECT_EQ(entry.changeSetSize, 21u);
        // Record 110 was written again by the last entry of the set, so the archive no longer
        // holds this entry's "after"; it is checked below the loop.
        if (101 + i != 110) {
            EXPECT_EQ(recordOf(archive, 101 + i), randomRecord(static_cast<unsigned>(101 + i)));
        }
    }
    EXPECT_EQ(read.entries[21].entry.before, randomRecord(110));
    EXPECT_EQ(read.entries[21].entry.after, randomRecord(999));
    EXPECT_EQ(recordOf(archive, 110), randomRecord(999));
    // The neighbour just past the run keeps its old contents, so a write of the whole run did not
    // reach too far.
    EXPECT_EQ(recordOf(archive, 121), records[120]);
}

TEST(HistoryWriteBack, AHistoryWhoseNewestEntryIsOfANewerVersionIsNotAppendedTo) {
    TempFolder folder;
    const std::string archive = testing::writeArchive(folder, testing::generatedRecords());
    // The checksum is made good for version 9, so this is a whole entry in a layout the reader
    // does not know, not a torn tail that the next entry may write over.
    const std::string history = header() + textOf(withVersion(encodeEntry(entryOf(3, 1)), 9));
    folder.write(historyNameOf(kArchiveName), history);
    // The refusal has to come before the first write to either file, which is why both are
    // compared whole afterwards.
    EXPECT_EQ(fatalMessageOf([&] { writeBack(folder, 4, randomRecord(9)); }), fatal::kIllegalFunctionCall);
    EXPECT_EQ(folder.read(std::string(kArchiveName)), archive);
    EXPECT_EQ(folder.read(historyNameOf(kArchiveName)), history);
}

// Every file operation of a write-back of a change set of five records (a
// run of three consecutive ones, written in one write, and two apart) fails
// in turn, into a new history, one with free slots for the set, and one
// that must grow: each record is old or new, the history tells exactly which
// (each written record's entry applied, each other one not applied or
// absent), and the failure is reported with its fixed message.
TEST(HistoryWriteBack, AFailureAtAnyCallLeavesEachRecordOldOrNewAndTheHistoryTellsWhich) {
    const std::vector<std::int64_t> numbers = {12, 13, 14, 40, 300};
    const auto size = static_cast<int>(numbers.size());
    for (const auto& [error, message] :
         {std::pair{ENOSPC, fatal::kDiskFull}, std::pair{EIO, fatal::kIllegalFunctionCall},
          std::pair{EACCES, fatal::kPermissionDenied}}) {
        for (const int existing : {0, 1, static_cast<int>(kHistoryGrowthEntries) - 2}) {
            for (int nth = 1;; ++nth) {
                TempFolder folder;
                const std::string old = testing::writeArchive(folder, testing::generatedRecords());
                for (int k = 0; k < existing; ++k) writeBack(folder, 20, randomRecord(70 + static_cast<unsigned>(k)));
                const std::string oldArchive = folder.read(std::string(kArchiveName));
                const std::size_t oldEntries = historyIn(folder).valid().size();
                ChangeSet set{HistorySource::batchImport, {}};
                for (const std::int64_t n : numbers) {
                    set.records.push_back({n, randomRecord(static_cast<unsigned>(n) + 500), 0, "f.png"});
                }
                std::string reported;
                bool fired = false;
                {
                    testing::FailNthCall fault(nth, error);
                    reported = fatalMessageOf([&] {
                        FileServices files(folder.path());
                        PortraitArchive archive(files, kArchiveFileNumber);
                        writeChangeSet(files, archive, kArchiveName, set);
                        archive.close();
                    });
                    fired = fault.fired();
                }
                const std::string after = folder.read(std::string(kArchiveName));
                ASSERT_EQ(after.size(), old.size());
                std::vector<PortraitRecord> records;
                for (int n = 1; n <= kRecordCount; ++n) records.push_back(recordOf(after, n));
                const Indexed indexed(folder.exists(historyNameOf(kArchiveName))
                                          ? folder.read(historyNameOf(kArchiveName))
                                          : std::string(),
                                      records);
                int written = 0;
                for (std::size_t i = 0; i < numbers.size(); ++i) {
                    const std::int64_t n = numbers[i];
                    const bool isNew = records[static_cast<std::size_t>(n - 1)] == set.records[i].record;
                    const bool isOld =
                        recordOf(after, static_cast<int>(n)) == recordOf(oldArchive, static_cast<int>(n));
                    ASSERT_TRUE(isNew || isOld) << "call " << nth << " record " << n;
                    const std::int64_t entry = indexed.index->lastEntryOf(static_cast<int>(n));
                    if (isNew) {
                        ++written;
                        ASSERT_GT(entry, 0) << "call " << nth;
                        EXPECT_EQ(indexed.index->state(entry), EntryState::applied) << "call " << nth;
                    } else if (entry > 0) {
                        EXPECT_EQ(indexed.index->state(entry), EntryState::notApplied) << "call " << nth;
                    }
                }
                if (written > 0) {
                    EXPECT_EQ(indexed.index->validEntries(), static_cast<std::int64_t>(oldEntries) + size);
                }
                if (!reported.empty()) {
                    EXPECT_EQ(reported, message) << "call " << nth;
                } else {
                    EXPECT_EQ(written, size) << "call " << nth << ": no report and not all written";
                }
                if (!fired) break;
            }
        }
    }
}

// A Copy that changes one pixel says so in the singular.
TEST(HistoryCommands, ACopyOfOnePixelIsSingular) {
    ArchiveWorkspace w(1, testing::Workspace::Start::AsTheProgramStarts);
    std::string bytes = w.folder.read("kaodata.dat");
    // Record 9 becomes record 5 with one bit of one plane, so one pixel, flipped.
    bytes.replace(8 * kRecordBytes, kRecordBytes, bytes.substr(4 * kRecordBytes, kRecordBytes));
    bytes[8 * kRecordBytes] = static_cast<char>(bytes[8 * kRecordBytes] ^ 0x01);
    w.folder.write("kaodata.dat", bytes);
    w.platform.type("35\r9\r 4 ");
    MainMenu(w.services).run();
    const testing::ToolRun table = runToolWith({"history", (w.folder / "kaodata.dat").string()});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("copy of record 5 to 9, 1 pixel "), std::string::npos) << table.out;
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
    EXPECT_NE(table.out.find("copy of record 5 to 9, "), std::string::npos) << table.out;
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
    const HistoryRead history = historyIn(w.folder);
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
    // Found at position 0, so the output starts with this text. It stops where the time begins,
    // because that differs from run to run.
    EXPECT_EQ(run.out.rfind("{\"entries\": [\n  {\"entry\": 1, \"time\": \"", 0), 0u) << run.out;
    // The number of changed pixels follows from the random records, so the text stops before it.
    EXPECT_NE(run.out.find("\"record\": 7, \"source\": \"editor save\", \"reference\": 0, \"pixels_changed\": "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"applied\": \"yes\", \"change_set\": 1, \"source_name\": \"\", \"undone_by\": 0}\n], "
                           "\"torn_bytes\": 0}\n"),
              std::string::npos)
        << run.out;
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
    // recordPosition counts from 1 and the string from 0, hence the - 1. The 10 moves to a byte
    // well inside record 8, so record 7 stays as it was.
    archive[recordPosition(8) - 1 + 10] ^= 1;
    folder.write("kaodata.dat", archive);
    const testing::ToolRun changed = runToolWith({"check", path});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find("record 8: differs from what entry 2 wrote"), std::string::npos) << changed.out;
    EXPECT_EQ(changed.out.find("record 7"), std::string::npos) << changed.out;
    // One byte more: 307 x 1920 + 1 = 589441. Record 8 is still changed in this copy, so the
    // status alone would prove nothing about the length; the message does.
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
    // Status 1 is for a command that was understood but could not be done; the incomplete one
    // below gets 2.
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "vexo-tool: " + path + ".history: nothing to undo\n");
    writeBack(folder, 7, randomRecord(3));
    const std::string history = folder.read("kaodata.dat.history");
    // Entry 1 belongs to record 7, so it is no entry of record 8, and without any entry record 8
    // has no original to go back to either.
    EXPECT_EQ(runToolWith({"restore", path, "8", "--before", "1"}).status, 1);
    EXPECT_EQ(runToolWith({"restore", path, "8", "--original"}).status, 1);
    // Neither --before nor --original says which state is wanted.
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
        // There was no history to begin with, so one found here was created by a command that
        // should only read.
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
    // The history comes first in a write-back, so its failure stops the import before the archive
    // is touched.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vexo-tool: " + path + ".history: is a folder\n");
    EXPECT_EQ(folder.read("kaodata.dat"), archive);
}

// The editor's Copy whose history cannot be written ends in the usual failure
// report, with the archive as it was.
TEST(HistoryCommands, ACopyWhoseHistoryCannotBeWrittenFailsAsAnyWrite) {
    ArchiveWorkspace w(1, testing::Workspace::Start::AsTheProgramStarts);
    std::filesystem::create_directory(w.folder / "kaodata.dat.history");
    w.platform.type("35\r9\r 4 ");
    // The same obstacle as in the test before, a folder in the history's place, but the editor
    // reports it with one of its fixed messages instead of naming the file.
    EXPECT_EQ(fatalMessageOf([&] { MainMenu(w.services).run(); }), fatal::kPermissionDenied);
    EXPECT_EQ(w.folder.read("kaodata.dat"), w.archive);
}

// Starts the real vexo-tool with `arguments`; its output goes nowhere.
pid_t startTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {testing::toolBinary().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // Taken only once argv is complete: adding a string later could move the others and leave
    // these pointers dangling. The list ends in a null pointer, as posix_spawn requires.
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output alone is redirected, so what the tool says on standard error still shows
    // among the test's own output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, and the pid means something
    // only when that is 0.
    return error == 0 ? pid : -1;
}

int waitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // An exit status is never negative, so -1 marks a tool ended by a signal and cannot be taken
    // for the 0 that callers expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two vexo-tool imports into the same record at once, 100 times: the lock
// puts them one after the other, so each entry starts from what the one
// before wrote, and the archive holds what the last wrote. An import that
// finds its picture there already (the other import of the round before ran
// last) writes no entry: each round writes one or two.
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
    const std::size_t entries = history.valid().size();
    ASSERT_GE(entries, static_cast<std::size_t>(kRounds));
    ASSERT_LE(entries, 2u * kRounds);
    EXPECT_EQ(history.tornBytes, 0);
    PortraitRecord previous = testing::generatedRecords()[11];
    for (std::size_t i = 0; i < entries; ++i) {
        const HistoryEntry& entry = history.entries[i].entry;
        EXPECT_EQ(entry.before, previous) << "entry " << i + 1;
        EXPECT_NE(entry.before, entry.after) << "entry " << i + 1;
        EXPECT_TRUE(entry.after == first || entry.after == second) << "entry " << i + 1;
        previous = entry.after;
    }
    EXPECT_EQ(recordOf(folder.read("kaodata.dat"), 12), previous);
    std::cout << "concurrent imports: " << kRounds << " rounds, " << 2 * kRounds - static_cast<int>(entries)
              << " imports found their picture there already\n";
    EXPECT_EQ(runToolWith({"check", archive}).status, 0);
}

}  // namespace
}  // namespace vexo
