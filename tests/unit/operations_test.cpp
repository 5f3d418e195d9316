// The operations driven directly, as the page and a server call them: no
// command line, nothing printed; each report says what was done.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_access/tool_error.hpp"
#include "operations/archive_operations.hpp"
#include "operations/export_operations.hpp"
#include "operations/history_operations.hpp"
#include "operations/import_operations.hpp"
#include "operations/operation_inputs.hpp"
#include "operations/patch_operations.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/portrait_image.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

using testing::generatedRecords;
using testing::randomRecord;
using testing::recordOf;
using testing::TempFolder;

// A folder with kaodata.dat, and standard output and error watched: an
// operation prints nothing on either.
class Operations : public ::testing::Test {
protected:
    // The archive is written before the streams are swapped, so nothing printed while preparing it
    // is counted. Both streams then share one buffer, and a word on either fails the test.
    void SetUp() override {
        testing::writeArchive(folder, generatedRecords());
        out_ = std::cout.rdbuf(printed_.rdbuf());
        err_ = std::cerr.rdbuf(printed_.rdbuf());
    }
    void TearDown() override {
        // The old buffers go back before the check: printed_ is destroyed with the fixture, and
        // std::cout would otherwise point to a dead buffer. A fatal ASSERT in a test body does not
        // skip this, since GoogleTest still runs TearDown.
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
        EXPECT_EQ(printed_.str(), "") << "an operation printed";
    }

    std::filesystem::path archive() const { return folder / "kaodata.dat"; }
    std::string archiveBytes() const { return folder.read("kaodata.dat"); }
    // A 64 x 80 picture of `record`.
    std::string picture(const std::string& name, const PortraitRecord& record) const {
        writeIndexedPng(folder / name, portraitImage(record));
        return (folder / name).string();
    }

    TempFolder folder;
    // GoogleTest builds a fresh fixture for each test, so an input or a progress callback set here
    // by one test does not reach the next.
    OperationContext context;

private:
    std::ostringstream printed_;
    // Borrowed, not owned: the buffers the two streams had before SetUp, kept to be put back.
    std::streambuf* out_ = nullptr;
    std::streambuf* err_ = nullptr;
};

TEST_F(Operations, ImportOnePictureWritesEveryRecordNamedAsOneChangeSet) {
    const std::string face = picture("face.png", randomRecord(7));
    // One picture, two records: each record gets an entry of its own, so the single change set
    // spans entries 1 to 2.
    const ImportReport report = importPicture({archive(), {3, 4}, face, {}, false, false, {}, 1}, context);
    EXPECT_FALSE(report.compared);
    EXPECT_EQ(report.records, (std::vector<int>{3, 4}));
    EXPECT_EQ(report.written, 2u);
    EXPECT_EQ(report.entries.firstEntry, 1);
    EXPECT_EQ(report.entries.lastEntry, 2);
    EXPECT_EQ(recordOf(archiveBytes(), 3), randomRecord(7));
    EXPECT_EQ(recordOf(archiveBytes(), 4), randomRecord(7));

    // Again: the history finds nothing changed and makes no entry.
    const ImportReport again = importPicture({archive(), {3, 4}, face, {}, false, false, {}, 1}, context);
    EXPECT_TRUE(again.entries.unchanged);
    EXPECT_EQ(again.written, 0u);
}

TEST_F(Operations, ImportComparedReportsThePixelsOfEachChangeAndADryRunWritesNothing) {
    const std::string face = picture("face.png", randomRecord(7));
    const std::string before = archiveBytes();
    // Records count from 1 and the vector from 0, so index 4 is record 5.
    const int pixels = changedPixels(generatedRecords()[4], randomRecord(7));
    // The first of the two flags asks for the dry run: the change is counted and listed, yet
    // nothing is written.
    const ImportReport dry = importPicture({archive(), {5}, face, {}, true, false, {}, 1}, context);
    EXPECT_TRUE(dry.compared);
    EXPECT_EQ(dry.checked, 1u);
    ASSERT_EQ(dry.changed.size(), 1u);
    EXPECT_EQ(dry.changed[0].record, 5);
    EXPECT_EQ(dry.changed[0].pixels, pixels);
    EXPECT_EQ(dry.changed[0].source, face);
    EXPECT_EQ(dry.written, 0u);
    EXPECT_EQ(archiveBytes(), before);

    // The dry run made no history entry, so this first real write is entry 1.
    const ImportReport written = importPicture({archive(), {5}, face, {}, false, true, {}, 1}, context);
    EXPECT_EQ(written.written, 1u);
    EXPECT_EQ(written.entries.firstEntry, 1);
    EXPECT_EQ(recordOf(archiveBytes(), 5), randomRecord(7));
}

