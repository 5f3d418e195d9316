// vexo-tool patch: mods made, shared and applied as patches, through the real
// command line on archives in temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pictures/contact_sheet.hpp"
#include "pictures/png_file.hpp"
#include "shell/files/crc32.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/bps_reference.hpp"
#include "tests/support/patch_fixture.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Records = std::vector<PortraitRecord>;
using testing::archiveBytes;
using testing::generatedRecords;
using testing::randomRecord;
using testing::recordOf;
using testing::runToolWith;
using testing::snapshot;
using testing::TempFolder;
using testing::ToolRun;

// A patch may hold any byte, zeros included, so the whole range is copied and no terminator
// counts. With bytesOf this lets file contents held in strings go to helpers that work on byte
// vectors.
std::string textOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The count is tested first, so an empty text gives false before back() could be called on it.
// "a\nb" fails on its last character and "a\nb\n" on its count of 2.
bool isOneLine(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n';
}

// The records come by value, so the caller's base stays as it was. Numbers count from 1 as on the
// command line: {5, 1} puts randomRecord(1) at index 4. Expected archives are built by naming the
// same seeds again, so equal seeds must give equal records. A number has to lie between 1 and the
// size of the records.
Records with(Records records, const std::vector<std::pair<int, unsigned>>& changes) {
    for (const auto& [number, seed] : changes) records[static_cast<std::size_t>(number) - 1] = randomRecord(seed);
    return records;
}

// A folder with the modder's base archive and, as files, whatever a test adds.
class PatchFolder {
public:
    // Members are initialised before this body runs, wherever the class declares them, so folder
    // and base are both ready when base.dat is written.
    PatchFolder() { put("base.dat", base); }

    // Gives the full path, which the tool's command line needs; put and read take the bare name
    // inside the folder instead.
    std::string operator/(const std::string& name) const { return (folder / name).string(); }
    void put(const std::string& name, const Records& records) const { folder.write(name, archiveBytes(records)); }
    std::string read(const std::string& name) const { return folder.read(name); }
    // A patch from base.dat to these records.
    std::string patchOf(const std::string& name, const Records& modded, const std::vector<std::string>& more = {}) {
        // The modded archive is named after the patch, so two patches made in one folder keep
        // separate inputs: a.vxp comes from a.vxp.modded.
        put(name + ".modded", modded);
        std::vector<std::string> args{"patch", "create", *this / "base.dat", *this / (name + ".modded"), *this / name};
        args.insert(args.end(), more.begin(), more.end());
        const ToolRun run = runToolWith(args);
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and
        // this one returns the path. A failed create is reported here and the caller goes on.
        EXPECT_EQ(run.status, 0) << run.err;
        return *this / name;
    }

    TempFolder folder;
    Records base = generatedRecords(7);
};

TEST(PatchCommand, TwoPatchesOnDifferentRecordsApplyInEitherOrderAndKeepOtherChanges) {
    // Both patches are made from base.dat but touch different records, 5 and 6 against 100 and
    // 307. Each finds its own records in the expected state whichever goes first, and a check of
    // the archive as a whole would refuse the second.
    PatchFolder f;
    const std::string a = f.patchOf("a.vxp", with(f.base, {{5, 1}, {6, 2}}), {"--title", "Eyes", "--author", "Ann"});
    const std::string b = f.patchOf("b.vxp", with(f.base, {{100, 3}, {307, 4}}));
    // The user's archive: someone else's change already in record 301.
    const Records mine = with(f.base, {{301, 9}});
    f.put("ab.dat", mine);
    f.put("ba.dat", mine);
    // Two copies of the same archive take the patches in opposite orders, so the final comparisons
    // show that order leaves no trace in the bytes.
    for (const auto& [archive, first, second] : {std::tuple{"ab.dat", a, b}, std::tuple{"ba.dat", b, a}}) {
        for (const std::string& patch : {first, second}) {
            const ToolRun run = runToolWith({"patch", "apply", f / archive, patch});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
        }
    }
    // Built from mine and not from the base, so a patch that carried over all of its modder's
    // archive would lose the change in record 301 and fail here.
    const std::string expected = archiveBytes(with(mine, {{5, 1}, {6, 2}, {100, 3}, {307, 4}}));
    EXPECT_EQ(f.read("ab.dat"), expected);
    EXPECT_EQ(f.read("ba.dat"), expected);
}

