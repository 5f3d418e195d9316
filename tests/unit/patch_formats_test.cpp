// The patch formats of patches/: the archive's own record patch, BPS and IPS,
// each read back, checked against patches built here by hand from the formats'
// descriptions, and refused whole on bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "patches/archive_patches.hpp"
#include "patches/bps_patch.hpp"
#include "patches/ips_patch.hpp"
#include "patches/record_patch.hpp"
#include "shell/files/crc32.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/bps_reference.hpp"
#include "tests/support/patch_fixture.hpp"

namespace vexo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::generatedRecords;
using testing::randomRecord;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Records lie end to end with nothing between them, so record n starts at (n - 1) * kRecordBytes.
// The general formats see the archive as these plain bytes.
Bytes archiveOf(const std::vector<PortraitRecord>& records) {
    Bytes bytes;
    for (const auto& record : records) bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
    return bytes;
}

using testing::bodyOf;
using testing::RawPatch;

// Low byte first, the order of the BPS checksums: 0x12345678 is appended as 78 56 34 12.
void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Turns a refusal into its message, so a test can look for the cause. An accepted input gives a
// text that holds none of the causes and so fails the search. Exceptions other than PatchError
// pass through and fail the test.
std::string refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const PatchError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(RecordPatch, ReadsBackWhatItWroteWithItsTextsAndRecordsInOrder) {
    // The records are given out of order, 301, 1, 307, to show that the file sorts them; reading
    // gives 1, 301, 307, which is why the indexes cross below.
    const RecordPatch patch{"Ritter \u00e9dition \u2014 \U0001F3A8",
                            "M. Ł\u00f3d\u017a",
                            "line one\nline two",
                            {{301, 0xDEADBEEF, randomRecord(3)}, {1, 7, randomRecord(4)}, {307, 0, randomRecord(5)}}};
    const Bytes file = encodePatch(patch);
    const RecordPatch read = decodePatch(file);
    EXPECT_EQ(read.title, patch.title);
    EXPECT_EQ(read.author, patch.author);
    EXPECT_EQ(read.description, patch.description);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0], patch.records[1]);
    EXPECT_EQ(read.records[1], patch.records[0]);
    EXPECT_EQ(read.records[2], patch.records[2]);
    // The layout: magic, version 1, the lengths, a zlib stream, the CRC-32.
    ASSERT_GT(file.size(), 22u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "VEXOPTCH");
    // The version is stored low byte first.
    EXPECT_EQ(file[8] | file[9] << 8, 1);
    EXPECT_EQ(file[18], 0x78) << "a zlib stream";

    // Any zlib level reads back the same: the first release wrote level 9
    // (Z_BEST_COMPRESSION), patches are written at kPatchCompressionLevel.
    const RecordPatch sorted = decodePatch(file);
    for (int level = 1; level <= 9; ++level) {
        const Bytes at = encodePatch(patch, level);
        EXPECT_EQ(decodePatch(at), sorted) << "level " << level;
        // Shows that the level reaches the compressor: if levels 1 and 9 gave the same bytes, the
        // loop would be testing one file nine times.
        if (level == 1) {
            EXPECT_NE(at, encodePatch(patch, 9)) << "the levels make the same bytes";
        }
    }
    EXPECT_EQ(file, encodePatch(patch, kPatchCompressionLevel));
}

