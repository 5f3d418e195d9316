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

// The call's folder as the current one, for the length of the call. A
// folder that cannot be entered fails the call before anything is read.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) {
        if (folder.empty()) return;
        before_ = fs::current_path();
        std::error_code error;
        fs::current_path(folder, error);
        if (error) throw ToolError(folder, "cannot be entered (" + error.message() + ")");
        entered_ = true;
    }
    ~InFolder() {
        std::error_code error;
        if (entered_) fs::current_path(before_, error);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path before_;
    bool entered_ = false;
};

std::string failure(const std::string& why, bool usage) {
    return "{\"error\": " + jsonString(why) + ", \"usage\": " + (usage ? "true" : "false") + "}";
}

std::string strings(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (std::size_t at = 0; at < texts.size(); ++at) list += (at ? ", " : "") + jsonString(texts[at]);
    return list + "]";
}

const ApiOperation* operationNamed(std::string_view name) {
    for (const ApiOperation& operation : apiOperations()) {
        if (operation.facts.name == name) return &operation;
    }
    return nullptr;
}

// What the operation is told as it works: a wait for the lock (told to the
// caller too, and said in the answer) and each warning, kept for the answer.
struct Told {
    std::vector<std::string> warnings;
    std::optional<std::string> waited;
};

OperationContext contextFor(const ApiContext& context, Told& told) {
    OperationContext operation;
    operation.lock = context.lock;
    operation.lock.waiting = [&context, &told](const std::string& message) {
        told.waited = message;
        if (context.lock.waiting) context.lock.waiting(message);
    };
    operation.warning = [&told](const FileWarning& warning) {
        told.warnings.push_back(warning.file + ": warning: " + warning.text);
    };
    return operation;
}

std::string answerJson(const ApiAnswer& answer, const Told& told) {
    std::string json = "{\"report\": " + answer.report + ", \"text\": " + jsonString(answer.text) +
                       ", \"warnings\": " + strings(told.warnings);
    if (told.waited) json += ", \"waited\": " + jsonString(*told.waited);
    if (!answer.failure.empty()) json += ", \"error\": " + jsonString(answer.failure) + ", \"usage\": false";
    return json + "}";
}

std::string run(const ApiOperation& operation, std::string_view requestJson, const ApiContext& context) {
    const ApiRequest request(operation.facts.name, requestJson);
    const PlannedCall planned = operation.plan(request, context);
    if (operation.facts.writesArchive && !planned.writesNothing && !context.writesAllowed) {
        return "{\"refused\": " + jsonString(context.refusal) + "}";
    }
    Told told;
    ApiAnswer answer;
    {
        const InFolder here(context.folder);
        answer = planned.run(contextFor(context, told));
        // Said once the work is done, as vexo-tool says it.
        for (const fs::path& archive : planned.inPlace) {
            if (const std::optional<std::string> warning = archiveLengthWarning(archive)) {
                told.warnings.push_back("warning: " + *warning);
            }
        }
    }
    return answerJson(answer, told);
}

}  // namespace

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
