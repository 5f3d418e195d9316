#pragma once

// The commands of vexo-tool, one line each, in the order its help lists them.
// COMMAND(addName) stands for `void addName(CLI::App& app, CommandLine& line)`,
// defined in the command's own file (addExport in commands/export.cpp):
// it declares the command's arguments, options and help, and what it runs.
#define VEXO_TOOL_COMMANDS(COMMAND) \
    COMMAND(addExport)              \
    COMMAND(addImport)              \
    COMMAND(addSheet)               \
    COMMAND(addSheetImport)         \
    COMMAND(addDiff)                \
    COMMAND(addDemo)                \
    COMMAND(addHistory)             \
    COMMAND(addUndo)                \
    COMMAND(addRedo)                \
    COMMAND(addRestore)             \
    COMMAND(addCheck)               \
    COMMAND(addPatch)               \
    COMMAND(addStudio)