TEST(RecordPatch, BetweenTwoArchivesHoldsOnlyTheChangedRecordsExpectingTheBase) {
    const auto base = generatedRecords(1);
    auto modded = base;
    // Indexes 4 and 199 are records 5 and 200, the numbers the patch must give.
    modded[4] = randomRecord(50);
    modded[199] = randomRecord(51);
    const RecordPatch all = patchBetween(base, modded);
    ASSERT_EQ(all.records.size(), 2u);
    EXPECT_EQ(all.records[0].recordNumber, 5);
    EXPECT_EQ(all.records[0].expectedCrc, crc32Of(base[4].bytes));
    EXPECT_EQ(all.records[0].record, modded[4]);
    EXPECT_EQ(all.records[1].recordNumber, 200);
    // The range leaves out record 200, so one of the two changes remains.
    const std::vector<int> range{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(patchBetween(base, modded, range).records.size(), 1u);
    // A number outside the archive is refused by name and not passed over as a record without
    // changes.
    const std::vector<int> outside{308};
    EXPECT_NE(refusal([&] { patchBetween(base, modded, outside); }).find("308"), std::string::npos);
}

TEST(RecordPatch, PlansEachRecordAsWriteAlreadyThereConflictOrMissing) {
    auto archive = generatedRecords(2);
    // Record 1 expects what the archive holds. Record 2 expects something else but its new bytes
    // are already there, which must win over the conflict. Record 3 expects something else and
    // would change it. Record 307 has a right checksum, so its absence alone decides.
    const RecordPatch patch{"",
                            "",
                            "",
                            {{1, crc32Of(archive[0].bytes), randomRecord(70)},
                             {2, crc32Of(randomRecord(71).bytes), archive[1]},
                             {3, crc32Of(randomRecord(72).bytes), randomRecord(73)},
                             {307, crc32Of(archive[306].bytes), randomRecord(74)}}};
    // Cut after the patch is built, because the patch needs the checksum of record 307 first.
    archive.resize(306);
    const auto plan = planPatch(patch, archive);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0].outcome, RecordOutcome::write);
    EXPECT_EQ(plan[1].outcome, RecordOutcome::alreadyThere);
    EXPECT_EQ(plan[2].outcome, RecordOutcome::conflict);
    // A conflict keeps both checksums, the one the patch wants and the one found, which is what a
    // report to the user needs.
    EXPECT_EQ(plan[2].expectedCrc, crc32Of(randomRecord(72).bytes));
    EXPECT_EQ(plan[2].actualCrc, crc32Of(archive[2].bytes));
    EXPECT_EQ(plan[3].outcome, RecordOutcome::missing);
}

