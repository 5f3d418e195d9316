#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/vexo_tool/batch_report.hpp"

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
void patchCreateCommand(const PatchCreateCommand& command, const ToolIo& io);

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
int patchApplyCommand(const PatchApplyCommand& command, const ToolIo& io);

// patch show PATCH [ARCHIVE]: the header and the records; with ARCHIVE, what
// applying would do to each, and --png draws each record before and after.
struct PatchShowCommand {
    std::filesystem::path patch;
    std::filesystem::path archive;
    std::string png;
    bool force = false;  // --png replaces an existing picture
    bool json = false;
};
void patchShowCommand(const PatchShowCommand& command, const ToolIo& io);

}  // namespace vexo
