#pragma once

#include <string>

namespace vexo {

// What the studio asks of the system: the default browser, and Ctrl+C.
// studio_system.cpp for the free desktops, studio_system_windows.cpp for
// Windows.

// Opens `address` in the user's default browser (xdg-open; on Windows the
// shell's own way). False, with why in `failure`, when it cannot.
bool openInBrowser(const std::string& address, std::string& failure);

// Ctrl+C (and a request to end: SIGTERM, SIGHUP; on Windows the console
// closing), taken from the moment this is made, before any thread starts,
// so that none of them is interrupted by it.
class StopRequest {
public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Sleeps until one comes, or (waitFor) `seconds` have passed: true when it came.
    void wait();
    bool waitFor(int seconds);
};

}  // namespace vexo
