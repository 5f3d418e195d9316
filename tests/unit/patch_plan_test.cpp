// The patch plan: what a record patch, a BPS or an IPS patch would do to each
// record of an archive, and what applying chooses to write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patches/archive_patches.hpp"
#include "patches/patch_plan.hpp"
#include "tests/support/archive_fixture.hpp"

namespace vexo {
namespace {

using testing::generatedRecords;
using testing::randomRecord;

// The bytes and the length come from the same records, so a test changes the target only through
// the vector it passes in. Record 3 is the one record with a last entry, number 41; for others the
// lookup answers 0. That lets the conflict test tell a real lookup from a default.
PlanTarget targetOf(std::vector<PortraitRecord> records) {
    PlanTarget target;
    target.name = "a.dat";
    target.records = std::move(records);
    target.bytes = archiveBytesOf(target.records);
    target.length = static_cast<std::int64_t>(target.bytes.size());
    target.lastEntryOf = [](int n) { return n == 3 ? 41 : 0; };
    target.entryName = [](std::int64_t n) { return "entry " + std::to_string(n) + " (import)"; };
    return target;
}

TEST(PatchPlan, ARecordPatchPlansWriteAlreadyAndConflictNamingTheEntry) {
    const std::vector<PortraitRecord> base = generatedRecords();
    std::vector<PortraitRecord> modded = base;
    // The loop counts records from 1, as the plan does, so record n lies at index n - 1. Its seeds
    // are 102 to 104, which keeps them apart from seed 7 used for the conflict below.
    for (const int n : {2, 3, 4}) modded[static_cast<std::size_t>(n) - 1] = randomRecord(100 + n);
    const RecordPatch patch = patchBetween(base, modded);
    std::vector<PortraitRecord> current = base;
    current[2] = randomRecord(7);  // record 3: someone else wrote it
    current[3] = modded[3];        // record 4: holds the patch's bytes
    // Record 2 still holds its base bytes, so the three patched records meet three different
    // states: untouched, changed by another hand, and already patched.
    const Plan plan = planFor(patch, targetOf(current));
    EXPECT_EQ(plan.kind, PatchKind::record);
    ASSERT_EQ(plan.items.size(), 3u);
    EXPECT_EQ(plan.items[0].outcome, RecordOutcome::write);
    EXPECT_EQ(plan.items[0].before, base[1]);
    EXPECT_EQ(plan.items[0].after, modded[1]);
    EXPECT_EQ(plan.items[1].outcome, RecordOutcome::conflict);
    EXPECT_EQ(plan.items[1].lastEntry, 41);
    EXPECT_EQ(plan.items[1].lastEntryName, "entry 41 (import)");
    EXPECT_EQ(plan.items[1].actualCrc, crcOfRecord(randomRecord(7)));
    EXPECT_EQ(plan.items[2].outcome, RecordOutcome::alreadyThere);

    // A target too short for a record of the patch: refused, naming it.
    current.resize(3);
    // Three records of 1920 bytes make the 5760 in the message. Records 2 and 3 of the patch still
    // fit, so the refusal has to come from record 4 alone.
    try {
        planFor(patch, targetOf(current));
        FAIL() << "planned a record past the end";
    } catch (const PatchError& error) {
        EXPECT_EQ(std::string(error.what()), "writes record 4, past the end of a.dat (5760 bytes)");
    }
}

TEST(PatchPlan, ABpsPatchKnowsItsBaseAndPlansTheRecordsItChanges) {
    const std::vector<PortraitRecord> base = generatedRecords();
    std::vector<PortraitRecord> modded = base;
    modded[9] = randomRecord(10);
    const auto source = archiveBytesOf(base);
    const auto bytes = encodeBps(source, archiveBytesOf(modded), bpsMetadataOf("t", "a", "d", source));
    const BpsPatch patch = parseBps(bytes);  // its actions lie in `bytes`
    // The target holds the same records the patch was encoded from, so the base matches and record
    // 10 is the single planned item.
    const PlanTarget target = targetOf(base);
    EXPECT_TRUE(bpsBaseOf(patch, target).matches);
    const Plan plan = planFor(patch, target);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].recordNumber, 10);
    EXPECT_EQ(plan.items[0].expectedCrc, crcOfRecord(base[9]));