TEST(RecordPatch, RefusesToWriteWhatItCouldNotReadBack) {
    const PatchRecord one{1, 0, randomRecord(1)};
    // The encoder applies the reader's rules, so it can't make a file that decodePatch refuses.
    // The bad texts are a lead byte with nothing after it, an overlong form of "/" and an encoded
    // surrogate, three different ways to break UTF-8. 65536 is one more than a 16-bit length can
    // state.
    const struct {
        RecordPatch patch;
        const char* cause;
    } cases[] = {
        {{"", "", "", {}}, "at least one record"},
        {{"", "", "", {{0, 0, randomRecord(1)}}}, "record number 0 is outside 1 to 307"},
        {{"", "", "", {{308, 0, randomRecord(1)}}}, "record number 308 is outside"},
        {{"", "", "", {one, one}}, "record 1 appears twice"},
        {{"\xC3", "", "", {one}}, "title is not UTF-8"},
        {{"", "\xC0\xAF", "", {one}}, "author is not UTF-8"},
        {{"", "", "\xED\xA0\x80", {one}}, "description is not UTF-8"},
        {{std::string(65536, 'x'), "", "", {one}}, "title is longer than 65535 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_NE(refusal([&] { encodePatch(c.patch); }).find(c.cause), std::string::npos) << c.cause;
    // The longest title that still fits, so the limit is tested from both sides.
    EXPECT_EQ(decodePatch(encodePatch({std::string(65535, 'x'), "", "", {one}})).title.size(), 65535u);
}

TEST(RecordPatch, RefusesEveryBadFileWithItsCause) {
    const Bytes good = encodePatch({"t", "a", "d", {{5, 1, randomRecord(1)}, {6, 2, randomRecord(2)}}});
    Bytes damaged = good;
    // Offset 30 is inside the zlib stream, which starts at 18, so the header still reads well and
    // the checksum has to catch the change.
    damaged[30] ^= 1;
    Bytes longer = good;
    // The extra byte goes in front of the last four, so the file still ends in its old checksum
    // and is one byte longer than its header says.
    longer.insert(longer.end() - 4, 0);
    const std::vector<std::pair<int, PortraitRecord>> one{{5, randomRecord(1)}};
    RawPatch newer{2, bodyOf(one)};
    RawPatch zero{0, bodyOf(one)};
    RawPatch outside{1, bodyOf({{308, randomRecord(1)}})};
    RawPatch none{1, bodyOf({{0, randomRecord(1)}})};
    RawPatch twice{1, bodyOf({{9, randomRecord(1)}, {9, randomRecord(2)}})};
    RawPatch shortBody{1, bodyOf(one)};
    // Here the body itself loses a byte of its last record.
    shortBody.body.pop_back();
    RawPatch longBody{1, bodyOf(one)};
    longBody.body.push_back(0);
    RawPatch statesMore{1, bodyOf(one)};
    // From here the body is whole and the header misstates its length, by one byte in either
    // direction.
    statesMore.bodyLength = static_cast<std::uint32_t>(statesMore.body.size() + 1);
    RawPatch statesLess{1, bodyOf(one)};
    statesLess.bodyLength = static_cast<std::uint32_t>(statesLess.body.size() - 1);
    RawPatch huge{1, bodyOf(one)};
    // The largest value the field can hold has to be refused by a limit on the length itself,
    // before it is taken as a size to unpack.
    huge.bodyLength = 0xFFFFFFFF;
    RawPatch tail{1, bodyOf(one)};
    tail.compressedTail = {1, 2, 3};
    RawPatch badText{1, bodyOf(one, "\xFF")};
    RawPatch count{1, bodyOf(one)};
    // The count is stored low byte first, 0x40 then 0x01, and 320 is more than the 307 records of
    // an archive. The place of these two bytes holds for the texts bodyOf writes by default, since
    // longer texts would move them.
    count.body[9] = 0x40;  // 0x140: 320 records
    count.body[10] = 0x01;
    RawPatch lyingTitle{1, bodyOf(one)};
    // The body starts with the title's length; 0xFFFF states 65535 bytes, far more than a body of
    // one record has.
    lyingTitle.body[0] = 0xFF;
    lyingTitle.body[1] = 0xFF;

    // The causes differ from row to row so that a file refused for the wrong reason fails too. The
    // header takes 18 bytes, so a file cut at 15 ends inside it.
    const struct {
        const char* name;
        Bytes file;
        const char* cause;
    } cases[] = {
        {"empty", {}, "wrong magic"},
        {"foreign", bytesOf("\x89PNG\r\n\x1a\n and more bytes than a header"), "wrong magic"},
        {"magic only", bytesOf("VEXOPTCH"), "truncated"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 15), "truncated"},
        {"cut in the body", Bytes(good.begin(), good.end() - 40), "truncated"},
        {"cut checksum", Bytes(good.begin(), good.end() - 1), "truncated"},
        {"a byte added", longer, "bytes past its end"},
        {"damaged", damaged, "checksum fails"},
        {"newer version", newer.file(), "newer version (patch format 2; this one reads 1)"},
        {"version 0", zero.file(), "format 0"},
        {"record 308", outside.file(), "record number 308 is outside 1 to 307"},
        {"record 0", none.file(), "record number 0 is outside"},
        {"record twice", twice.file(), "record 9 appears twice"},
        {"body short of a record", shortBody.file(), "ends inside its records"},
        {"body with a byte more", longBody.file(), "past its last record"},
        {"body length says more", statesMore.file(), "damaged or not the length"},
        {"body length says less", statesLess.file(), "more than the"},
        {"body length huge", huge.file(), "no patch is larger"},
        {"bytes after the stream", tail.file(), "damaged or not the length"},
        {"title not UTF-8", badText.file(), "title is not UTF-8"},
        {"too many records", count.file(), "gives 320 records"},
        {"title length lies", lyingTitle.file(), "ends inside its title"},
    };
    for (const auto& c : cases) {
        const std::string cause = refusal([&] { decodePatch(c.file); });
        EXPECT_NE(cause.find(c.cause), std::string::npos) << c.name << ": " << cause;
        // The command line prints a refusal as one line, so the messages may not hold a line
        // break.
        EXPECT_EQ(cause.find('\n'), std::string::npos) << c.name;
    }
}

TEST(RecordPatch, AnyFlippedByteIsRefused) {
    const Bytes good = encodePatch({"title", "", "", {{5, 1, randomRecord(1)}}});
    // Covers the header, the stream and the checksum byte by byte. The flips are made one at a
    // time, so none can make up for another.
    for (std::size_t at = 0; at < good.size(); ++at) {
        Bytes bad = good;
        bad[at] ^= 0x20;
        EXPECT_NE(refusal([&] { decodePatch(bad); }), "(accepted)") << "byte " << at;
    }
}

// ---------------------------------------------------------------------------
// BPS, against the second reading of its description in
// tests/support/bps_reference.hpp.
namespace reference = testing::bps_reference;

// Pairs of archives as a modder makes them.
std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> archivePairs() {
    // The order of the pairs matters: other tests take them by index, so a new pair belongs at the
    // end.
    const auto base = generatedRecords(3);
    std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> pairs;
    // Each edit works on a fresh copy of the same base, so the pairs don't build on one another.
    auto add = [&](const std::string& name, const std::function<void(std::vector<PortraitRecord>&)>& edit) {
        auto modded = base;
        edit(modded);
        pairs.push_back({name, {archiveOf(base), archiveOf(modded)}});
    };
    add("the same", [](auto&) {});
    add("40 pixels of one record", [](auto& r) {
        // Steps of 37 scatter the changes: the last is at 39 * 37 = 1443, inside the 1920 bytes of
        // record 12, with 36 equal bytes between neighbours.
        for (int k = 0; k < 40; ++k) r[11].bytes[static_cast<std::size_t>(k * 37)] ^= 0x81;
    });
    add("record 1 copied to 2-21", [](auto& r) {
        for (int n = 1; n < 21; ++n) r[static_cast<std::size_t>(n)] = r[0];
    });
    add("records moved down one", [&](auto& r) {
        // Reads from the unedited base. Shifting within r itself would copy record 1 into every
        // later place.
        for (std::size_t n = 1; n < r.size(); ++n) r[n] = base[n - 1];
    });
    add("all redrawn", [](auto& r) {
        for (std::size_t n = 0; n < r.size(); ++n) r[n] = randomRecord(static_cast<unsigned>(900 + n));
    });
    // The difference is the very last byte, so an encoder that ends with its last match and drops
    // the rest would fail.
    add("last byte", [](auto& r) { r.back().bytes.back() ^= 1; });
    return pairs;
}

TEST(Bps, WhatItWritesTheReferenceReadingAppliesAndWhatThatWritesItApplies) {
    for (const auto& [name, files] : archivePairs()) {
        const auto& [source, target] = files;
        // The metadata takes no part in building the target, so it must come back unchanged and
        // leave the result alone.
        const Bytes ours = encodeBps(source, target, "<patch/>");
        EXPECT_EQ(reference::apply(ours, source), target) << name;
        EXPECT_EQ(applyBps(parseBps(ours), source), target) << name;
        EXPECT_EQ(parseBps(ours).metadata, "<patch/>");
        // The reference writer may choose other actions for the same files, so this also tests
        // applyBps on patches that encodeBps wouldn't write.
        const Bytes theirs = reference::create(source, target);
        EXPECT_EQ(applyBps(parseBps(theirs), source), target) << name;
    }
}

TEST(Bps, SmallWhereTheEditIsSmallOrACopy) {
    const auto pairs = archivePairs();
    // An unchanged archive can be one source read: 4 bytes of magic, 3 for each size, 1 for the
    // empty metadata, 4 for the action and 12 of checksums, 27 in all.
    EXPECT_LT(encodeBps(pairs[0].second.first, pairs[0].second.second).size(), 40u);
    EXPECT_LT(encodeBps(pairs[1].second.first, pairs[1].second.second).size(), 400u);
    // Twenty changed records are 38400 bytes, so this bound holds only if the encoder finds the
    // repeats and copies them.
    EXPECT_LT(encodeBps(pairs[2].second.first, pairs[2].second.second).size(), 200u);
    // All records but the first come from one record earlier in the source, which a copy from a
    // shifted offset covers without storing them.
    EXPECT_LT(encodeBps(pairs[3].second.first, pairs[3].second.second).size(), 200u);
}

// A patch built by hand from the description: every action, a target copy
// that overlaps its own output, backward and forward steps.
TEST(Bps, AppliesEveryKindOfActionAsDescribed) {
    const Bytes source = bytesOf("ABCDEFGHIJ");
    Bytes patch = bytesOf("BPS1");
    // A number is written in groups of seven bits and its last byte has the high bit set, so small
    // values are 0x80 plus the value: 0x8A is 10.
    patch.insert(patch.end(), {0x8A, 0x90, 0x80});  // source 10, target 16, no metadata
    // An action is (length - 1) * 4 plus its kind, 0 to 3 in the order they appear here: 4 is
    // length 2 of kind 0.
    patch.push_back(0x84);                          // SourceRead 2: AB
    patch.insert(patch.end(), {0x85, 'x', 'y'});    // TargetRead 2: xy
    patch.push_back(0x8A);                          // SourceCopy 3
    // A copy's offset is a step from where the last copy of that kind ended, doubled, with the
    // lowest bit as its sign: 14 is +7 and 17 is -8.
    patch.push_back(0x8E);                          //   +7: HIJ
    patch.push_back(0x8E);                          // SourceCopy 4
    patch.push_back(0x91);                          //   -8 (from 10): CDEF
    patch.push_back(0x8F);                          // TargetCopy 4
    // Eleven bytes are built by now and the last, at 10, is the F. The copy then reads bytes it
    // has just written, so it has to go byte by byte; copying a block at once would read bytes not
    // built yet.
    patch.push_back(0x94);                          //   +10: the F, then what it writes
    patch.push_back(0x83);                          // TargetCopy 1
    patch.push_back(0x99);                          //   -12 (from 14): x
    const Bytes target = bytesOf("ABxyHIJCDEFFFFFx");
    ASSERT_EQ(target.size(), 16u);
    put32(patch, crc32Of(source));
    put32(patch, crc32Of(target));
    // The last checksum covers everything before it, the other two included, so it has to be
    // computed after they are appended.
    put32(patch, crc32Of(patch));
    EXPECT_EQ(reference::apply(patch, source), target);
    EXPECT_EQ(applyBps(parseBps(patch), source), target);
}

TEST(Bps, RefusesBadPatchesAndAnotherSource) {
    const auto pairs = archivePairs();
    const Bytes& source = pairs[1].second.first;
    const Bytes good = encodeBps(source, pairs[1].second.second);
    Bytes damaged = good;
    // One bit in the middle, with the size unchanged, leaves the checksum as the one thing that
    // can tell.
    damaged[good.size() / 2] ^= 4;
    // Sealed with a right patch checksum over whatever comes before it.
    auto sealed = [](Bytes body, std::uint32_t sourceCrc = 0, std::uint32_t targetCrc = 0) {
        // The order is fixed: the patch's own checksum is taken last, over the other two. With it
        // right, the reader gets past the checksum to the fault being tested. The zeros do for
        // patches that are refused before a source is looked at.
        put32(body, sourceCrc);
        put32(body, targetCrc);
        put32(body, crc32Of(body));
        return body;
    };
    // The first list holds the source size, the target size and the metadata length, the second
    // the actions and their data.
    auto actions = [](std::initializer_list<std::uint8_t> sizes, std::initializer_list<std::uint8_t> rest) {
        Bytes b = bytesOf("BPS1");
        b.insert(b.end(), sizes);
        b.insert(b.end(), rest);
        return b;
    };
    // All of these are refused by parseBps, without a source. In "source copy before the start"
    // the step 0x83 is 3, which is -1 from 0. In "source copy past the end" 0x86 is length 2 and
    // then +3, so it reads bytes 3 and 4 of a source of 4. In "target copy of nothing built" the
    // offset is 0 while the target is still empty.
    const struct {
        const char* name;
        Bytes patch;
        const char* cause;
    } cases[] = {
        {"empty", {}, "wrong magic"},
        {"an IPS", bytesOf("PATCH\x00\x00\x01\x00\x01zEOF"), "wrong magic"},
        {"magic only", bytesOf("BPS1"), "truncated"},
        {"bad checksum", damaged, "checksum fails"},
        {"cut", Bytes(good.begin(), good.end() - 3), "checksum fails"},
        {"number never ends", sealed(actions({0x01, 0x01, 0x01}, {})), "truncated"},
        {"number too large", sealed(actions({0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}, {})),
         "too large"},
        {"huge target", sealed(actions({0x80, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x80}, {})), "larger than"},
        {"metadata past the end", sealed(actions({0x80, 0x80, 0x90}, {})), "truncated (in the metadata)"},
        {"source read past the source", sealed(actions({0x81, 0x82, 0x80}, {0x84})), "past the end of the source"},
        {"target read past the patch", sealed(actions({0x80, 0x82, 0x80}, {0x85, 'x'})), "truncated"},
        {"source copy before the start", sealed(actions({0x84, 0x81, 0x80}, {0x82, 0x83})), "outside the source"},
        {"source copy past the end", sealed(actions({0x84, 0x82, 0x80}, {0x86, 0x86})), "past the end of the source"},
        {"target copy of nothing built", sealed(actions({0x80, 0x81, 0x80}, {0x83, 0x80})), "outside what is built"},
        {"more than the target", sealed(actions({0x80, 0x81, 0x80}, {0x85, 'x', 'y'})), "more than the target"},
        {"less than the target", sealed(actions({0x80, 0x83, 0x80}, {0x85, 'x', 'y'})), "less than the target"},
    };
    for (const auto& c : cases) {
        const std::string cause = refusal([&] { parseBps(c.patch); });
        EXPECT_NE(cause.find(c.cause), std::string::npos) << c.name << ": " << cause;
    }

    const BpsPatch patch = parseBps(good);
    Bytes other = source;
    // The size stays right and one byte differs, so this must fail on the checksum.
    other[301 * kRecordBytes] ^= 1;
    EXPECT_NE(refusal([&] { applyBps(patch, other); }).find("source CRC-32 differs"), std::string::npos);
    // Now both the size and the checksum are wrong, and the size is the one reported, since it
    // tells the user more.
    other.resize(other.size() - 1);
    EXPECT_NE(refusal([&] { applyBps(patch, other); }).find("made for a file of 589440 bytes, not 589439"),
              std::string::npos);
    // A right source but a wrong target checksum.
    Bytes wrongTarget(good.begin(), good.end() - 12);
    // The 12 checksum bytes were cut off and are written again with the right source and a zero
    // for the target. The actions are good, so the refusal can come only after the target is built
    // and checked.
    const Bytes sealedWrong = sealed(wrongTarget, crc32Of(source), 0);
    EXPECT_NE(refusal([&] { applyBps(parseBps(sealedWrong), source); }).find("target's CRC-32 fails"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// IPS, built by hand.

Bytes ips(std::initializer_list<std::uint8_t> hunks, std::initializer_list<std::uint8_t> after = {}) {
    // The end mark is added here, so the lists hold just the hunks; what comes after it is the
    // optional three-byte size to cut the file to.
    Bytes b = bytesOf("PATCH");
    b.insert(b.end(), hunks);
    b.insert(b.end(), {'E', 'O', 'F'});
    b.insert(b.end(), after);
    return b;
}

TEST(Ips, WritesItsHunksAndRunsOverTheFile) {
    // Dots stand for untouched bytes, so a write in the wrong place shows up.
    const Bytes file(32, '.');
    const IpsPatch patch = parseIps(ips({0x00, 0x00, 0x02, 0x00, 0x03, 'a',  'b',  'c',  // 2: abc
                                         0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x04, '#',  // 28: #### (a run)
                                         0x00, 0x00, 0x03, 0x00, 0x01, 'X'},             // 3: X, over the b
                                        {0x00, 0x00, 0x20}));                            // cut to 32: the same
    ASSERT_EQ(patch.hunks.size(), 3u);
    // The size equals the file's own, 0x20 or 32, which changes nothing and is therefore accepted.
    EXPECT_EQ(patch.truncateTo, 32u);
    Bytes expected = file;
    expected[2] = 'a';
    // Hunks apply in file order: the third writes X over the b that the first put at 3, and its
    // neighbours stay.
    expected[3] = 'X';
    expected[4] = 'c';
    // The run covers 28 to 31 and so ends exactly on the last byte, which is still allowed.
    for (int k = 28; k < 32; ++k) expected[static_cast<std::size_t>(k)] = '#';
    EXPECT_EQ(applyIps(patch, file), expected);
}

TEST(Ips, RefusesBadPatchesAndAnyWritePastTheEnd) {
    // In the empty run both the length and the count are 0. Two bytes after the end mark are too
    // few for a size, which takes three.
    const struct {
        const char* name;
        Bytes patch;
        const char* cause;
    } cases[] = {
        {"empty", {}, "wrong magic"},
        {"a BPS", bytesOf("BPS1\x80\x80\x80"), "wrong magic"},
        {"no end mark", bytesOf("PATCH"), "truncated"},
        {"cut in a hunk", bytesOf("PATCH\x00\x00\x01\x00\x05xy"), "truncated (hunk 1"},
        {"cut in a run", bytesOf("PATCH\x00\x00\x01\x00\x00\x00"), "truncated (hunk 1"},
        {"empty run", ips({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'x'}), "empty run"},
        {"bytes after the end", ips({}, {1, 2}), "2 bytes after its end mark"},
    };
    for (const auto& c : cases) {
        const std::string cause = refusal([&] { parseIps(c.patch); });
        EXPECT_NE(cause.find(c.cause), std::string::npos) << c.name << ": " << cause;
    }
    const Bytes file(32, '.');
    // These have a sound form and fail against a file of 32 bytes. The run starts at 16 and has 17
    // bytes, one too many. The offset 45 4F 45 is one below the letters EOF, so it must be read as
    // a hunk and not as the end mark.
    const struct {
        const char* name;
        Bytes patch;
        const char* cause;
    } applied[] = {
        {"past the end", ips({0x00, 0x00, 0x1F, 0x00, 0x02, 'x', 'y'}),
         "writes bytes 31 to 32, past the end of the 32-byte file"},
        {"run past the end", ips({0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x11, 'x'}), "past the end"},
        {"beyond the end", ips({0x45, 0x4F, 0x45, 0x00, 0x01, 'x'}), "past the end"},
        {"lengthens", ips({}, {0x00, 0x00, 0x40}), "cut the file to 64 bytes"},
        {"shortens", ips({}, {0x00, 0x00, 0x10}), "cut the file to 16 bytes"},
    };
    for (const auto& c : applied) {
        const std::string cause = refusal([&] { applyIps(parseIps(c.patch), file); });
        EXPECT_NE(cause.find(c.cause), std::string::npos) << c.name << ": " << cause;
    }
}

// ---------------------------------------------------------------------------
// The archive's side of the general formats.

TEST(ArchivePatches, BpsMetadataNamesTheRecordsOfAnotherBase) {
    const Bytes base = archiveOf(generatedRecords(4));
    const std::string metadata = bpsMetadataOf("Fix <eyes> & \"hair\"", "\u00c9mile", "two\nlines", base);
    // The texts go into XML, so the characters with a meaning there are escaped, and a title can't
    // close its own element.
    EXPECT_NE(metadata.find("<title>Fix &lt;eyes&gt; &amp; &quot;hair&quot;</title>"), std::string::npos);
    const auto crcs = sourceRecordCrcs(metadata);
    ASSERT_TRUE(crcs.has_value());
    ASSERT_EQ(crcs->size(), 307u);
    // Index 300 is record 301: the list has no numbers of its own and goes by position.
    EXPECT_EQ((*crcs)[300], crc32Of(std::span(base).subspan(300 * kRecordBytes, kRecordBytes)));
    EXPECT_TRUE(recordsDifferingFrom(base, *crcs).empty());
    Bytes other = base;
    // One byte inside record 301 and the first of record 3, changed in that order, while the
    // result must come in record order.
    other[300 * kRecordBytes + 5] ^= 1;
    other[2 * kRecordBytes] ^= 1;
    EXPECT_EQ(recordsDifferingFrom(other, *crcs), (std::vector<int>{3, 301}));
    // Record 307 is now gone from the file, and a record that isn't there counts as differing.
    other.resize(306 * kRecordBytes);
    EXPECT_EQ(recordsDifferingFrom(other, *crcs), (std::vector<int>{3, 301, 307}));
    // Metadata written by other tools is no error, it just gives no checksums. The near misses
    // have seven digits, a letter that isn't hex and two spaces between numbers, so a list is
    // taken whole or not at all.
    for (const char* foreign : {"", "<x/>", "<source-records crc32=\"0011223\"/>", "<source-records crc32=\"0011223g\"",
                                "<source-records crc32=\"00112233  44556677\"/>"}) {
        EXPECT_FALSE(sourceRecordCrcs(foreign).has_value()) << foreign;
    }
}

TEST(ArchivePatches, RecordsDifferingAndTouchedAreNamedByRecord) {
    // Ten bytes more than three records, to show that a last part shorter than a record is still
    // compared and counted as the fourth.
    Bytes a(3 * kRecordBytes + 10, 0);
    Bytes b = a;
    b[kRecordBytes] = 1;          // record 2, first byte
    b[3 * kRecordBytes + 9] = 1;  // the partial fourth
    EXPECT_EQ(recordsDiffering(a, b), (std::vector<int>{2, 4}));
    // The first hunk starts on the last byte of record 1 and its second byte falls in record 2.
    // The next is in record 1 again, which must be named once, and the third starts record 4.
    const IpsPatch patch{{{kRecordBytes - 1, {1, 2}}, {5, {1}}, {3 * kRecordBytes, {7}}}, std::nullopt};
    EXPECT_EQ(recordsTouched(patch), (std::vector<int>{1, 2, 4}));
}

}  // namespace
}  // namespace vexo
