// A record patch of all 307 records: its bytes and the time to write it at
// each zlib level (encodePatch alone, in-process), then `vexo-tool patch
// create` as a whole process beside `xdelta3 -e` on the same two archives
// (when xdelta3 is installed; it is only measured against, never needed).
// The level patches are written at, kPatchCompressionLevel, is chosen here.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_archive.hpp"
#include "patches/record_patch.hpp"
#include "portrait/records/pixel_code.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

// Two archives are built in memory, and the one patch between them is encoded over and over for
// the level table, with no disk involved. The same archives then go to a temporary folder, where
// whole processes are timed on them through the same median helper. A child process that fails
// ends the bench, so a printed process time comes from successful runs, while a missing xdelta3
// merely ends the output early.
extern char** environ;

namespace {

constexpr int kEncodeRuns = 30;
constexpr int kProcessRuns = 20;

using Clock = std::chrono::steady_clock;

// The median of `runs` timed runs of `work`, in milliseconds.
double medianMilliseconds(const std::function<void()>& work, int runs) {
    std::vector<double> milliseconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        work();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    // For an even count this is the upper of the two middle values: with 30 runs, index 15, the
    // 16th shortest. At least one run is needed, as an empty vector has no such element.
    return milliseconds[milliseconds.size() / 2];
}

void runProcess(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    // The pointers lead into the strings of the by-value parameter, so the strings must stay
    // unchanged until the spawn has used them.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is silenced; what the child writes to standard error still reaches the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = 0;
    // The order of the tests matters: the child is waited for only if the spawn succeeded, and its
    // status is read only once waitpid has returned it. A non-zero exit or death by a signal
    // counts as failure.
    const bool ran = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                     waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ran) {
        std::fprintf(stderr, "failed: %s\n", arguments[0].c_str());
        std::exit(1);
    }
}

std::optional<std::filesystem::path> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= folders.size();) {
        // The last entry has no colon after it, so npos is cut to the length. For "/usr/bin:/bin"
        // the entries end at 8 and 13, and start then becomes 14, which ends the loop.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        // An empty entry is skipped rather than taken as the current folder.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

void writeArchive(const vexo::testing::TempFolder& folder, const std::string& name,
                  const std::vector<vexo::PortraitRecord>& records) {
    std::string bytes;
    // Records are joined in vector order with nothing between them, so a record's place in the
    // file is its only number.
    for (const auto& record : records) bytes.append(record.bytes.begin(), record.bytes.end());
    folder.write(name, bytes);
}

}  // namespace

int main() {
    using namespace vexo;
    // A mod of every portrait: the demo faces, each with a helmet repainted
    // over its top third in two colours of its own, dithered.
    std::vector<PortraitRecord> base, modded;
    for (int n = 1; n <= kRecordCount; ++n) {
        base.push_back(demoPortrait(n));
        PortraitRecord record = base.back();
        const PixelCode light{n % 2 == 0, true, n % 3 == 0};
        const PixelCode dark{false, n % 5 == 0, true};
        for (int row = 2; row < 27; ++row) {
            // The band narrows by one pixel on each side every four rows: columns 6 to 57 at row
            // 2, 12 to 51 at row 26.
            for (int column = 6 + row / 4; column < 58 - row / 4; ++column) {
                // In any seven adjacent columns three are dark, and n shifts the pattern from
                // record to record. For n = 1 at row 2, column 6 gives 29 % 7 = 1, dark, and
                // column 7 gives 32 % 7 = 4, light.
                setPixel(record, column, row, (column * 3 + row * 5 + n) % 7 < 3 ? dark : light);
            }
        }
        modded.push_back(record);
    }
    const RecordPatch patch = patchBetween(base, modded);
    std::printf("record patch of %zu records (%zu bytes of records)\n\n", patch.records.size(),
                patch.records.size() * kRecordBytes);
    std::printf("%-6s %10s %12s   (encodePatch alone, median of %d)\n", "level", "bytes", "ms", kEncodeRuns);
    for (int level = 1; level <= 9; ++level) {
        std::size_t bytes = 0;
        const double ms = medianMilliseconds([&] { bytes = encodePatch(patch, level).size(); }, kEncodeRuns);
        std::printf("%-6d %10zu %12.2f%s\n", level, bytes, ms,
                    level == kPatchCompressionLevel ? "   <- kPatchCompressionLevel" : "");
    }

    testing::TempFolder folder;
    writeArchive(folder, "base.dat", base);
    writeArchive(folder, "mod.dat", modded);
    const std::string from = (folder / "base.dat").string();
    const std::string to = (folder / "mod.dat").string();
    const std::string out = (folder / "mod.vxp").string();
    const double ours = medianMilliseconds(
        [&] {
            // From the second run on the output file already exists, hence --force here and -f for
            // xdelta3.
            runProcess({testing::toolBinary().string(), "patch", "create", from, to, out, "--force"});
        },
        kProcessRuns);
    std::printf("\nwhole process, median of %d:\n", kProcessRuns);
    std::printf("%-44s %8.2f ms %10ju bytes\n", "vexo-tool patch create (this build's level)", ours,
                static_cast<std::uintmax_t>(std::filesystem::file_size(out)));
    const auto xdelta = onPath("xdelta3");
    if (!xdelta) {
        std::printf("%-44s not installed (apt-get install xdelta3 to compare)\n", "xdelta3 -e");
        return 0;
    }
    const std::string delta = (folder / "mod.xd3").string();
    const double theirs = medianMilliseconds(
        [&] {
            runProcess({xdelta->string(), "-e", "-f", "-s", from, to, delta});
        },
        kProcessRuns);
    std::printf("%-44s %8.2f ms %10ju bytes\n", "xdelta3 -e -s base.dat mod.dat", theirs,
                static_cast<std::uintmax_t>(std::filesystem::file_size(delta)));
    // Above 1 means that patch create took longer.
    std::printf("%-44s %8.2f x\n", "patch create / xdelta3", ours / theirs);
    return 0;
}
