#pragma once

#include "shell/files/sys_calls.hpp"

// Shared by the system's own wrappers (sys_calls.cpp, sys_calls_windows.cpp).
namespace vexo::sys::detail {

// True when the installed fault hook makes this call fail (errno set).
bool injected(Call call);

}  // namespace vexo::sys::detail
