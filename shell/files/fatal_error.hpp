#pragma once

#include <stdexcept>
#include <string>

namespace vexo {

// The fixed messages of a fatal failure.
namespace fatal {
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kPathNotFound = "Path not found";
inline constexpr const char* kPermissionDenied = "Permission denied";
inline constexpr const char* kDiskFull = "Disk full";
inline constexpr const char* kInputPastEnd = "Input past end of file";
inline constexpr const char* kBadRecordNumber = "Bad record number";
inline constexpr const char* kIllegalFunctionCall = "Illegal function call";
}  // namespace fatal

// A failed service operation. Nothing catches it but the top of a program.
class FatalError : public std::runtime_error {
public:
    // `systemError`: the errno of the system call that failed, 0 for none.
    FatalError(std::string message, std::string place, int systemError = 0)
        : std::runtime_error(message + " (" + place + ")"),
          message_(std::move(message)),
          place_(std::move(place)),
          systemError_(systemError) {}

    const std::string& message() const { return message_; }
    const std::string& place() const { return place_; }
    int systemError() const { return systemError_; }

private:
    std::string message_;
    std::string place_;
    int systemError_;
};

}  // namespace vexo
