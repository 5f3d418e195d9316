// demo: a new archive of portraits drawn by code.
#include <string>

#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "operations/archive_operations.hpp"

namespace vexo {

std::string demoText(const DemoReport& report) {
    return "Demo archive of " + std::to_string(report.records) + " portraits written to " + report.archive.string() +
           "\n";
}

std::string demoJson(const DemoReport& report) {
    // jsonString brings its own quotes, so none are written around the path.
    return "{\"archive\": " + jsonString(report.archive.string()) + ", \"records\": " + std::to_string(report.records) +
           "}\n";
}

void addDemo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "demo", "Write a new archive of 307 portraits drawn by code, each showing its record number; never overwrites");
    // The path is still empty here and is filled by the parse; the action below refers to it, so
    // it needs storage that outlives this function. It isn't passed to usedInPlace, since the
    // archive is created and not read or changed in place.
    auto& archive = line.keep<std::filesystem::path>();
    command->add_option("ARCHIVE", archive, "The archive to create")->required();
    line.runs(*command, [&archive](const ToolIo& io) {
        io.out << demoText(writeDemoOf({archive}, contextOf(io)));
        return kExitSuccess;
    });
}

}  // namespace vexo
