#pragma once

#include <string_view>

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
    COMMAND(addPatch)

namespace vexo {

// What each command does to the files, for the page and a server (and said
// by vexo_tool.hpp's commandsJson() and studio_api's operationsJson()): it
// may write an archive in place, and its history (not in a dry run or with a
// preview); it waits for an archive's lock, or fails at once with --no-wait;
// it reads pictures the user names (or a contact sheet); it writes files of
// its own (pictures, a patch, a new archive). The studio's requests
// (studio_api/) run an operation that writes an archive only where writes
// are allowed: in the page, while the editor stands at its menu. A test
// holds the table to the commands and their options.
struct CommandFacts {
    std::string_view name;  // as typed after vexo-tool: "import", "patch apply"
    bool writesArchive = false;
    bool takesLock = false;
    bool readsPictures = false;
    bool writesFiles = false;
};

inline constexpr CommandFacts kCommandFacts[] = {
    // name          writes archive, takes lock, reads pictures, writes files
    {"export", false, false, false, true},
    {"import", true, true, true, true},  // --preview writes a picture
    {"sheet", false, false, false, true},
    {"sheet-import", true, true, true, true},
    {"diff", false, false, false, true},  // --png
    {"demo", false, false, false, true},
    {"history", false, true, false, false},
    {"undo", true, true, false, false},
    {"redo", true, true, false, false},
    {"restore", true, true, false, false},
    {"check", false, true, false, false},
    {"patch create", false, true, false, true},  // --since reads under the lock
    {"patch apply", true, true, false, false},
    {"patch show", false, true, false, true},  // with ARCHIVE, under its lock; --png
};

}  // namespace vexo
