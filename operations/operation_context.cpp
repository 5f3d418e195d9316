/*
 * Passes an operation's warnings and progress to the caller's callbacks when these are set; a
 * warning is also kept in the report's list.
 */
#include "operations/operation_context.hpp"

namespace vexo {

void warn(const OperationContext& context, std::vector<FileWarning>& kept, FileWarning warning) {
    if (context.warning) context.warning(warning);
    kept.push_back(std::move(warning));
}

void progressOf(const OperationContext& context, std::string_view label, std::size_t done, std::size_t total) {
    if (context.progress) context.progress(label, done, total);
}

}  // namespace vexo