TEST_F(Operations, ImportReadsStandardInputFromTheContextAndPreviewsWithoutTheArchive) {
    const std::string before = archiveBytes();
    picture("face.png", randomRecord(8));
    std::istringstream input(folder.read("face.png"));
    // The context holds only the address, so the stream has to live until the import returns.
    context.input = &input;
    // The name "-" stands for the stream in the context. With a preview path given, the picture
    // goes there at scale 2, 64 x 80 becoming 128 x 160, and record 9 stays as it was.
    const ImportReport report =
        importPicture({archive(), {9}, "-", {}, false, false, folder / "preview.png", 2}, context);
    EXPECT_EQ(report.picture, "standard input");
    EXPECT_EQ(report.preview, folder / "preview.png");
    EXPECT_EQ(report.previewSize.width, 128);
    EXPECT_EQ(report.previewSize.height, 160);
    EXPECT_TRUE(folder.exists("preview.png"));
    EXPECT_EQ(archiveBytes(), before);
}

TEST_F(Operations, ImportBatchNumbersByNameTellsProgressAndWritesOnlyWhatDiffers) {
    // The number in the file name picks the record: face-010 is record 10, which already holds
    // this very picture (index 9), and face-011 is record 11, which does not.
    const std::string same = picture("face-010.png", generatedRecords()[9]);
    const std::string other = picture("face-011.png", randomRecord(11));
    std::vector<std::size_t> steps;
    context.progress = [&](std::string_view label, std::size_t done, std::size_t total) {
        EXPECT_EQ(label, "import");
        EXPECT_EQ(total, 2u);
        steps.push_back(done);
    };
    const ImportReport report = importBatch({archive(), {other, same}, {}, false, {}, 1}, context);
    EXPECT_EQ(steps, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(report.checked, 2u);
    ASSERT_EQ(report.changed.size(), 1u);
    EXPECT_EQ(report.changed[0].record, 11);
    EXPECT_EQ(report.written, 1u);
    EXPECT_EQ(report.entries.firstEntry, 1);
    EXPECT_EQ(recordOf(archiveBytes(), 11), randomRecord(11));

    // A name with no number and a record named twice are both refused. The progress callback is
    // still set and expects a total of 2, so the list of one file has to fail before any progress
    // is told.
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{picture("noname.png", randomRecord(1))}, std::vector<std::string>{same, same}}) {
        EXPECT_THROW(importBatch({archive(), files, {}, false, {}, 1}, context), ToolError);
    }
}

TEST_F(Operations, ImportSheetReadsBackTheCellsThatChanged) {
    // The sheet is drawn before record 30 changes, so its cell 30 keeps the old portrait. Reading
    // cells 29 to 31 back finds that one difference and writes the old portrait again, which
    // returns the archive to its original bytes.
    const ExportReport sheet = writeContactSheet({archive(), folder / "sheet.png", 1}, context);
    EXPECT_EQ(sheet.records.size(), static_cast<std::size_t>(kRecordCount));
    EXPECT_EQ(sheet.size.width, ContactSheet::kSize.width);
    const std::string original = archiveBytes();
    importPicture({archive(), {30}, picture("x.png", randomRecord(30)), {}, false, false, {}, 1}, context);
    const ImportReport report =
        importSheet({archive(), folder / "sheet.png", {29, 30, 31}, false, false, {}, 1}, context);
    EXPECT_EQ(report.checked, 3u);
    ASSERT_EQ(report.changed.size(), 1u);
    EXPECT_EQ(report.changed[0].record, 30);
    EXPECT_EQ(report.written, 1u);
    EXPECT_EQ(archiveBytes(), original);
}

