#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// The hidden names of AtomicFile (atomic_file.cpp), for it and for the
// tests that look for them.
namespace vexo::atomic_names {

// A hidden name beside `name`, ".NAME.PID.XXXXXX" (PID: this process),
// different on every call.
std::string temporaryNameFor(const std::string& name, unsigned attempt);

// The process that made `entry` if it is a hidden name of `name`, else 0.
pid_t writerOf(std::string_view entry, const std::string& name);

}  // namespace vexo::atomic_names
