// Crafted histories and names: no success over damage, one line naming the
// file and the reason for every refusal, nothing created by a refused command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "shell/files/crc32.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

using testing::randomRecord;
using testing::recordOf;
using testing::runToolWith;
using testing::TempFolder;

// Built from the iterator pair, so zero bytes inside a slot are kept and slots can be joined with
// + into a whole history.
template <typename Bytes>
std::string textOf(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A format-2 entry of a change set of its own, record `record`, whose
// "after" is what the archive of generatedRecords() holds there (so it is
// applied).
std::string entryFor(std::int32_t record, std::uint32_t number, std::int64_t time = 1'700'000'000'000'000) {
    const auto records = testing::generatedRecords();
    // The index record - 1 is formed only for 1 to kRecordCount. A record outside, such as 0 or
    // 308, takes randomRecord(9), since the archive has no portrait for it. The lower bound is
    // tested first, so record - 1 is not computed for the smallest int32, where it would overflow.
    const PortraitRecord after =
        record >= 1 && record <= kRecordCount ? records[static_cast<std::size_t>(record - 1)] : randomRecord(9);
    // The picture before the change is randomRecord(77), which an undo of this entry must put
    // back. The caller keeps the number in step with the slot the entry is placed in: 1 directly
    // after the header, then 2.
    return textOf(encodeEntry(
        HistoryEntry{time, HistorySource::toolImport, record, 0, number, 1, "face.png", randomRecord(77), after}));
}

// The header is as long as an entry, kHistoryEntryBytes, so it counts as slot 0 and the entry in
// slot n has number n.
std::string header() { return textOf(encodeHeader()); }

// An archive of generatedRecords(), its history `history` (none when empty).
struct Crafted {
    TempFolder folder;
    std::string archive;
    std::string name;
    // An empty string leaves the history file missing altogether, which is not the same as a file
    // of zero bytes.
    explicit Crafted(const std::string& history = {}) {
        archive = testing::writeArchive(folder, testing::generatedRecords());
        name = (folder / "kaodata.dat").string();
        if (!history.empty()) folder.write("kaodata.dat.history", history);
    }
    // Pads with zero bytes to a total of `bytes`, which must not be below the present size because
    // the subtraction is unsigned. The member changes along with the file, so later comparisons
    // see the same bytes.
    void lengthen(std::size_t bytes) {
        archive += std::string(bytes - archive.size(), '\0');
        folder.write("kaodata.dat", archive);
    }
    std::string historyName() const { return name + ".history"; }
};

// Gives import a real picture to read, so that a refusal in these tests comes from the history and
// not from a missing file.
void pictureIn(const TempFolder& folder) {
    testing::writePngFixture(folder / "face.png", testing::recordPicture(randomRecord(99)), {"rgb8", 2, 8});
}

// One run of the tool against a fresh Crafted: prepare sets the scene, the arguments are run, and
// the remaining fields say what must hold afterwards.
struct Row {
    const char* name;
    // Runs once the archive exists and before the tool does, so it may add a history or change the
    // archive itself.
    std::function<void(Crafted&)> prepare;
    // The whole command line, command word first. An "@" becomes the archive's path through
    // expand; the exact argument "@PNG" is swapped for the picture's path by the tests that use
    // it.
    std::vector<std::string> arguments;  // after the command word, before the archive: none
    int status;
    // Compared for equality, so one extra line fails the row. Where it is empty the tests check
    // only the status and the other fields.
    std::string err;     // the whole of standard error, "@" standing for the archive's path
    std::string outHas;  // a part of standard output, when not empty
    bool archiveKept;    // the archive is as it was
    // Looked at by runRows alone; the tests with loops of their own place a history themselves and
    // pass false.
    bool historyAbsent;  // no history left behind
};

std::string expand(std::string text, const Crafted& crafted) {
    // Each pass replaces the first "@" left and searches again from the start, so the loop ends
    // only if the archive's path holds no "@" itself.
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, crafted.name);
    return text;
}

