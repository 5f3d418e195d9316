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

#include "commands/vexo_tool.hpp"
#include "portrait/records/portrait_record.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

// Times the tool's commands with a steady clock, as calls inside this process and as spawned
// processes, and prints the median and worst of the runs. main makes the demo archive first, since
// the later commands read it, then runs a small table of commands both ways and hands over to
// batchFigures. There the batch commands meet loops of one-record commands; those that write work
// on copies, so the archive itself stays as main left it. A command that ends with an unexpected
// status stops the whole program, so no figure stems from a failed run.
extern char** environ;

namespace {

constexpr int kRuns = 20;
constexpr int kLoopRuns = 3;  // a shell loop of 307 processes

using Clock = std::chrono::steady_clock;

struct Figures {
    double median;
    double worst;
};

// `prepare` runs before each timed run, untimed.
Figures measure(
    const std::function<void()>& work, int runs = kRuns, const std::function<void()>& prepare = [] {}) {
    std::vector<double> milliseconds;
    for (int run = 0; run < runs; ++run) {
        prepare();
        const auto start = Clock::now();
        work();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    // With 20 runs this is the eleventh smallest time, the upper of the two in the middle; with 3
    // it is the second. There must be at least one run.
    return {milliseconds[milliseconds.size() / 2], milliseconds.back()};
}

void runInProcess(const std::vector<std::string>& arguments) {
    const vexo::testing::ToolRun run = vexo::testing::runToolWith(arguments);
    if (run.status != vexo::kExitSuccess) {
        std::fprintf(stderr, "failed: %s", run.err.c_str());
        std::exit(1);
    }
}

// `expected`: the exit status of success (diff exits 1 for "different").
void runProcess(const std::filesystem::path& binary, std::vector<std::string> arguments, int expected = 0) {
    arguments.insert(arguments.begin(), binary.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = 0;
    // The steps run in order and stop at the first that fails, so waitpid never sees a child that
    // was not started. A death by signal counts as failure whatever status was expected.
    const bool ran = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                     waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == expected;
    posix_spawn_file_actions_destroy(&actions);
    if (!ran) {
        std::fprintf(stderr, "failed: %s\n", arguments[1].c_str());
        std::exit(1);
    }
}

void report(const char* what, const char* how, Figures figures, int runs = kRuns) {
    std::printf("%-44s %-12s median %8.2f ms   worst %8.2f ms   (%d runs)\n", what, how, figures.median, figures.worst,
                runs);
}

// Three digits, so record 7 is 007.png. These names must match those that `export all` gives its
// files, as the faces folder is read back through them.
std::string numbered(const std::filesystem::path& folder, int recordNumber) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", recordNumber);
    return (folder / name).string();
}

// The batch commands against the shell loop over the one-record commands
// that did their work before, each a process as a user runs it.
void batchFigures(const std::filesystem::path& folder, const std::filesystem::path& binary,
                  const std::string& archive) {
    const std::filesystem::path faces = folder / "faces";
    const std::string work = (folder / "work.dat").string();
    const std::string changed = (folder / "changed.dat").string();
    const std::string sheet = (folder / "sheet.png").string();
    const std::string sheet20 = (folder / "sheet20.png").string();
    runInProcess({"export", archive, "all", faces.string() + "/"});
    // main wrote this same sheet.png before its import into record 151, so it is made anew: the
    // unchanged-sheet case needs a sheet of the archive as it is now.
    runInProcess({"sheet", archive, sheet});
    // 20 records of another archive into a copy, and its sheet.
    std::filesystem::copy_file(archive, changed);
    for (int n = 10; n < 210; n += 10) runInProcess({"import", changed, std::to_string(n), numbered(faces, 300 - n)});
    runInProcess({"sheet", changed, sheet20});
    // Run before each timed run of a command that writes, so that each starts from the same
    // archive and the copying is not timed. From the second call on the target exists, hence the
    // overwrite.
    const auto copyArchive = [&] {
        std::filesystem::copy_file(archive, work, std::filesystem::copy_options::overwrite_existing);
    };
    int exports = 0;
    // The counter is shared by the callers, so no two runs export into the same folder: the 20
    // batch runs use export1 to export20, the loop runs export21 to export23.
    const auto freshFolder = [&] { return (folder / ("export" + std::to_string(++exports))).string() + "/"; };

    std::printf("\nBatches of 307 records, each a process, against the shell loop of one-record commands\n");
    report("export all to a folder", "process", measure([&] {
               runProcess(binary, {"export", archive, "all", freshFolder()});
           }));
    report("export, loop of 307 one-record commands", "processes",
           measure(
               [&] {
                   // This folder is made here, since the one-record command gets a file path in it
                   // rather than the folder. One run starts 307 processes, three runs 921.
                   const std::filesystem::path to = freshFolder();
                   std::filesystem::create_directory(to);
                   for (int n = 1; n <= vexo::kRecordCount; ++n)
                       runProcess(binary, {"export", archive, std::to_string(n), numbered(to, n)});
               },
               kLoopRuns),
           kLoopRuns);
    std::vector<std::string> importAll{"import", work};
    for (int n = 1; n <= vexo::kRecordCount; ++n) importAll.push_back(numbered(faces, n));
    report("import 307 unchanged files", "process",
           measure([&] { runProcess(binary, importAll); }, kRuns, copyArchive));
    report("import, loop of 307 one-record commands", "processes",
           measure(
               [&] {
                   for (int n = 1; n <= vexo::kRecordCount; ++n)
                       runProcess(binary, {"import", work, std::to_string(n), numbered(faces, n)});
               },
               kLoopRuns, copyArchive),
           kLoopRuns);
    report("sheet-import, unchanged sheet", "process",
           measure(
               [&] {
                   runProcess(binary, {"sheet-import", work, sheet});
               },
               kRuns, copyArchive));
    report("sheet-import, 20 changed cells (flushed)", "process",
           measure(
               [&] {
                   runProcess(binary, {"sheet-import", work, sheet20});
               },
               kRuns, copyArchive));
    report("diff of two archives (20 differ)", "process", measure([&] {
               runProcess(binary, {"diff", archive, changed}, vexo::kExitFailure);
           }));
    report("diff of two archives (20 differ)", "in-process", measure([&] {
               // runInProcess would stop the program here, as it takes only kExitSuccess for
               // success, and diff reports a difference with status 1.
               if (vexo::testing::runToolWith({"diff", archive, changed}).status != 1) std::exit(1);
           }));
}

}  // namespace

int main() {
    const vexo::testing::TempFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    const std::filesystem::path binary = vexo::testing::toolBinary();
    const std::string archive = (folder / "kaodata.dat").string();
    const std::string picture = (folder / "face.png").string();
    const std::string sheet = (folder / "sheet.png").string();

    // Each run removes the archive so that demo writes a new file; the removal is timed too and is
    // no error on the first run, when there is nothing to remove. The archive of the last run
    // serves the rest of the program.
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
    // The import command in the table reads one.png, so it must exist before the loop. The table
    // holds only the path.
    runInProcess({"export", archive, "150", (folder / "one.png").string()});

    std::printf("vexo-tool on a demo archive (%s)\n", folder.c_str());
    report("demo, 307 records (flushed)", "in-process", demo);
    for (const Command& command : commands) {
        report(command.what, "in-process", measure([&] { runInProcess(command.arguments); }));
        report(command.what, "process", measure([&] { runProcess(binary, command.arguments); }));
    }
    batchFigures(folder, binary, archive);
    return 0;
}
