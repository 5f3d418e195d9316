// demo: a new archive of portraits drawn by code.
#include "commands/command.hpp"
#include "demo/demo_archive.hpp"

namespace vexo {

void addDemo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "demo", "Write a new archive of 307 portraits drawn by code, each showing its record number; never overwrites");
    auto& archive = line.keep<std::filesystem::path>();
    command->add_option("ARCHIVE", archive, "The archive to create")->required();
    line.runs(*command, [&archive](const ToolIo& io) {
        writeDemo(archive, io.out);
        return kExitSuccess;
    });
}

}  // namespace vexo