TEST(PatchCommand, APatchIsOneChangeOfTheHistoryThatOneUndoTakesBack) {
    PatchFolder f;
    const std::string patch = f.patchOf("mod.vxp", with(f.base, {{5, 1}, {6, 2}, {250, 3}}));
    const Records mine = with(f.base, {{301, 9}});
    f.put("kaodata.dat", mine);
    // A dry run says what it would change, and that it wrote nothing, as
    // import --dry-run does; the apply itself says it wrote them.
    const struct {
        bool dryRun;
        std::string record;  // record 5's flags
        std::string total;
    } runs[] = {
        {true, "\"changed\": true, \"written\": false}", "\"changed\": 3, \"written\": 0,"},
        {false, "\"changed\": true, \"written\": true}", "\"changed\": 3, \"written\": 3,"},
    };
    // The dry run has to come first: both runs use the same archive, and after the real one the
    // records would already hold the patch's bytes.
    for (const auto& run : runs) {
        std::vector<std::string> args{"patch", "apply", f / "kaodata.dat", patch, "--json"};
        if (run.dryRun) args.push_back("--dry-run");
        const ToolRun json = runToolWith(args);
        ASSERT_EQ(json.status, 0) << json.err;
        const std::size_t five = json.out.find("{\"record\": 5,");
        ASSERT_NE(five, std::string::npos) << json.out;
        // The flags must end the object of record 5 itself. The match is looked for from that
        // object's start, and its last character has to be the first closing brace after it, so
        // the flags of a later record don't pass.
        EXPECT_EQ(json.out.find(run.record, five) + run.record.size() - 1, json.out.find('}', five)) << json.out;
        EXPECT_NE(json.out.find(run.total), std::string::npos) << json.out;
        // The archive equals its old bytes exactly when the run was a dry one, so this one line
        // checks both rows.
        EXPECT_EQ(f.read("kaodata.dat") == archiveBytes(mine), run.dryRun);
    }
    EXPECT_EQ(f.read("kaodata.dat"), archiveBytes(with(mine, {{5, 1}, {6, 2}, {250, 3}})));
    const ToolRun history = runToolWith({"history", f / "kaodata.dat"});
    // The three records written by one apply are numbered 1 to 3 and listed together. Numbers
    // starting at 1 also show that the dry run before it left no entries.
    EXPECT_NE(history.out.find("1-3 "), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("patch apply, 3 records, from mod.vxp"), std::string::npos) << history.out;
    // A single undo has to take back all three records. The change in record 301 was in the
    // archive before the patch and must survive it.
    const ToolRun undo = runToolWith({"undo", f / "kaodata.dat"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(f.read("kaodata.dat"), archiveBytes(mine));
}

TEST(PatchCommand, AConflictRefusesTheWholePatchWithItsReportThenSkipOrForceApplyIt) {
    PatchFolder f;
    const std::string patch = f.patchOf("mod.vxp", with(f.base, {{5, 1}, {6, 2}, {7, 3}}));
    f.put("kaodata.dat", f.base);
    // Someone else's picture in record 6, through the history (entry 1), and
    // record 7 already as the patch has it (entry 2).
    f.put("other.dat", with(f.base, {{6, 50}, {7, 3}}));
    // On each turn the archives still differ, so diff gives 1: before the first import in records
    // 6 and 7, before the second in record 7.
    for (const int n : {6, 7}) {
        ASSERT_EQ(runToolWith({"diff", f / "kaodata.dat", f / "other.dat"}).status, 1);
        const std::string picture = f / ("r" + std::to_string(n) + ".png");
        // The record travels as a PNG from one archive to the other. The later comparison with
        // seed 50 relies on export and import giving back the exact bytes.
        ASSERT_EQ(runToolWith({"export", f / "other.dat", std::to_string(n), picture}).status, 0);
        ASSERT_EQ(runToolWith({"import", f / "kaodata.dat", std::to_string(n), picture}).status, 0);
    }
    // Taken after the imports, so it holds the history they made. The comparisons below cover the
    // whole folder and would show a new or changed file beside the archive too.
    const auto before = snapshot(f.folder);

    // The refusal has to be the same with and without --dry-run, status 1 included, so a dry run
    // tells a script whether the real apply would go through.
    for (const bool dryRun : {false, true}) {
        std::vector<std::string> args{"patch", "apply", f / "kaodata.dat", patch};
        if (dryRun) args.push_back("--dry-run");
        const ToolRun refused = runToolWith(args);
        // Record 5 alone could be written, yet one conflict stops the whole patch. The summary
        // goes to the error stream as one line, and the record by record report to the output.
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(isOneLine(refused.err)) << refused.err;
        EXPECT_NE(refused.err.find(patch + ": 1 conflict with " + (f / "kaodata.dat") + " (record 6); nothing written"),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.out.find("record 6: conflict: the patch expects a record of CRC-32 "), std::string::npos);
        EXPECT_NE(refused.out.find("last written by entry 1 (import); left as it is"), std::string::npos)
            << refused.out;
        EXPECT_NE(refused.out.find("record 7: already holds the patch's bytes; skipped"), std::string::npos);
        EXPECT_EQ(snapshot(f.folder), before);
    }
    const ToolRun json = runToolWith({"patch", "apply", f / "kaodata.dat", patch, "--json"});
    EXPECT_EQ(json.status, 1);
    // The expected checksum is that of record 6 in the modder's base, at index 5, and not that of
    // the picture now in the archive.
    EXPECT_NE(json.out.find("{\"record\": 6, \"outcome\": \"conflict\", \"expected_crc\": \"" +
                            [&] {
                                // Eight hex digits and the terminating null; the leading zeros
                                // that %08x writes belong to the text compared.
                                char hex[9];
                                std::snprintf(hex, sizeof hex, "%08x", crc32Of(f.base[5].bytes));
                                return std::string(hex);
                            }()),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"last_entry\": 1, \"changed\": false, \"written\": false"), std::string::npos)
        << json.out;
    EXPECT_EQ(snapshot(f.folder), before);

    // Record 6 is left alone and record 7 already matches, so of the patch's three records just
    // record 5 is written.
    const ToolRun skipped = runToolWith({"patch", "apply", f / "kaodata.dat", patch, "--skip-conflicts"});
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.out.find("wrote 1 record into"), std::string::npos) << skipped.out;
    const std::string after = f.read("kaodata.dat");
    EXPECT_EQ(after, archiveBytes(with(f.base, {{5, 1}, {6, 50}, {7, 3}})));

    // This runs on the result of the skipping apply: records 5 and 7 now match the patch, which
    // leaves record 6 as the one conflict for --force to write over.
    const ToolRun forced = runToolWith({"patch", "apply", f / "kaodata.dat", patch, "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("record 6: conflict"), std::string::npos);
    EXPECT_NE(forced.out.find("written anyway (--force)"), std::string::npos) << forced.out;
    EXPECT_EQ(f.read("kaodata.dat"), archiveBytes(with(f.base, {{5, 1}, {6, 2}, {7, 3}})));
}

TEST(PatchCommand, CreateSinceAnEntryTakesTheRecordsWrittenAfterItExpectingTheirStateThen) {
    PatchFolder f;
    f.put("kaodata.dat", f.base);
    f.put("pictures.dat", with(f.base, {{3, 11}, {4, 12}, {5, 13}}));
    // Puts the picture of record from in pictures.dat into record n of kaodata.dat, adding one
    // history entry. The assertions leave the lambda alone, not the test, when they fail. All
    // calls share p.png, so each export has to replace the one before.
    auto import = [&](int n, int from) {
        const std::string picture = f / "p.png";
        ASSERT_EQ(runToolWith({"export", f / "pictures.dat", std::to_string(from), picture}).status, 0);
        ASSERT_EQ(runToolWith({"import", f / "kaodata.dat", std::to_string(n), picture}).status, 0);
    };
    import(3, 3);  // entry 1
    import(4, 4);  // entry 2
    import(3, 5);  // entry 3: record 3 again
    // The state right after entry 1: record 3 holds seed 11 and record 4 is still the base's. A
    // patch since entry 1 must expect just this.
    const std::string afterOne = archiveBytes(with(f.base, {{3, 11}}));
    f.folder.write("then.dat", afterOne);

    // Entries 2 and 3 wrote records 4 and 3, so the patch has two records. It expects record 3 as
    // entry 1 left it, seed 11, and carries seed 13 from entry 3.
    const ToolRun created = runToolWith({"patch", "create", f / "kaodata.dat", "--since", "1", f / "since.vxp"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("2 records (3-4)"), std::string::npos) << created.out;
    // Applied without --force, so success also proves the expected checksums: had the patch
    // expected the untouched record 3, this would be a conflict.
    const ToolRun applied = runToolWith({"patch", "apply", f / "then.dat", f / "since.vxp"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(f.read("then.dat"), f.read("kaodata.dat"));

    // Since 0 takes the whole history. Three entries still make two records, because record 3 was
    // written twice and counts once.
    const ToolRun all = runToolWith({"patch", "create", f / "kaodata.dat", "--since", "0", f / "all.vxp"});
    EXPECT_NE(all.out.find("2 records (3-4)"), std::string::npos) << all.out;
    // Entry 3 exists but nothing follows it. That is refused, and no empty patch is left behind.
    const ToolRun none = runToolWith({"patch", "create", f / "kaodata.dat", "--since", "3", f / "none.vxp"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(isOneLine(none.err));
    EXPECT_FALSE(f.folder.exists("none.vxp"));
    // One past the last entry is a different error from having nothing to take, and its message
    // names the history file and the entries it does have.
    const ToolRun past = runToolWith({"patch", "create", f / "kaodata.dat", "--since", "4", f / "past.vxp"});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("kaodata.dat.history: has no entry 4 (its entries are 1 to 3"), std::string::npos)
        << past.err;
}

TEST(PatchCommand, ABpsWrittenHereAppliesByTheReferenceReadingAndTheOtherWayRound) {
    PatchFolder f;
    Records modded = with(f.base, {{12, 1}, {200, 2}});
    // Twenty more records become copies of record 12, at index 11, so with 12 and 200 there are 22
    // changed ones and repeated data for the encoder to copy.
    for (int n = 21; n <= 40; ++n) modded[static_cast<std::size_t>(n) - 1] = modded[11];
    f.put("mod.dat", modded);
    const ToolRun created = runToolWith(
        {"patch", "create", f / "base.dat", f / "mod.dat", f / "mod.bps", "--format", "bps", "--title", "Twenty-two"});
    ASSERT_EQ(created.status, 0) << created.err;
    const Bytes base = bytesOf(f.read("base.dat"));
    // The patch is applied by the separate reader in the test support, so a mistake shared by the
    // tool's own encoder and decoder can't hide.
    EXPECT_EQ(testing::bps_reference::apply(bytesOf(f.read("mod.bps")), base), bytesOf(f.read("mod.dat")));

    // The other direction: a patch by the reference writer goes through the tool's own apply
    // command.
    f.folder.write("theirs.bps", textOf(testing::bps_reference::create(base, bytesOf(f.read("mod.dat")))));
    f.put("kaodata.dat", f.base);
    const ToolRun applied = runToolWith({"patch", "apply", f / "kaodata.dat", f / "theirs.bps"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(f.read("kaodata.dat"), f.read("mod.dat"));

    // On another base: refused, naming the record that differs when the patch
    // carries the record checksums, and the checksums otherwise.
    f.put("other.dat", with(f.base, {{301, 5}}));
    // Taken after other.dat is written, so that both refusals below are measured against a folder
    // that already holds it.
    const auto before = snapshot(f.folder);
    const ToolRun ours = runToolWith({"patch", "apply", f / "other.dat", f / "mod.bps"});
    EXPECT_EQ(ours.status, 1);
    EXPECT_TRUE(isOneLine(ours.err));
    EXPECT_NE(ours.err.find("mod.bps: made for another archive: records 301 of " + (f / "other.dat") +
                            " differ from its base; nothing written"),
              std::string::npos)
        << ours.err;
    // The reference patch carries no record checksums, so the tool can't name record 301 and falls
    // back on the checksum of the whole base.
    const ToolRun theirs = runToolWith({"patch", "apply", f / "other.dat", f / "theirs.bps"});
    EXPECT_EQ(theirs.status, 1);
    EXPECT_NE(theirs.err.find("theirs.bps: made for another archive (its base's CRC-32 is"), std::string::npos)
        << theirs.err;
    EXPECT_EQ(snapshot(f.folder), before);
}

TEST(PatchCommand, AnIpsPatchAppliesOnlyWithForceListingTheRecordsItTouches) {
    PatchFolder f;
    f.put("kaodata.dat", f.base);
    // Record 2's first byte and a run across the end of record 3 into 4.
    std::string ips = "PATCH";
    // A hunk is a three-byte offset, a two-byte length and the data, high byte first: 0x000780 is
    // 1920, where record 2 starts. The explicit count of 5 keeps the null bytes in the string.
    ips += std::string("\x00\x07\x80\x00\x01", 5) + "\x5A";
    // Length 0 marks a run: a two-byte count, then the byte to repeat. From 0x00167E, 5758, four
    // bytes reach 5761, and record 4 starts at 5760, so two fall on either side.
    ips += std::string("\x00\x16\x7E\x00\x00\x00\x04", 7) + "\x33";
    ips += "EOF";
    f.folder.write("mod.ips", ips);
    const auto before = snapshot(f.folder);
    const ToolRun refused = runToolWith({"patch", "apply", f / "kaodata.dat", f / "mod.ips"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(isOneLine(refused.err));
    EXPECT_NE(refused.err.find("mod.ips: an IPS patch has no base check: it would write records 2-4 whatever they "
                               "hold; nothing written (--force applies it)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(snapshot(f.folder), before);
    const ToolRun forced = runToolWith({"patch", "apply", f / "kaodata.dat", f / "mod.ips", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    // The expected bytes are set by absolute offset, without the patch code, so an error in
    // reading hunks can't repeat itself here.
    std::string expected = archiveBytes(f.base);
    expected[1920] = 0x5A;
    for (int k = 0; k < 4; ++k) expected[5758 + static_cast<std::size_t>(k)] = 0x33;
    EXPECT_EQ(f.read("kaodata.dat"), expected);
}

TEST(PatchCommand, EveryBadPatchIsRefusedWithOneLineNamingItAndNothingWritten) {
    PatchFolder f;
    f.put("kaodata.dat", f.base);
    // patchOf returns a full path and read wants a bare name, so the folder's prefix, which f / ""
    // gives with its separator, is cut off.
    const std::string good = f.read(f.patchOf("good.vxp", with(f.base, {{5, 1}})).substr((f / "").size()));
    const std::string bps = [&] {
        f.put("bps.modded", with(f.base, {{5, 1}}));
        EXPECT_EQ(runToolWith({"patch", "create", f / "base.dat", f / "bps.modded", f / "good.bps", "--format", "bps"})
                      .status,
                  0);
        return f.read("good.bps");
    }();
    // Flips one bit of one byte in a copy, so the size and everything around it stay right and the
    // checksum is what has to notice.
    auto flipped = [](std::string text, std::size_t at) {
        text[at] = static_cast<char>(text[at] ^ 0x40);
        return text;
    };
    const PortraitRecord record = randomRecord(3);
    testing::RawPatch lies(1, testing::bodyOf({{5, record}}));
    // The header states the length of a whole other patch file for the compressed part, more than
    // what follows it.
    lies.compressedLength = static_cast<std::uint32_t>(good.size());
    // The IPS rows carry --force, because without it they would be refused for having no base
    // check before their own fault was reported. In past.ips the offset 0x08FE7F is 589439, the
    // last byte of the archive, so a hunk of two bytes ends one byte too far. In cut.ips nine
    // bytes are stated and two follow; in shortens.ips 0x001000 asks for 4096 bytes.
    const struct {
        const char* name;
        std::string contents;
        std::vector<std::string> more;
        const char* cause;
    } cases[] = {
        {"foreign.vxp", "\x89PNG\r\n\x1a\n and the rest of a picture", {}, "not a patch"},
        {"empty.vxp", "", {}, "not a patch"},
        {"truncated.vxp", good.substr(0, good.size() - 9), {}, "truncated"},
        {"damaged.vxp", flipped(good, good.size() / 2), {}, "checksum fails"},
        {"newer.vxp", textOf(testing::RawPatch(2, testing::bodyOf({{5, record}})).file()), {}, "newer version"},
        {"outside.vxp", textOf(testing::RawPatch(1, testing::bodyOf({{308, record}})).file()), {}, "record number 308"},
        {"zero.vxp", textOf(testing::RawPatch(1, testing::bodyOf({{0, record}})).file()), {}, "record number 0"},
        {"twice.vxp", textOf(testing::RawPatch(1, testing::bodyOf({{5, record}, {5, record}})).file()), {}, "twice"},
        {"lies.vxp", textOf(lies.file()), {}, "truncated (its header gives"},
        {"damaged.bps", flipped(bps, bps.size() / 2), {}, "checksum fails"},
        {"truncated.bps", bps.substr(0, bps.size() - 1), {}, "checksum fails"},
        {"past.ips", std::string("PATCH\x08\xFE\x7F\x00\x02xyEOF", 15), {"--force"}, "past the end of the 589440-byte"},
        {"cut.ips", std::string("PATCH\x00\x00\x01\x00\x09xy", 12), {"--force"}, "truncated"},
        {"shortens.ips",
         std::string("PATCH"
                     "EOF\x00\x10\x00",
                     11),
         {"--force"},
         "would cut the file to 4096 bytes"},
    };
    for (const auto& c : cases) f.folder.write(c.name, c.contents);
    // A directory with a patch's name exists but can't be read as a file, which is another failure
    // than a name that isn't there.
    std::filesystem::create_directory(f.folder / "folder.vxp");
    // All the bad files and the directory exist by now, so one comparison at the end covers every
    // run of the test.
    const auto before = snapshot(f.folder);
    for (const auto& c : cases) {
        std::vector<std::string> args{"patch", "apply", f / "kaodata.dat", f / c.name};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const ToolRun run = runToolWith(args);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_TRUE(isOneLine(run.err)) << c.name << ": " << run.err;
        // rfind from position 0 finds the text at the very start or not at all, so the line has to
        // begin with the tool's name and the patch's path.
        EXPECT_EQ(run.err.rfind("vexo-tool: " + (f / c.name) + ": ", 0), 0u) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        // show refuses it the same way.
        if (c.more.empty()) {
            // The rows with --force are left out: their faults are tested through apply, the
            // command that is given that option here.
            EXPECT_EQ(runToolWith({"patch", "show", f / c.name}).status, 1) << c.name;
        }
    }
    for (const char* name : {"folder.vxp", "missing.vxp"}) {
        const ToolRun run = runToolWith({"patch", "apply", f / "kaodata.dat", f / name});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(isOneLine(run.err)) << run.err;
        EXPECT_EQ(run.err.rfind("vexo-tool: " + (f / name) + ": ", 0), 0u) << run.err;
    }
    EXPECT_EQ(snapshot(f.folder), before);
}

TEST(PatchCommand, ShowGivesTheHeaderAndRecordsAndDrawsThemAgainstAnArchive) {
    PatchFolder f;
    const std::string patch =
        f.patchOf("mod.vxp", with(f.base, {{9, 1}, {10, 2}}),
                  {"--title", "Nine \u2014 ten", "--author", "\u00c5sa", "--description", "line one\nline \"two\""});
    const ToolRun shown = runToolWith({"patch", "show", patch});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("record patch, format 1, 2 records"), std::string::npos) << shown.out;
    // A description has lines of its own, so it starts below its label and each line is indented
    // by two spaces, unlike the title and author.
    EXPECT_NE(shown.out.find("title: Nine \u2014 ten\nauthor: \u00c5sa\ndescription:\n  line one\n  line \"two\"\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("record 9: expects a record of CRC-32 "), std::string::npos);
    const ToolRun json = runToolWith({"patch", "show", patch, "--json"});
    // JSON keeps the line break as an escape and the quotes behind backslashes, while letters
    // outside ASCII stay as they are.
    EXPECT_NE(json.out.find("\"title\": \"Nine \u2014 ten\", \"author\": \"\u00c5sa\", \"description\": \"line "
                            "one\\u000aline \\\"two\\\"\""),
              std::string::npos)
        << json.out;

    // Record 10 already holds the patch's picture, so the drawing has one record to write and one
    // that would be skipped.
    f.put("kaodata.dat", with(f.base, {{10, 2}}));
    const ToolRun drawn = runToolWith({"patch", "show", patch, f / "kaodata.dat", "--png", f / "show.png"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_NE(drawn.out.find("record 9: would be written"), std::string::npos) << drawn.out;
    EXPECT_NE(drawn.out.find("record 10: already holds"), std::string::npos) << drawn.out;
    // Both records get a row, the one already in place included, hence two row heights.
    const RgbImage picture = readPng(f / "show.png", {DiffPicture::kWidth, 2 * DiffPicture::kRowHeight});
    // Row one: record 9 as the archive holds it, then as the patch writes it.
    const int top = DiffPicture::kMargin / 2;
    const RgbImage before = testing::recordPicture(f.base[8]);
    const RgbImage after = testing::recordPicture(randomRecord(1));
    // The same pixel, (10, 20) of the portrait, is looked up in both columns: past the label for
    // the archive's picture and one column width further for the patch's.
    EXPECT_EQ(picture.at(DiffPicture::kLabelWidth + 10, top + 20), before.at(10, 20));
    EXPECT_EQ(picture.at(DiffPicture::kLabelWidth + DiffPicture::kColumnWidth + 10, top + 20), after.at(10, 20));
    // Scale 2 doubles both sides, and with two rows the height becomes four row heights.
    const ToolRun scaled =
        runToolWith({"patch", "show", patch, f / "kaodata.dat", "--png", f / "show.png", "--scale", "2"});
    EXPECT_EQ(scaled.status, 0) << scaled.err;
    EXPECT_NO_THROW(readPng(f / "show.png", {2 * DiffPicture::kWidth, 4 * DiffPicture::kRowHeight}));
    // Drawing compares the patch with an archive, so --png without one is a wrong command line,
    // status 2, and not a refused file, status 1.
    EXPECT_EQ(runToolWith({"patch", "show", patch, "--png", f / "alone.png"}).status, 2);
}

// A patch comes from a stranger: no control character of its texts reaches
// the terminal (an escape sequence would set its title or clear it); each is
// shown as history shows one, as '?'.
TEST(PatchCommand, ShowMakesControlCharactersOfTheTextsVisible) {
    PatchFolder f;
    // In the description the tab and the carriage return each become '?', while the line feed
    // still breaks the line. U+009B takes two bytes and gives one '?'. Its literal ends before
    // "31m" because a hex escape would take the digits that follow it.
    const struct {
        const char* option;
        std::string text;
        std::string shown;
    } rows[] = {
        {"--title", "\x1b]0;owned\x07", "title: ?]0;owned?\n"},
        {"--author", "A\x1b[2Jnn \x7f", "author: A?[2Jnn ?\n"},
        // U+009B, the one-character CSI, and U+00A0 beside it (no control).
        {"--description",
         "one\tcell\r\nrow \xc2\x9b"
         "31m\xc2\xa0.",
         "\n  one?cell?\n  row ?31m\xc2\xa0.\n"},
    };
    for (const auto& row : rows) {
        // Skipping the two dashes gives each row a file of its own, such as title.vxp.
        const std::string patch =
            f.patchOf(std::string(row.option + 2) + ".vxp", with(f.base, {{9, 1}}), {row.option, row.text});
        const ToolRun shown = runToolWith({"patch", "show", patch});
        ASSERT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find(row.shown), std::string::npos) << row.option << "\n" << shown.out;
        // U+009B is looked for as its whole two-byte sequence: its first byte, 0xC2, also begins
        // U+00A0, which must stay in the output.
        for (const std::string control : {"\x1b", "\x07", "\x7f", "\r", "\t", "\xc2\x9b"}) {
            EXPECT_EQ(shown.out.find(control), std::string::npos) << row.option << "\n" << shown.out;
        }
    }
}

TEST(PatchCommand, CreateRefusesWithoutWritingAndNeverReplacesWithoutForce) {
    PatchFolder f;
    f.put("same.dat", f.base);
    const ToolRun same = runToolWith({"patch", "create", f / "base.dat", f / "same.dat", f / "p.vxp"});
    EXPECT_EQ(same.status, 1);
    EXPECT_TRUE(isOneLine(same.err));
    EXPECT_NE(same.err.find("p.vxp: not written: no record is differing"), std::string::npos) << same.err;
    EXPECT_FALSE(f.folder.exists("p.vxp"));
    f.put("mod.dat", with(f.base, {{3, 1}, {250, 2}}));
    // Records 3 and 250 differ, but the range 1-100 takes in record 3 alone. The next full patch
    // thus has different bytes, which shows whether the file was replaced.
    const ToolRun ranged = runToolWith({"patch", "create", f / "base.dat", f / "mod.dat", f / "p.vxp", "1-100"});
    ASSERT_EQ(ranged.status, 0) << ranged.err;
    EXPECT_NE(ranged.out.find("1 record (3)"), std::string::npos) << ranged.out;
    const std::string first = f.read("p.vxp");
    const ToolRun again = runToolWith({"patch", "create", f / "base.dat", f / "mod.dat", f / "p.vxp"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(f.read("p.vxp"), first);
    // The same command as the refused one, with --force: now the file has to change, to the patch
    // of both records.
    EXPECT_EQ(runToolWith({"patch", "create", f / "base.dat", f / "mod.dat", f / "p.vxp", "--force"}).status, 0);
    EXPECT_NE(f.read("p.vxp"), first);
    // 0xC3 begins a two-byte character and "(" can't continue it, so the title isn't UTF-8. That
    // is an error in the command line, hence status 2.
    EXPECT_EQ(runToolWith({"patch", "create", f / "base.dat", f / "mod.dat", f / "q.vxp", "--title", "\xC3("}).status,
              2);
    // --force lets a patch be replaced but not an archive, or a slip in the argument order would
    // cost the modder the base.
    const ToolRun over = runToolWith({"patch", "create", f / "base.dat", f / "mod.dat", f / "base.dat", "--force"});
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find("base.dat: is an archive; the patch needs a name of its own"), std::string::npos)
        << over.err;
    EXPECT_EQ(f.read("base.dat"), archiveBytes(f.base));
}

}  // namespace
}  // namespace vexo
