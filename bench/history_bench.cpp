// The write-back of records with their history entries against the plain
// positioned writes they replaced, all flushed with fdatasync, the archive
// opened and closed each time as the editor and vexo-tool do: one record, and
// a batch of all 307 as one change set. Prints the medians and means and their
// ratios, and which disk the folder is on. An argument names the folder to
// work in (default: a temporary one, which may be a memory file system where a
// flush costs nothing: the bench warns of that).
//
// Back to back, most writes fall within one tick of the clock that stamps a
// file's change time, so they leave the time as it was and their flush has
// only data to write; a longer write (with its history) spans ticks more
// often. So one record is timed twice: back to back, and with a pause of a few
// ticks before each run, as a user's saves are spaced, where every flush also
// writes the file's changed time (on a file system without a journal, as the
// inode).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace vexo;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 6;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

using Write = std::function<void(FileServices&, PortraitArchive&, int)>;

// The microseconds of `repeats` runs of `write` (the archive opened, written,
// flushed and closed), appended to `times`; with `pause`, each run after that
// long a sleep (not timed).
void timeRuns(const std::filesystem::path& folder, int repeats, const Write& write, std::vector<double>& times,
              std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    for (int i = 0; i < repeats; ++i) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        const auto start = Clock::now();
        FileServices files(folder);
        PortraitArchive archive(files, kArchiveFileNumber);
        write(files, archive, i);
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

// The block device the folder is on, as /proc/self/mountinfo names it.
std::string diskOf(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return "?";
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    for (std::string line; std::getline(mounts, line);) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != device) continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source;
        rest >> type >> source;
        return source + " (" + type + ")";
    }
    return device;
}

void report(const char* name, const std::vector<double>& plain, const std::vector<double>& withHistory) {
    std::printf("  %-34s %11.1f us %11.1f us %11.1f us %11.1f us %6.2f %6.2f\n", name, median(plain), mean(plain),
                median(withHistory), mean(withHistory), median(withHistory) / median(plain),
                mean(withHistory) / mean(plain));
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
    const auto others = testing::generatedRecords(6);
    {
        std::ofstream out(archivePath, std::ios::binary);
        out << testing::archiveBytes(records);
    }
    struct statfs info {};
    const bool memory =
        ::statfs(folder.c_str(), &info) == 0 && (info.f_type == kTmpfsMagic || info.f_type == kRamfsMagic);
    std::printf("history_bench in %s, on %s\n", folder.c_str(), diskOf(folder).c_str());
    if (memory) std::printf("WARNING: a memory file system: flushes cost nothing, the ratios say little\n");
    // Alternated rounds, so a busy moment of the machine weighs on both alike;
    // the median is the figure, as other work on a shared disk makes a few
    // flushes very slow.
    std::vector<double> plainOne, historyOne, plainSpaced, historySpaced, plainBatch, historyBatch;
    auto recordFor = [&](int round, int n) {
        return (round % 2 == 0 ? others : records)[static_cast<std::size_t>(n - 1)];
    };
    const auto pause = std::chrono::milliseconds(25);
    // The batches' change sets, made before any timing: both sides start from
    // the records in memory.
    std::vector<ChangeSet> batches(2, ChangeSet{HistorySource::batchImport, {}});
    for (int parity = 0; parity < 2; ++parity) {
        for (int n = 1; n <= kRecordCount; ++n) {
            batches[static_cast<std::size_t>(parity)].records.push_back({n, recordFor(parity, n), 0, "f/"});
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        const Write plain = [&](FileServices&, PortraitArchive& archive, int i) {
            const int n = i % kRecordCount + 1;
            archive.writeRecord(n, recordFor(round, n));
            archive.flush();
        };
        const Write withHistory = [&](FileServices& files, PortraitArchive& archive, int i) {
            const int n = i % kRecordCount + 1;
            writeChangeSet(files, archive, kArchiveName,
                           ChangeSet{HistorySource::toolImport, {{n, recordFor(round + 1, n), 0, "face.png"}}});
        };
        timeRuns(folder, 100, plain, plainOne);
        timeRuns(folder, 100, withHistory, historyOne);
        timeRuns(folder, 20, plain, plainSpaced, pause);
        timeRuns(folder, 20, withHistory, historySpaced, pause);
        timeRuns(
            folder, 5,
            [&](FileServices&, PortraitArchive& archive, int i) {
                for (int n = 1; n <= kRecordCount; ++n) archive.writeRecord(n, recordFor(round + i, n));
                archive.flush();
            },
            plainBatch);
        timeRuns(
            folder, 5,
            [&](FileServices& files, PortraitArchive& archive, int i) {
                writeChangeSet(files, archive, kArchiveName, batches[static_cast<std::size_t>((round + i + 1) % 2)]);
            },
            historyBatch);
    }
    std::printf("  plain: the records' positioned writes, then one fdatasync of the archive\n");
    std::printf(
        "  history: the entries' one write and fdatasync of the history, then the records' writes"
        " and one fdatasync of the archive\n");
    std::printf("  %-34s %14s %14s %14s %14s %13s\n", "", "plain median", "plain mean", "history median",
                "history mean", "ratio med/mean");
    report("one record, back to back", plainOne, historyOne);
    report("one record, 25 ms apart", plainSpaced, historySpaced);
    report("a batch of 307 (one change set)", plainBatch, historyBatch);
    std::printf("  goals: one record <= 2.0, a batch of 307 <= 1.3\n");
    std::printf("  history: %lld bytes\n", static_cast<long long>(std::filesystem::file_size(historyPath)));
    if (argc > 1) {
        std::filesystem::remove(archivePath);
        std::filesystem::remove(historyPath);
    }
    return 0;
}