    std::vector<PortraitRecord> other = base;
    // Index 4 is record 5, which the patch itself does not change. The mismatch is still reported,
    // because the whole source is compared and not just the records to be written.
    other[4] = randomRecord(5);
    const BpsBase mismatch = bpsBaseOf(patch, targetOf(other));
    EXPECT_FALSE(mismatch.matches);
    ASSERT_TRUE(mismatch.differing.has_value());
    EXPECT_EQ(*mismatch.differing, std::vector<int>{5});
}

TEST(PatchPlan, AnIpsPatchPlansEveryRecordItTouchesChangedOrNot) {
    const std::vector<PortraitRecord> base = generatedRecords();
    IpsPatch patch;
    // An IPS hunk is an offset and its bytes. With 1920 bytes to a record, this offset is 3845:
    // byte 5 of record 3, counting from 0.
    patch.hunks.push_back({std::uint32_t{kRecordBytes} * 2 + 5, {base[2].bytes[5]}});  // record 3, as it is
    // Flipping the lowest bit guarantees a byte that differs from the base, whatever the generated
    // record holds.
    patch.hunks.push_back({std::uint32_t{kRecordBytes} * 6, {static_cast<std::uint8_t>(base[6].bytes[0] ^ 1)}});
    const Plan plan = planFor(patch, targetOf(base));
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_EQ(plan.items[0].recordNumber, 3);
    EXPECT_EQ(plan.items[0].outcome, RecordOutcome::alreadyThere);
    EXPECT_EQ(plan.items[1].recordNumber, 7);
    EXPECT_EQ(plan.items[1].outcome, RecordOutcome::write);
    // An IPS hunk carries no checksum of what it replaces, so the plan has no expected CRC and the
    // outcome rests on comparing bytes.
    EXPECT_FALSE(plan.items[1].expectedCrc.has_value());
}

TEST(PatchPlan, ChoosingRefusesAConflictUnlessSkippedOrForced) {
    Plan plan;
    for (const auto& [n, outcome] : {std::pair{1, RecordOutcome::write}, std::pair{2, RecordOutcome::conflict},
                                     std::pair{3, RecordOutcome::alreadyThere}}) {
        PlanItem item;
        item.recordNumber = n;
        item.outcome = outcome;
        plan.items.push_back(item);
    }
    // Each row gives the two switches and the result for records 1, 2 and 3. Without a switch, the
    // conflict holds back the harmless write of record 1 too; record 3 needs no write in any row.
    const struct {
        bool force, skip, refused;
        std::size_t toWrite;
        std::vector<bool> chosen;
    } cases[] = {
        {false, false, true, 0, {false, false, false}},
        {false, true, false, 1, {true, false, false}},
        {true, false, false, 2, {true, true, false}},
    };
    // One plan serves all rows, so each call has to set the chosen flags afresh: record 1 goes
    // from false to true between the first two rows. The conflict stays listed even when it is
    // skipped or forced.
    for (const auto& c : cases) {
        const PlanChoice choice = choosePlanItems(plan, c.force, c.skip);
        EXPECT_EQ(choice.touched, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(choice.conflicts, std::vector<int>{2});
        EXPECT_EQ(choice.refused, c.refused) << c.force << c.skip;
        EXPECT_EQ(choice.toWrite, c.toWrite) << c.force << c.skip;
        for (std::size_t k = 0; k < plan.items.size(); ++k) EXPECT_EQ(plan.items[k].chosen, c.chosen[k]) << k;
    }
}

TEST(PatchPlan, KindIsToldByTheFirstBytes) {
    // The five letters of PATCH followed at once by EOF form an IPS file without hunks.
    const std::vector<std::uint8_t> ips{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'};
    const std::vector<std::uint8_t> none{'P', 'N', 'G'};
    EXPECT_EQ(patchKindOf(ips), PatchKind::ips);
    EXPECT_EQ(patchKindOf(none), std::nullopt);
    // Leading zeros are kept, so a CRC prints as eight digits.
    EXPECT_EQ(hex32(0x00ab12cd), "00ab12cd");
}

}  // namespace
}  // namespace vexo