TEST_F(Operations, ExportWritesOnePictureABatchOrThePngForStandardOutput) {
    const ExportReport one = exportPicture({archive(), 12, folder / "r12.png", 2}, context);
    EXPECT_EQ(one.records, (std::vector<int>{12}));
    EXPECT_EQ(one.size.width, 128);
    EXPECT_TRUE(one.png.empty());
    EXPECT_EQ(readPng(folder / "r12.png", {128, 160}).size.width, 128);

    // With a file name, png in the report stays empty; with "-" the encoded bytes come back in it
    // for the caller to pass on.
    const ExportReport standard = exportPicture({archive(), 12, "-", 1}, context);
    ASSERT_FALSE(standard.png.empty());
    EXPECT_EQ(std::string(standard.png.begin(), standard.png.begin() + 4), "\x89PNG");

    const ExportReport batch = exportBatch({archive(), {1, 2, 3}, (folder / "out/").string(), true, 1, false}, context);
    EXPECT_TRUE(batch.batch);
    EXPECT_EQ(batch.records.size(), 3u);
    EXPECT_TRUE(folder.exists("out/003.png"));
    // The batch above left pictures of records 1 and 2 in this folder, and the same flags do not
    // let a second export replace them.
    EXPECT_THROW(exportBatch({archive(), {1, 2}, (folder / "out/").string(), true, 1, false}, context), ToolError);
    // A picture written over the archive would destroy its records, so the archive's own path is
    // refused.
    EXPECT_THROW(exportPicture({archive(), 1, archive(), 1}, context), ToolError);
}

TEST_F(Operations, DiffReportsTheRecordsThatDifferAndDrawsThem) {
    std::filesystem::copy_file(archive(), folder / "b.dat");
    // Only record 40 changes in the copy, so 39 and 41 compare equal, and the pixel count is that
    // of the old record 40 (index 39) against the new one.
    writeArchiveRecord({}, folder / "b.dat", 40, randomRecord(40));
    const DiffReport report = diffArchives({archive(), folder / "b.dat", {39, 40, 41}, folder / "d.png", 1}, context);
    EXPECT_EQ(report.compared, 3u);
    ASSERT_EQ(report.differ.size(), 1u);
    EXPECT_EQ(report.differ[0].record, 40);
    EXPECT_EQ(report.differ[0].pixels, changedPixels(generatedRecords()[39], randomRecord(40)));
    EXPECT_FALSE(report.equal);
    EXPECT_TRUE(report.drawn);
    EXPECT_TRUE(folder.exists("d.png"));
    EXPECT_TRUE(diffArchives({archive(), archive(), {1, 2}, {}, 1}, context).equal);
}

TEST_F(Operations, DemoWritesANewArchiveOnly) {
    const DemoReport report = writeDemoOf({folder / "demo.dat"}, context);
    EXPECT_EQ(report.records, kRecordCount);
    EXPECT_EQ(folder.read("demo.dat").size(), std::size_t{kRecordCount} * kRecordBytes);
    // The fixture's kaodata.dat exists since SetUp, and a file already there is refused, not
    // overwritten.
    EXPECT_THROW(writeDemoOf({archive()}, context), ToolError);
}

TEST_F(Operations, HistoryUndoRedoRestoreAndCheckReportWhatTheyFoundAndWrote) {
    importPicture({archive(), {3}, picture("a.png", randomRecord(3)), {}, false, false, {}, 1}, context);
    importBatch(
        {archive(), {picture("f-4.png", randomRecord(4)), picture("f-5.png", randomRecord(5))}, {}, false, {}, 1},
        context);
    // Two imports give two rows but three entries: a row is a change set, an entry one record in
    // it. The batch is therefore row 1, with entries 2 and 3.
    const HistoryReport history = readHistory({archive(), std::nullopt, 0}, context);
    ASSERT_EQ(history.rows.size(), 2u);
    EXPECT_EQ(history.rows[1].set.first, 2u);
    EXPECT_EQ(history.rows[1].set.last, 3u);
    EXPECT_EQ(history.rows[1].records, (std::vector<int>{4, 5}));
    ASSERT_EQ(history.entries.size(), 3u);
    EXPECT_EQ(history.entries[0].source, HistorySource::toolImport);
    EXPECT_EQ(history.entries[2].state, EntryState::applied);
    EXPECT_EQ(readHistory({archive(), std::set<int>{3}, 0}, context).entries.size(), 1u);

    // Without a number the latest change set, the batch, is undone. The history is not cut back:
    // undo appends entries 4 and 5, which bring the earlier records back.
    const TakeBackReport undo = undoChange({archive(), std::nullopt}, context);
    ASSERT_EQ(undo.taken.size(), 1u);
    EXPECT_EQ(undo.taken[0].first, 2u);
    EXPECT_EQ(undo.takenBack.size(), 2u);
    EXPECT_EQ(undo.written.firstEntry, 4);
    EXPECT_EQ(recordOf(archiveBytes(), 4), generatedRecords()[3]);
    // Redo takes back the undo, so the set it names starts at entry 4, and it appends entries 6
    // and 7.
    const TakeBackReport redo = redoChange({archive()}, context);
    EXPECT_EQ(redo.taken[0].first, 4u);
    EXPECT_EQ(recordOf(archiveBytes(), 4), randomRecord(4));

    // Record 3 goes back to what it held before entry 1, the generated record at index 2.
    const RestoreReport restore = restoreRecords({archive(), {3}, true, 1, false}, context);
    ASSERT_EQ(restore.restored.size(), 1u);
    EXPECT_EQ(restore.restored[0].record, 3);
    EXPECT_EQ(restore.restored[0].entry, 1);
    EXPECT_EQ(recordOf(archiveBytes(), 3), generatedRecords()[2]);
    // No entry here concerns record 200, so there is nothing to restore it from.
    EXPECT_THROW(restoreRecords({archive(), {200}, true, 1, false}, context), ToolError);

    const CheckReport healthy = checkArchive({archive()}, context);
    EXPECT_TRUE(healthy.ok);
    EXPECT_EQ(healthy.validEntries, 8);  // 1, the batch 2-3, the undo 4-5, the redo 6-7, the restore 8
    // Another program writes record 4: check names it.
    std::string bytes = archiveBytes();
    // Record 4 starts at byte 3 * kRecordBytes. XOR with a value other than 0 changes the byte
    // whatever it held. The file is written directly, with no history entry, so record 4 no longer
    // holds what the redo wrote.
    bytes[3 * kRecordBytes] ^= 0x55;
    folder.write("kaodata.dat", bytes);
    const CheckReport changed = checkArchive({archive()}, context);
    EXPECT_FALSE(changed.ok);
    ASSERT_EQ(changed.notHolding.size(), 1u);
    EXPECT_EQ(changed.notHolding[0].record, 4);
    EXPECT_EQ(changed.notHolding[0].state, EntryState::changedSince);
}