// Every row gets its own folder and archive, so no row sees what an earlier one wrote and their
// order does not matter.
void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        Crafted crafted;
        pictureIn(crafted.folder);
        row.prepare(crafted);
        std::vector<std::string> arguments;
        for (const std::string& argument : row.arguments) arguments.push_back(expand(argument, crafted));
        // Read after prepare, so that whatever prepare did to the archive belongs to the state the
        // tool must keep.
        const std::string before = crafted.folder.read("kaodata.dat");
        const testing::ToolRun run = runToolWith(arguments);
        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.err << run.out;
        if (!row.err.empty()) {
            EXPECT_EQ(run.err, expand(row.err, crafted)) << row.name;
        }
        if (!row.outHas.empty()) {
            EXPECT_NE(run.out.find(row.outHas), std::string::npos) << row.name << "\n" << run.out;
        }
        if (row.archiveKept) {
            EXPECT_EQ(crafted.folder.read("kaodata.dat"), before) << row.name;
        }
        if (row.historyAbsent) {
            std::error_code ignored;
            // symlink_status looks at the link and not through it, so even a dangling link left
            // under the history's name counts as something created.
            EXPECT_FALSE(
                std::filesystem::exists(std::filesystem::symlink_status(crafted.folder / "kaodata.dat.history")))
                << row.name;
        }
    }
}

// The closure owns a copy of the bytes, because it is stored in a Row and called long after the
// argument is gone.
auto withHistory(std::string bytes) {
    return [bytes](Crafted& c) { c.folder.write("kaodata.dat.history", bytes); };
}

// The history is never the archive, however it is reached, nor anything but a
// regular file; each refusal names the history and why, at once.
TEST(HostileHistory, AHistoryThatIsNoRegularFileOrIsTheArchiveIsRefused) {
    // Shared by the symbolic and the hard link: both names lead to the archive's own inode, so
    // both must be refused in the same words.
    const std::string same = "vexo-tool: @.history: is the archive itself (the same file); not used as history\n";
    const std::string fifo = "vexo-tool: @.history: is a FIFO, not a regular file\n";
    // The relative target is resolved from the link's own folder, so it reaches this archive
    // whatever the working directory is.
    auto symlinkToArchive = [](Crafted& c) {
        std::filesystem::create_symlink("kaodata.dat", c.folder / "kaodata.dat.history");
    };
    // A hard link has no target to follow and looks like a regular file; only its device and inode
    // numbers show that it is the archive.
    auto hardLink = [](Crafted& c) {
        std::filesystem::create_hard_link(c.folder / "kaodata.dat", c.folder / "kaodata.dat.history");
    };
    // Opening a FIFO for reading normally blocks until a writer comes, so a tool that opened it
    // before looking at its type would hang here. A failed ASSERT leaves only this lambda, not the
    // test.
    auto makeFifo = [](Crafted& c) { ASSERT_EQ(::mkfifo((c.folder / "kaodata.dat.history").c_str(), 0600), 0); };
    // The link names itself, so following it can never reach a file and the system gives up with
    // an error.
    auto loop = [](Crafted& c) {
        std::filesystem::create_symlink("kaodata.dat.history", c.folder / "kaodata.dat.history");
    };
    // Read as plain files, /dev/null would look like an empty history and /dev/zero like free
    // slots without end, so neither may be judged by its contents.
    auto device = [](const char* file) {
        return [file](Crafted& c) { std::filesystem::create_symlink(file, c.folder / "kaodata.dat.history"); };
    };
    auto folder = [](Crafted& c) { std::filesystem::create_directory(c.folder / "kaodata.dat.history"); };
    // A link that cannot even be looked through: no answer is no history.
    auto linkTo = [](std::string target) {
        // Creating the link succeeds because the target is not looked up until the link is
        // followed. Then "kaodata.dat/history" fails as it goes through a regular file, and 300
        // letters fail as one name may usually have 255 bytes at most.
        return [target](Crafted& c) { std::filesystem::create_symlink(target, c.folder / "kaodata.dat.history"); };
    };
    // Must be swapped before expand sees it, which would turn it into the archive's path followed
    // by "PNG".
    const std::string png = "@PNG";
    std::vector<Row> rows;
    // Nine kinds of history times six commands make 54 rows. The first tuple spells out its type
    // so that the braces after it can convert to the same one.
    for (const auto& [name, prepare, err] :
         {std::tuple<const char*, std::function<void(Crafted&)>, std::string>{"a symbolic link to the archive",
                                                                              symlinkToArchive, same},
          {"a hard link of the archive", hardLink, same},
          {"a FIFO", makeFifo, fifo},
          {"a symbolic link loop", loop, "vexo-tool: @.history: is a symbolic link loop\n"},
          {"the null device", device("/dev/null"), "vexo-tool: @.history: is a device, not a regular file\n"},
          {"the zero device", device("/dev/zero"), "vexo-tool: @.history: is a device, not a regular file\n"},
          {"a folder", folder, "vexo-tool: @.history: is a folder\n"},
          {"a link through a file", linkTo("kaodata.dat/history"), "vexo-tool: @.history: Not a directory\n"},
          {"a link to a name too long", linkTo(std::string(300, 'h')), "vexo-tool: @.history: File name too long\n"}}) {
        // Commands that only read are held to the same refusal as those that write, with the same
        // words and status 1.
        for (const std::vector<std::string>& command : {std::vector<std::string>{"import", "@", "9", png},
                                                        {"history", "@"},
                                                        {"history", "@", "--json"},
                                                        {"check", "@"},
                                                        {"undo", "@"},
                                                        {"restore", "@", "5", "--original"}}) {
            // The last field is false because prepare itself puts something under the history's
            // name, and that is meant to stay.
            rows.push_back({name, prepare, command, 1, err, "", true, false});
        }
    }
    for (const Row& row : rows) {
        Crafted crafted;
        pictureIn(crafted.folder);
        row.prepare(crafted);
        std::vector<std::string> arguments;
        for (const std::string& argument : row.arguments) {
            // The marker is matched as a whole argument first; everything else goes through
            // expand.
            arguments.push_back(argument == "@PNG" ? (crafted.folder / "face.png").string()
                                                   : expand(argument, crafted));
        }
        const testing::ToolRun run = runToolWith(arguments);
        EXPECT_EQ(run.status, row.status) << row.name << " " << row.arguments[0];
        EXPECT_EQ(run.err, expand(row.err, crafted)) << row.name << " " << row.arguments[0];
        // For the two links this also catches history bytes written through the history's name,
        // which would land in the archive.
        EXPECT_EQ(crafted.folder.read("kaodata.dat"), crafted.archive) << row.name << " " << row.arguments[0];
    }
}

