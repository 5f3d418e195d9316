// vexo-demo ARCHIVE: the demo command of vexo-tool on its own, for a build
// without the tool's picture and command-line libraries.
#include <exception>
#include <iostream>

#include "demo/demo_archive.hpp"
#include "shell/files/sys_calls.hpp"

int main(int argc, char** argv) {
    constexpr int kFailure = 1;
    constexpr int kUsage = 2;
    if (argc != 2) {
        std::cerr << "usage: vexo-demo ARCHIVE\n";
        return kUsage;
    }
    vexo::sys::ignoreFileSizeSignal();
    try {
        vexo::writeDemo(argv[1], std::cout);
        if (!std::cout.flush()) {
            std::cerr << "vexo-demo: cannot write to standard output\n";
            return kFailure;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "vexo-demo: " << error.what() << '\n';
        return kFailure;
    }
}
