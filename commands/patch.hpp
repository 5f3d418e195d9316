#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/batch_report.hpp"

namespace vexo {

// patch create BASE MODDED OUT [RANGE], or patch create ARCHIVE --since ENTRY OUT.
struct PatchCreateCommand {
    std::vector<std::string> arguments;  // BASE MODDED OUT [RANGE], or ARCHIVE OUT with --since
    std::optional<long long> since;
    std::string format = "vxp";  // vxp (the record patch) or bps
    std::string title;
    std::string author;
    std::string description;
    bool force = false;  // replace an existing OUT
};

// patch apply ARCHIVE PATCH: a record patch, a BPS or (with --force) an IPS
// patch, told apart by their first bytes.
struct PatchApplyCommand {
    std::filesystem::path archive;
    std::filesystem::path patch;
    bool dryRun = false;
    bool json = false;
    bool skipConflicts = false;  // write the records without conflict, leave the others
    bool force = false;          // write every record, conflicts too; apply an IPS patch
};
// Exit status 0 when applied (or, with --dry-run, when it would be); a
// conflict that refuses the patch reports it and returns 1 with one line on
// standard error; trouble throws.

void patchCreateCommand(const PatchCreateCommand& command, const ToolIo& io);
int patchApplyCommand(const PatchApplyCommand& command, const ToolIo& io);

}  // namespace vexo
