// studio: the page served on this machine, on a folder's archive.
#include "commands/studio.hpp"

#include <utility>

#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"

namespace vexo {
namespace {

// Built on first use, so a runner can be installed even during the setup of another file's
// globals. It starts empty, which the studio command tests before the call.
StudioRunner& runner() {
    static StudioRunner installed;
    return installed;
}

}  // namespace

void setStudioRunner(StudioRunner given) { runner() = std::move(given); }

void addStudio(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "studio",
        "Serve the studio page on this machine (127.0.0.1) and open it in the default browser: the page works on "
        "FOLDER's kaodata.dat and its history, as vexo-tool does. Runs until Ctrl+C");
    command->footer(
        "Without FOLDER: the folder the editor would open (the current one when it holds kaodata.dat, else the one "
        "used last). The address printed holds a random key; only a browser given it can use the studio. A second "
        "studio on the same folder opens the first one's page instead.");
    // Parsing fills the request and the callback reads it, both after this function has returned,
    // so it is kept by line and not on the stack.
    auto& request = line.keep<StudioRequest>();
    command->add_option("FOLDER", request.folder, "The folder of kaodata.dat (or the archive itself)");
    command->add_flag("!--no-browser", request.openBrowser, "Print the address without opening a browser");
    command->add_option("--port", request.port, "Listen on this port instead of a free one")
        ->type_name("PORT")
        ->check(CLI::Range(1, 65535));
    // The flag alone stores 180, --end-with-page=60 stores 60, and without it the value stays 0.
    // The equals sign is needed: a separate word 60 would be read as FOLDER.
    command
        ->add_flag("--end-with-page{180}", request.endWithPage,
                   "End once no page has called for SECONDS (three minutes without =SECONDS; an open page calls every "
                   "few seconds): for a start from the desktop, with no terminal to press Ctrl+C in")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 86400));
    command->add_option("--page", request.page, "Serve the page from this folder instead of the installed one")
        ->type_name("FOLDER");
    line.runs(*command, [&request](const ToolIo& io) {
        // Tested when the command runs, so the help lists studio with or without a runner, and
        // setStudioRunner may be called after addStudio.
        if (!runner()) throw ToolError("studio", "not in this build of vexo-tool");
        return runner()(request, io);
    });
}

}  // namespace vexo