// Entries naming a record outside 1 to 307 are damage: check reports them,
// undo never writes them, history names them.
TEST(HostileHistory, EntriesOutsideTheRecordsAreDamageNeverWritten) {
    // Both neighbours of the valid range, 0 and 308, then a negative number, the two ends of the
    // type, and 350, which gets a longer archive below.
    const std::int32_t outside[] = {
        0, -1, 308, 350, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};
    std::vector<Row> rows;
    for (const std::int32_t record : outside) {
        const std::string history = header() + entryFor(record, 1);
        // The entry is otherwise as entryFor encodes any other, so the record number is the one
        // thing to report.
        const std::string named = "entry 1 is damaged: names record " + std::to_string(record) + ", outside 1 to 307";
        // A 768,000-byte archive holds "record 350" as bytes: still never written.
        auto prepare = [=](Crafted& c) {
            c.folder.write("kaodata.dat.history", history);
            if (record == 350) c.lengthen(768000);
        };
        rows.push_back({"check", prepare, {"check", "@"}, 1, "", named, true, false});
        // The damaged entry is the only one, so undo finds no candidate and says so instead of
        // touching a record.
        rows.push_back({"undo", prepare, {"undo", "@"}, 1, "vexo-tool: @.history: nothing to undo\n", "", true, false});
        // Listing still succeeds with status 0 and shows the damage in the entry's line, whereas
        // check turns the same damage into status 1.
        rows.push_back({"history",
                        prepare,
                        {"history", "@"},
                        0,
                        "",
                        "damaged: names record " + std::to_string(record),
                        true,
                        false});
    }
    for (const Row& row : rows) {
        Crafted crafted;
        row.prepare(crafted);
        // Taken after prepare, so for record 350 the comparison covers the zero padding too, where
        // a write past record 307 would show.
        const std::string before = crafted.folder.read("kaodata.dat");
        std::vector<std::string> arguments;
        for (const std::string& argument : row.arguments) arguments.push_back(expand(argument, crafted));
        const testing::ToolRun run = runToolWith(arguments);
        EXPECT_EQ(run.status, row.status) << row.name << run.out << run.err;
        if (!row.err.empty()) {
            EXPECT_EQ(run.err, expand(row.err, crafted)) << row.name;
        }
        if (!row.outHas.empty()) {
            EXPECT_NE(run.out.find(row.outHas), std::string::npos) << row.name << run.out;
        }
        EXPECT_EQ(crafted.folder.read("kaodata.dat"), before) << row.name;
    }
}

