// Times of vexo-tool's commands on a demo archive: in-process (the work
// itself) and as a whole process (with program start-up), as a user runs it.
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
#include <string>
#include <vector>

#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"
#include "tools/vexo_tool/vexo_tool.hpp"

extern char** environ;

namespace {

constexpr int kRuns = 20;

using Clock = std::chrono::steady_clock;

struct Figures {
    double median;
    double worst;
};

Figures measure(const std::function<void()>& work) {
    std::vector<double> milliseconds;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        work();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    return {milliseconds[milliseconds.size() / 2], milliseconds.back()};
}

void runInProcess(const std::vector<std::string>& arguments) {
    const vexo::testing::ToolRun run = vexo::testing::runToolWith(arguments);
    if (run.status != vexo::kExitSuccess) {
        std::fprintf(stderr, "failed: %s", run.err.c_str());
        std::exit(1);
    }
}

void runProcess(const std::filesystem::path& binary, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), binary.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = 0;
    const bool ran = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                     waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ran) {
        std::fprintf(stderr, "failed: %s\n", arguments[1].c_str());
        std::exit(1);
    }
}

void report(const char* what, const char* how, Figures figures) {
    std::printf("%-34s %-12s median %8.2f ms   worst %8.2f ms   (%d runs)\n", what, how, figures.median, figures.worst,
                kRuns);
}

}  // namespace

int main() {
    const vexo::testing::TempFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    const std::filesystem::path binary = vexo::testing::toolBinary();
    const std::string archive = (folder / "kaodata.dat").string();
    const std::string picture = (folder / "face.png").string();
    const std::string sheet = (folder / "sheet.png").string();

    const Figures demo = measure([&] {
        std::filesystem::remove(archive);
        runInProcess({"demo", archive});
    });
    struct Command {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Command commands[] = {
        {"sheet, all 307 records", {"sheet", archive, sheet}},
        {"export, one record", {"export", archive, "150", picture}},
        {"export --scale 8, one record", {"export", archive, "150", picture, "--scale", "8"}},
        {"import, one record (flushed)", {"import", archive, "151", (folder / "one.png").string()}},
    };
    runInProcess({"export", archive, "150", (folder / "one.png").string()});

    std::printf("vexo-tool on a demo archive (%s)\n", folder.c_str());
    report("demo, 307 records (flushed)", "in-process", demo);
    for (const Command& command : commands) {
        report(command.what, "in-process", measure([&] { runInProcess(command.arguments); }));
        report(command.what, "process", measure([&] { runProcess(binary, command.arguments); }));
    }
    return 0;
}
