// Times of the View and Copy steps for one record and for all 307, both the
// whole steps (with their files) and their in-memory cores. Prints figures.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "display/portrait_renderer.hpp"
#include "portrait/records/bit_row_file.hpp"
#include "portrait/records/hex_record_file.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "portrait/transfers/record_conversions.hpp"
#include "shell/screen/screen_services.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/workspace.hpp"

namespace {

using namespace vexo;
using Clock = std::chrono::steady_clock;

constexpr int kRepeats = 200;

double microseconds(Clock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); }

// Mean time of one call over kRepeats calls, and the time of one call for each of the 307 records.
void report(const char* name, const std::function<void(int record)>& step) {
    const auto start = Clock::now();
    for (int i = 0; i < kRepeats; ++i) step(5);
    const double one = microseconds(Clock::now() - start) / kRepeats;
    const auto allStart = Clock::now();
    for (int record = 1; record <= kRecordCount; ++record) step(record);
    const double all = microseconds(Clock::now() - allStart);
    std::printf("  %-44s %10.1f us  %12.1f us\n", name, one, all);
}

}  // namespace

int main() {
    // The scripted platform types the record numbers the steps ask for and keeps no frames.
    testing::Workspace workspace(testing::Workspace::Start::InGraphicsMode, testing::ScriptedPlatform::Frames::Discard);
    testing::writeArchive(workspace.folder, testing::generatedRecords(307));
    malloc_trim(0);  // hand back the fixture's freed megabytes: they must not shape the heap the steps are timed on
    testing::ScriptedPlatform& platform = workspace.platform;
    ScreenServices& services = workspace.services;

    std::printf("%-46s %13s  %15s\n", "step", "one record", "all 307 records");
    std::printf("in memory:\n");
    PortraitArchive archive(services, kArchiveFileNumber);
    std::vector<PortraitRecord> records;
    for (int record = 1; record <= kRecordCount; ++record) records.push_back(archive.readRecord(record));
    archive.close();
    std::vector<std::string> texts;
    for (const auto& record : records) texts.push_back(hexText(record));
    std::vector<std::vector<std::string>> bitRows;
    for (const auto& text : texts) {
        auto& rows = bitRows.emplace_back();
        for (int line = 1; line <= kGroupCount; ++line) rows.push_back(bitRowOf(text, line));
    }
    volatile int sink = 0;
    report("record -> hexadecimal text",
           [&](int record) { sink = sink + static_cast<int>(hexText(records[record - 1]).size()); });
    report("hexadecimal text -> 640 bit rows", [&](int record) {
        for (int line = 1; line <= kGroupCount; ++line)
            sink = sink + static_cast<int>(bitRowOf(texts[record - 1], line).size());
    });
    report("640 bit rows -> preview and zoom", [&](int record) {
        for (int line = 1; line <= kGroupCount; ++line) drawBitRow(services, bitRows[record - 1][line - 1], line);
    });
    report("hexadecimal text -> 1920 values", [&](int record) {
        for (int pair = 1; pair <= kRecordBytes; ++pair) sink = sink + hexPairValue(texts[record - 1], pair);
    });

    std::printf("whole steps, with their files:\n");
    report("extractRecord (archive -> sip.dat)", [&](int record) {
        platform.type(std::to_string(record) + "\r");
        extractRecord(services);
    });
    report("expandToBitRows (sip.dat -> bin.dat)", [&](int) { expandToBitRows(services); });
    report("drawForView (bin.dat -> screen)", [&](int) { drawForView(services); });
    report("writeBackRecord (sip.dat -> archive, synced)", [&](int record) {
        platform.type(std::to_string(record) + "\r");
        writeBackRecord(services);
    });
    return 0;
}
