#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/batch_report.hpp"
#include "commands/command_table.hpp"
#include "commands/grammar.hpp"
#include "commands/vexo_tool.hpp"
#include "operations/operation_inputs.hpp"
#include "operations/record_range.hpp"
#include "pictures/png_file.hpp"

namespace vexo {

// What the parsed command line leaves for runTool: the command to run, the
// exit status of its failure, and the archives it reads or writes in place
// (their length is warned of). Each command's file adds its command to it.
class CommandLine {
public:
    // Storage for a command's options, kept as long as the command line.
    template <typename Options>
    Options& keep() {
        auto options = std::make_shared<Options>();
        kept_.push_back(options);
        return *options;
    }

    // Once `command` is parsed, `run` is what runTool runs.
    void runs(CLI::App& command, std::function<int(const ToolIo&)> run);
    void setRun(std::function<int(const ToolIo&)> run) { run_ = std::move(run); }
    int run(const ToolIo& io) const { return run_(io); }

    // The command reads or writes `archive` in place.
    void usedInPlace(const CLI::App& command, const std::filesystem::path& archive);
    // The archives the parsed command reads or writes in place.
    std::vector<std::filesystem::path> archivesInPlace() const;

    int failureStatus = kExitFailure;
    // --no-wait: fail at once when another program holds the archive's lock.
    bool noWait = false;

private:
    std::function<int(const ToolIo&)> run_;
    std::vector<std::pair<const CLI::App*, const std::filesystem::path*>> inPlace_;
    std::vector<std::shared_ptr<void>> kept_;
};

// Each command's own file defines its function of the table
// (commands/command_table.hpp).
#define VEXO_DECLARE_COMMAND(name) void name(CLI::App& app, CommandLine& line);
VEXO_TOOL_COMMANDS(VEXO_DECLARE_COMMAND)
#undef VEXO_DECLARE_COMMAND

inline constexpr const char* kRangeHelp = "A record number or a range list: 12, 40-45, 1,5,9-12 or all";

// The ARCHIVE argument of a command.
void addArchive(CLI::App& command, std::filesystem::path& archive);
// --no-wait of a command that locks the archive: it waits while another
// program holds the lock (saying so after about a second) unless told not to.
void addNoWait(CLI::App& command, CommandLine& line);

std::string describe(PictureSize size);

// The grammar every command holds (said once, in vexo-tool --help: kGrammarHelp).
extern const char* const kGrammarHelp;
// --scale K of a command that writes pictures: every pixel a K x K block.
CLI::Option* addScale(CLI::App& command, int& scale, const std::string& help = "Every pixel as a K x K block");

}  // namespace vexo