// A bad record or entry number is usage (status 2), named as typed; a refused
// command creates no history.
TEST(HostileHistory, BadNumbersAreUsageAndARefusalCreatesNothing) {
    // Leaves the archive without a history, so any history found after the run was created by the
    // refused command.
    auto none = [](Crafted&) {};
    // Status 2 is for arguments that could not be right for any archive, status 1 for well-formed
    // requests that find nothing. The number 9223372036854775808 is one more than a signed 64-bit
    // integer can hold, so it must be refused and not wrapped or cut to the limit.
    const std::vector<Row> rows = {
        {"history of record 0", none, {"history", "@", "0"}, 2, "", "", true, true},
        {"history of record 308", none, {"history", "@", "308"}, 2, "", "", true, true},
        {"restore record 0", none, {"restore", "@", "0", "--original"}, 2, "", "", true, true},
        {"restore before entry -1",
         none,
         {"restore", "@", "5", "--before=-1"},
         2,
         "vexo-tool: @: no entry \"-1\" for --before: an entry number is a whole number from 1 to "
         "9223372036854775807\nRun 'vexo-tool restore --help' for more.\n",
         "",
         true,
         true},
        {"restore before a number past the largest",
         none,
         {"restore", "@", "5", "--before", "9223372036854775808"},
         2,
         "vexo-tool: @: no entry \"9223372036854775808\" for --before: an entry number is a whole number from 1 to "
         "9223372036854775807\nRun 'vexo-tool restore --help' for more.\n",
         "",
         true,
         true},
        {"undo with no history", none, {"undo", "@"}, 1, "vexo-tool: @.history: nothing to undo\n", "", true, true},
        {"redo with no history", none, {"redo", "@"}, 1, "vexo-tool: @.history: nothing to redo\n", "", true, true},
        {"restore with no history",
         none,
         {"restore", "@", "5", "--before", "1"},
         1,
         "vexo-tool: @.history: no entry 1 of record 5\n",
         "",
         true,
         true},
        {"undo --to an entry that is no number", none, {"undo", "@", "--to", "x"}, 2, "", "", true, true},
        {"history --since a negative entry", none, {"history", "@", "--since=-3"}, 2, "", "", true, true},
    };
    runRows(rows);
}

// Version 0 is damage, not a newer version; an entry of a newer version is
// shown as such and never undone, and only a newest one stops writes (import
// and undo alike).
TEST(HostileHistory, VersionsZeroAndNewer) {
    // Overwrites the version in bytes 4 and 5, low byte first (3 becomes 3, 0), then renews the
    // checksum. Without that the slot would be damaged by its checksum and the version would not
    // be what is tested. The header has the same layout here, so it can be passed as well.
    auto withVersion = [](std::string slot, std::uint16_t version) {
        slot[4] = static_cast<char>(version);
        slot[5] = static_cast<char>(version >> 8);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(slot.data());
        // The checksum covers the whole slot except its own last four bytes, so it has to be
        // computed after the version is set.
        const std::uint32_t crc = crc32Of(std::span(bytes, kHistoryEntryBytes - 4));
        // Stored low byte first: a checksum of 0x11223344 is written as 44 33 22 11.
        for (std::size_t i = 0; i < 4; ++i) slot[kHistoryEntryBytes - 4 + i] = static_cast<char>(crc >> (8 * i));
        return slot;
    };
    // Only the place and version of the altered entry differ between these three histories; the
    // other entry stays valid, so undo has something to take back when it is allowed to.
    const std::string zeroFirst = header() + withVersion(entryFor(5, 1), 0) + entryFor(6, 2);
    const std::string newerFirst = header() + withVersion(entryFor(5, 1), 3) + entryFor(6, 2);
    const std::string newerLast = header() + entryFor(6, 1) + withVersion(entryFor(5, 2), 3);
    const std::string png = "@PNG";
    // Only the undo that goes ahead has archiveKept false, since it rewrites record 6. The rows
    // that show entries expect status 0, as an unreadable entry does not stop the listing.
    const std::vector<Row> rows = {
        {"version 0 is damage",
         withHistory(zeroFirst),
         {"history", "@"},
         0,
         "",
         "1             damaged\n",
         true,
         false},
        {"version 0 fails check", withHistory(zeroFirst), {"check", "@"}, 1, "", "entry 1 is damaged", true, false},
        {"a newer first entry is shown",
         withHistory(newerFirst),
         {"history", "@"},
         0,
         "",
         "1             written by a newer version\n",
         true,
         false},
        {"a newer first entry does not block undo",
         withHistory(newerFirst),
         {"undo", "@"},
         0,
         "",
         "Undid entry 2 (import of record 6)",
         false,
         false},
        {"a newer newest entry stops undo",
         withHistory(newerLast),
         {"undo", "@"},
         1,
         "vexo-tool: @.history: entry 2 is written by a newer version; not written to\n",
         "",
         true,
         false},
        {"a newer newest entry stops import",
         withHistory(newerLast),
         {"import", "@", "9", png},
         1,
         "vexo-tool: @.history: entry 2 is written by a newer version; not written to\n",
         "",
         true,
         false},
        {"a newer format",
         withHistory(withVersion(header(), 3)),
         {"history", "@"},
         1,
         "vexo-tool: @.history: is written by a newer version (its format is newer); not read\n",
         "",
         true,
         false},
    };
    for (const Row& row : rows) {
        Crafted crafted;
        pictureIn(crafted.folder);
        row.prepare(crafted);
        std::vector<std::string> arguments;
        for (const std::string& argument : row.arguments) {
            arguments.push_back(argument == png ? (crafted.folder / "face.png").string() : expand(argument, crafted));
        }
        const testing::ToolRun run = runToolWith(arguments);
        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.out << run.err;
        if (!row.err.empty()) {
            EXPECT_EQ(run.err, expand(row.err, crafted)) << row.name;
        }
        if (!row.outHas.empty()) {
            EXPECT_NE(run.out.find(row.outHas), std::string::npos) << row.name << "\n" << run.out;
        }
        // prepare only wrote the history, so crafted.archive still equals the file as it was
        // before the run.
        if (row.archiveKept) {
            EXPECT_EQ(crafted.folder.read("kaodata.dat"), crafted.archive) << row.name;
        }
    }
}

