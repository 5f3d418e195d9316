#pragma once

#include <filesystem>
#include <optional>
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

// A call under way: the gate its operation passes once its request is
// checked, and what the operation tells as it works (a wait for the lock,
// warnings), for the answer.
class ApiCall {
public:
    ApiCall(const CommandFacts& facts, const ApiContext& context);
    ~ApiCall();
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;

    // Thrown by start(): a write while writes are not allowed.
    struct Refused {};
    // The request checked: a write is refused (Refused) while writes are not
    // allowed, unless it writes nothing this time (a dry run, a preview); the
    // call's folder is entered (until the call ends); the operation's context
    // comes back. `inPlace`: the archives it reads or writes in place.
    const OperationContext& start(bool writesNothing, std::vector<std::filesystem::path> inPlace = {});
    // The work done, still in the folder: an archive in place of another
    // length than the game's is warned of, as vexo-tool warns of it.
    void finish();

    std::vector<std::string> warnings;
    std::optional<std::string> waited;

private:
    const CommandFacts& facts_;
    const ApiContext& context_;
    OperationContext operation_;
    std::vector<std::filesystem::path> inPlace_;
    std::filesystem::path before_;  // the current folder before the call's, once entered
    bool entered_ = false;
};

// An operation of the studio: its facts (the command table's for a command)
// and its work: the request's fields checked (UsageError), call.start(),
// the operation run, its report rendered as the command renders it.
struct ApiOperation {
    CommandFacts facts;
    ApiAnswer (*run)(const ApiRequest& request, const ApiContext& context, ApiCall& call);
};

// Every operation, in the order of vexo-tool's help, then "state".
std::span<const ApiOperation> apiOperations();

}  // namespace vexo
