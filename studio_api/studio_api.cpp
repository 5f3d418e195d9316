// The studio's one entry: a request checked, refused where it would write
// while writes are not allowed, run in its folder, and answered in JSON.
#include "studio_api/studio_api.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include "archive_access/tool_error.hpp"
#include "commands/batch_report.hpp"
#include "commands/vexo_tool.hpp"
#include "studio_api/api_operations.hpp"

namespace vexo {
namespace {

namespace fs = std::filesystem;

// jsonString() has to bring the quotes, as none are written around it; the usage value goes in
// bare, as a JSON boolean.
std::string failure(const std::string& why, bool usage) {
    return "{\"error\": " + jsonString(why) + ", \"usage\": " + (usage ? "true" : "false") + "}";
}

std::string strings(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (std::size_t at = 0; at < texts.size(); ++at) list += (at ? ", " : "") + jsonString(texts[at]);
    return list + "]";
}

// The name must match exactly. The pointer leads into the table behind apiOperations(), which
// therefore has to outlive the call; nullptr means no such operation.
const ApiOperation* operationNamed(std::string_view name) {
    for (const ApiOperation& operation : apiOperations()) {
        if (operation.facts.name == name) return &operation;
    }
    return nullptr;
}

// The report goes in unquoted because it is JSON already, so an operation must not leave it empty;
// the text is quoted. A failure that comes with a report is never a usage error.
std::string answerJson(const ApiAnswer& answer, const ApiCall& call) {
    std::string json = "{\"report\": " + answer.report + ", \"text\": " + jsonString(answer.text) +
                       ", \"warnings\": " + strings(call.warnings);
    if (call.waited) json += ", \"waited\": " + jsonString(*call.waited);
    if (!answer.failure.empty()) json += ", \"error\": " + jsonString(answer.failure) + ", \"usage\": false";
    return json + "}";
}

// finish() comes before answerJson() because it may add warnings. The call's destructor puts the
// folder back on return and on a throw alike. Refused has no std::exception base, so it is caught
// here and not by callOperation(); other exceptions pass through to there.
std::string run(const ApiOperation& operation, std::string_view requestJson, const ApiContext& context) {
    const ApiRequest request(operation.facts.name, requestJson);
    ApiCall call(operation.facts, context);
    try {
        const ApiAnswer answer = operation.run(request, context, call);
        call.finish();
        return answerJson(answer, call);
    } catch (const ApiCall::Refused&) {
        return "{\"refused\": " + jsonString(context.refusal) + "}";
    }
}

}  // namespace

// Both callbacks hold `this`, so they are good only while this call lives, and the context is kept
// by reference. The lock settings are copied first, so replacing `waiting` leaves the caller's own
// callback in place to be told as well.
ApiCall::ApiCall(const CommandFacts& facts, const ApiContext& context) : facts_(facts), context_(context) {
    operation_.lock = context.lock;
    operation_.lock.waiting = [this](const std::string& message) {
        // A later message replaces the earlier one: the answer tells only the last wait.
        waited = message;
        if (context_.lock.waiting) context_.lock.waiting(message);
    };
    operation_.warning = [this](const FileWarning& warning) {
        warnings.push_back(warning.file + ": warning: " + warning.text);
    };
}

ApiCall::~ApiCall() {
    std::error_code error;
    // The error_code form does not throw, which a destructor must not do while an exception is
    // under way.
    if (entered_) fs::current_path(before_, error);
}

const OperationContext& ApiCall::start(bool writesNothing, std::vector<fs::path> inPlace) {
    // Tested before the folder is touched. With writes not allowed, an operation that only reads
    // still passes, and so does a writing one on a dry run.
    if (facts_.writesArchive && !writesNothing && !context_.writesAllowed) throw Refused{};
    inPlace_ = std::move(inPlace);
    if (!context_.folder.empty()) {
        // The current folder belongs to the whole process, so calls that enter one must not
        // overlap. entered_ is set only after the change succeeded, so a failed one leaves the
        // destructor nothing to undo.
        before_ = fs::current_path();
        std::error_code error;
        fs::current_path(context_.folder, error);
        if (error) throw ToolError(context_.folder, "cannot be entered (" + error.message() + ")");
        entered_ = true;
    }
    return operation_;
}

// Needs start() to have run, which sets the list; relative paths in it are resolved against the
// folder still entered. It is not reached when the operation throws.
void ApiCall::finish() {
    for (const fs::path& archive : inPlace_) {
        if (const std::optional<std::string> warning = archiveLengthWarning(archive)) {
            warnings.push_back("warning: " + *warning);
        }
    }
}

// An unknown name and a UsageError answer with usage true, another std::exception with false, so
// the caller can tell a bad request from failed work.
std::string callOperation(std::string_view name, std::string_view requestJson, const ApiContext& context) {
    const ApiOperation* operation = operationNamed(name);
    if (operation == nullptr) return failure("no operation \"" + std::string(name) + "\"", true);
    try {
        return run(*operation, requestJson, context);
    } catch (const UsageError& error) {
        return failure(error.what(), true);
    } catch (const std::exception& error) {
        return failure(error.what(), false);
    }
}

std::string operationsJson() {
    std::string json = "[";
    // Empty for the first entry and ", " from then on, so an empty table gives [].
    const char* separator = "";
    for (const ApiOperation& operation : apiOperations()) {
        const CommandFacts& facts = operation.facts;
        const auto fact = [](bool value) { return value ? "true" : "false"; };
        json += separator;
        separator = ", ";
        json += "{\"name\": " + jsonString(facts.name) + ", \"writes_archive\": " + fact(facts.writesArchive) +
                ", \"takes_lock\": " + fact(facts.takesLock) + ", \"reads_pictures\": " + fact(facts.readsPictures) +
                ", \"writes_files\": " + fact(facts.writesFiles) + "}";
    }
    return json + "]";
}

}  // namespace vexo
