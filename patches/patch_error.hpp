#pragma once

#include <stdexcept>
#include <string>

namespace vexo {

// A patch that cannot be read or applied: the cause, in a few words without
// the file's name (the caller names the file).
class PatchError : public std::runtime_error {
public:
    explicit PatchError(const std::string& cause) : std::runtime_error(cause) {}
};

}  // namespace vexo
