/*
 * Runs the command line tool: it registers how the studio is served, then passes the arguments and
 * standard streams to runTool, whose result is the exit status.
 */
#include <unistd.h>

#include <iostream>
#include <memory>

#include "commands/studio.hpp"
#include "commands/vexo_tool.hpp"
#include "platforms/server/studio_run.hpp"
#include "served/served_calls.hpp"
#include "shell/files/sys_calls.hpp"

int main(int argc, char** argv) {
    vexo::sys::ignoreFileSizeSignal();
    // Registered before runTool, which may need the runner while handling the command.
    vexo::setStudioRunner([](const vexo::StudioRequest& request, const vexo::ToolIo& io) {
        return vexo::serveStudio(request, io, [](const std::filesystem::path& archive) {
            return std::make_unique<vexo::ServedCalls>(archive);
        });
    });
    // argv + 1 leaves out the program name; the last value tells whether standard error is a
    // terminal.
    return vexo::runTool({argv + 1, argv + argc}, {std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1});
}
