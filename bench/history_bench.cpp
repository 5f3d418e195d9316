// The write-back of one record with its history entry against the plain
// positioned write it replaced (both flushed, the archive opened and closed
// each time, as the editor and vexo-tool do). Prints the mean times and their
// ratio. An argument names the folder to work in (default: a temporary one,
// which may be a memory file system where a flush costs nothing).
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace vexo;
using Clock = std::chrono::steady_clock;

constexpr int kRepeats = 100;
constexpr int kRounds = 6;
constexpr long kTmpfsMagic = 0x01021994;

// The microseconds of kRepeats write-backs, one a record, appended to `times`.
void timeWriteBacks(const std::filesystem::path& folder,
                    const std::function<void(FileServices&, PortraitArchive&, int)>& write,
                    std::vector<double>& times) {
    for (int i = 0; i < kRepeats; ++i) {
        const int recordNumber = i % kRecordCount + 1;
        const auto start = Clock::now();
        FileServices files(folder);
        PortraitArchive archive(files, kArchiveFileNumber);
        write(files, archive, recordNumber);
        archive.close();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double mean(const std::vector<double>& times) {
    return std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
}

}  // namespace

int main(int argc, char** argv) {
    testing::TempFolder temporary;
    const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : temporary.path();
    const std::filesystem::path archivePath = folder / std::string(kArchiveName);
    const std::filesystem::path historyPath = folder / historyNameOf(kArchiveName);
    if (std::filesystem::exists(archivePath) || std::filesystem::exists(historyPath)) {
        std::fprintf(stderr, "history_bench: %s already holds an archive or a history\n", folder.c_str());
        return 2;
    }
    const auto records = testing::generatedRecords(5);
    {
        std::ofstream out(archivePath, std::ios::binary);
        out << testing::archiveBytes(records);
    }
    struct statfs info {};
    const bool memory = ::statfs(folder.c_str(), &info) == 0 && info.f_type == kTmpfsMagic;
    std::printf("write-back of one record in %s%s, %d of each:\n", folder.c_str(),
                memory ? " (a memory file system: flushes cost nothing)" : "", kRepeats * kRounds);
    // Alternated rounds, so a busy moment of the machine weighs on both alike;
    // the median is the figure, as other work on a shared disk makes a few
    // flushes very slow.
    std::vector<double> plain;
    std::vector<double> withHistory;
    for (int round = 0; round < kRounds; ++round) {
        timeWriteBacks(
            folder,
            [&](FileServices&, PortraitArchive& archive, int n) {
                archive.writeRecord(n, records[static_cast<std::size_t>(kRecordCount - n)]);
            },
            plain);
        timeWriteBacks(
            folder,
            [&](FileServices& files, PortraitArchive& archive, int n) {
                writeRecordWithHistory(
                    files, archive, kArchiveName,
                    RecordChange{n, records[static_cast<std::size_t>(n - 1)], HistorySource::toolImport});
            },
            withHistory);
    }
    std::printf("  %-44s %10s %10s\n", "", "median", "mean");
    std::printf("  %-44s %7.1f us %7.1f us\n", "positioned write, flushed (no history)", median(plain), mean(plain));
    std::printf("  %-44s %7.1f us %7.1f us\n", "with its history entry (lock, append, flush)", median(withHistory),
                mean(withHistory));
    std::printf("  %-44s %10.2f %10.2f\n", "ratio", median(withHistory) / median(plain),
                mean(withHistory) / mean(plain));
    std::printf("  history: %lld slots of an entry, %lld bytes\n",
                static_cast<long long>(std::filesystem::file_size(historyPath) / kHistoryEntryBytes),
                static_cast<long long>(std::filesystem::file_size(historyPath)));
    if (argc > 1) {
        std::filesystem::remove(archivePath);
        std::filesystem::remove(historyPath);
    }
    return 0;
}
