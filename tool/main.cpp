#include <unistd.h>

#include <iostream>

#include "commands/vexo_tool.hpp"
#include "shell/files/sys_calls.hpp"

int main(int argc, char** argv) {
    vexo::sys::ignoreFileSizeSignal();
    return vexo::runTool({argv + 1, argv + argc}, {std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1});
}
