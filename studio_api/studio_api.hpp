#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "archive_access/tool_archive.hpp"

namespace vexo {

// What a studio's call is made in, said by its caller: the page's studio
// (platforms/browser/studio.cpp), or a server. Nothing of it is kept past
// the call.
struct ApiContext {
    // The archive every operation works on.
    std::filesystem::path archive;
    // The archive as it was opened: what "diff" and "patch create" compare
    // the archive with when the request names no other. Empty: none.
    std::filesystem::path opened;
    // Where the request's file names are found and the files it makes are
    // written: the call runs with it as the current folder (put back after),
    // so that a file is named in the answer and kept in the history as the
    // request names it. Empty: the current folder as it is.
    std::filesystem::path folder;
    // Whether an operation may write the archive now (the page: only while
    // the editor stands at its menu), and why not, said as the answer's
    // "refused".
    bool writesAllowed = true;
    std::string refusal;
    // How a wait for the archive's lock is told (or, with noWait, refused).
    LockWaiting lock;
};

// The one entry of a studio's requests: the operation `name` ("import",
// "patch apply": the names of vexo-tool's commands, and "state") with its
// options as the fields of one JSON object (docs/studio-api.md lists
// them), checked as vexo-tool checks its arguments. The answer is one JSON
// object:
//   {"report": the report's JSON (the command's --json where it has one),
//    "text": the report as the command prints it, "warnings": [lines]}
//   with "waited" when a wait for the lock was told, and "error" when the
//   report comes with a failure (a patch refused for its conflicts);
//   {"error": one line, "usage": true|false}: a bad request (what vexo-tool
//   refuses with status 2: nothing read or written) or a failed operation;
//   {"refused": context.refusal}: it would write the archive while writes
//   are not allowed (an operation that writes the archive, not as a dry run
//   or a preview, by the command table's facts).
std::string callOperation(std::string_view name, std::string_view requestJson, const ApiContext& context);

// Every operation with its facts, as one JSON array: [{"name": "import",
// "writes_archive": true, "takes_lock": true, "reads_pictures": true,
// "writes_files": true}, ...].
std::string operationsJson();

}  // namespace vexo
