#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "operations/operation_context.hpp"
#include "studio_api/api_request.hpp"
#include "studio_api/studio_api.hpp"

namespace vexo {

// What an operation answers: its report as JSON (the trailing newline cut)
// and as text, and a failure the report comes with (patch apply refused for
// its conflicts).
struct ApiAnswer {
    std::string report;
    std::string text;
    std::string failure;
};

// A request checked: whether it writes nothing even where its operation
// writes (a dry run, a preview), the archives it reads or writes in place
// (warned of when of another length), and the work, run in the call's
// folder with the call's operation context.
struct PlannedCall {
    bool writesNothing = false;
    std::vector<std::filesystem::path> inPlace;
    std::function<ApiAnswer(const OperationContext&)> run;
};

// An operation of the studio: its facts (the command table's for a command)
// and what checks a request of it, throwing UsageError, and plans its work.
struct ApiOperation {
    CommandFacts facts;
    PlannedCall (*plan)(const ApiRequest& request, const ApiContext& context);
};

// Every operation, in the order of vexo-tool's help, then "state".
std::span<const ApiOperation> apiOperations();

}  // namespace vexo
