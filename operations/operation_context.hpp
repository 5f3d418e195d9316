#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "archive_access/tool_archive.hpp"

namespace vexo {

// A warning about one file, told as it arises and kept in the report.
struct FileWarning {
    std::string file;  // as the user named it ("standard input" for -)
    std::string text;  // "its colour profile is damaged; ..."
};

// What an operation is given besides its options: how it waits for an
// archive's lock and where that wait is told, where warnings and a batch's
// progress go as they arise, and what a picture named "-" reads. An operation
// keeps none of it past its call, and prints nothing: what it did comes back
// in its report; a failure throws ToolError (UsageError for input that names
// nothing), before anything is written unless it says otherwise.
struct OperationContext {
    LockWaiting lock;
    std::function<void(const FileWarning&)> warning;  // none: the warning is only kept in the report
    // A batch's progress: (label, 0, total) before its first step, then
    // (label, done, total) after each.
    std::function<void(std::string_view label, std::size_t done, std::size_t total)> progress;
    std::istream* input = nullptr;  // standard input; none: it reads as empty
};

// The context's standard input, or `none` when it has none.
inline std::istream& inputOf(const OperationContext& context, std::istream& none) {
    return context.input != nullptr ? *context.input : none;
}
// Tells `warning` as the context says and keeps it in `kept`.
void warn(const OperationContext& context, std::vector<FileWarning>& kept, FileWarning warning);
// Tells the context a batch's progress.
void progressOf(const OperationContext& context, std::string_view label, std::size_t done, std::size_t total);

}  // namespace vexo