TEST_F(Operations, PatchCreateApplyAndShowReportThePlanAndItsConflicts) {
    // Copied before the import, base.dat keeps the old records, so the patch from it to the
    // archive holds just 20 and 21.
    std::filesystem::copy_file(archive(), folder / "base.dat");
    importBatch(
        {archive(), {picture("f-20.png", randomRecord(20)), picture("f-21.png", randomRecord(21))}, {}, false, {}, 1},
        context);
    const PatchCreateReport created = createPatch(
        {folder / "base.dat", archive(), folder / "m.vxp", std::nullopt, std::nullopt, false, "T", "A", "D", false},
        context);
    EXPECT_EQ(created.records, (std::vector<int>{20, 21}));
    EXPECT_GT(created.bytes, 0u);

    std::filesystem::copy_file(folder / "base.dat", folder / "t.dat");
    // This write is entry 1 in the history of t.dat, which the plan names as the last entry of the
    // conflicting record.
    writeArchiveRecord({}, folder / "t.dat", 21, randomRecord(99));  // a conflict
    const PatchShowReport shown = showPatch({folder / "m.vxp", folder / "t.dat", folder / "ps.png", 1}, context);
    EXPECT_EQ(shown.header.title, "T");
    ASSERT_TRUE(shown.plan.has_value());
    ASSERT_EQ(shown.plan->items.size(), 2u);
    EXPECT_EQ(shown.plan->items[1].outcome, RecordOutcome::conflict);
    EXPECT_EQ(shown.plan->items[1].lastEntry, 1);
    EXPECT_TRUE(shown.drawn);

    const std::string before = folder.read("t.dat");
    // With all three flags off, one conflict refuses the whole patch: record 20 would fit, yet it
    // is not written either.
    const PatchApplyReport refused = applyPatch({folder / "t.dat", folder / "m.vxp", false, false, false}, context);
    EXPECT_EQ(refused.choice.conflicts, (std::vector<int>{21}));
    EXPECT_FALSE(refused.applied);
    EXPECT_NE(refused.refusal.find("1 conflict with"), std::string::npos) << refused.refusal;
    EXPECT_EQ(folder.read("t.dat"), before);

    // The second flag leaves conflicts out: record 20 is written as entry 2, and record 21 keeps
    // what it had.
    const PatchApplyReport skipped = applyPatch({folder / "t.dat", folder / "m.vxp", false, true, false}, context);
    EXPECT_TRUE(skipped.applied);
    EXPECT_EQ(skipped.choice.toWrite, 1u);
    EXPECT_EQ(skipped.written.firstEntry, 2);
    EXPECT_EQ(recordOf(folder.read("t.dat"), 20), randomRecord(20));
    EXPECT_EQ(recordOf(folder.read("t.dat"), 21), randomRecord(99));
}

}  // namespace
}  // namespace vexo
