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
    FatalError(std::string message, std::string place)
        : std::runtime_error(message + " (" + place + ")"), message_(std::move(message)), place_(std::move(place)) {}

    const std::string& message() const { return message_; }
    const std::string& place() const { return place_; }

private:
    std::string message_;
    std::string place_;
};

}  // namespace vexo