// Zero slots are free space wherever they are: a history of 100,000 free
// slots (a sparse file) and one entry is one entry.
TEST(HostileHistory, ALongRunOfZeroSlotsIsFreeSpace) {
    Crafted crafted(header());
    constexpr std::int64_t kFreeSlots = 100'000;
    // Growing the file fills it with zeros without writing them. The size is the header plus
    // 100,000 slots, so the next slot appended is number 100,001.
    std::filesystem::resize_file(crafted.folder / "kaodata.dat.history",
                                 static_cast<std::uintmax_t>((1 + kFreeSlots) * kHistoryEntryBytes));
    {
        // Append mode keeps the existing length; opening for output alone would truncate the file
        // and lose the header and the free slots.
        std::ofstream out(crafted.folder / "kaodata.dat.history", std::ios::binary | std::ios::app);
        out << entryFor(5, static_cast<std::uint32_t>(kFreeSlots + 1));
    }
    const testing::ToolRun check = runToolWith({"check", crafted.name});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("1 entry\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("note: 100000 free slots"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("damaged"), std::string::npos) << check.out;
    const testing::ToolRun undo = runToolWith({"undo", crafted.name});
    EXPECT_EQ(undo.status, 0) << undo.err;
    // The undo is itself recorded, as entry 100002 behind the one it undoes, and does not fill one
    // of the free slots.
    EXPECT_EQ(undo.out, "Undid entry 100001 (import of record 5): record 5 is as before it (entry 100002)\n");
    EXPECT_EQ(recordOf(crafted.folder.read("kaodata.dat"), 5), randomRecord(77));
    // The entry the undo added must leave the history as consistent as it was.
    EXPECT_EQ(runToolWith({"check", crafted.name}).status, 0);
}

// The smallest and largest times keep to their column.
TEST(HostileHistory, ExtremeTimesKeepToTheirColumn) {
    const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // The third entry, at time 0, gives an ordinary date to line up with the two extremes.
    Crafted crafted(header() + entryFor(5, 1, smallest) + entryFor(6, 2, largest) + entryFor(7, 3, 0));
    const testing::ToolRun run = runToolWith({"history", crafted.name});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    // The heading line sets the column; a time printed too wide or too narrow would shift "import,
    // record" away from it.
    const std::size_t change = line.find("change");
    int seen = 0;
    while (std::getline(lines, line)) {
        ++seen;
        EXPECT_EQ(line.find("import, record"), change) << line;
    }
    // Without this count a listing that stopped early would pass, as the loop would have compared
    // nothing.
    EXPECT_EQ(seen, 3);
    const testing::ToolRun json = runToolWith({"history", crafted.name, "--json"});
    // A time that cannot be shown as a date is given as "-" in the JSON.
    EXPECT_NE(json.out.find("\"time\": \"-\""), std::string::npos) << json.out;
}

}  // namespace
}  // namespace vexo
