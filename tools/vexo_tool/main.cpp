/*
 * Hands the arguments after the program name to runTool.
 */
#include <iostream>

#include "tools/vexo_tool/vexo_tool.hpp"

int main(int argc, char** argv) {
    return vexo::runTool({argv + 1, argv + argc}, std::cout, std::cerr);
}
