#pragma once

#include <chrono>
#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "archive_access/tool_archive.hpp"
#include "operations/operation_context.hpp"

namespace vexo {

// Where a command reads and writes besides its files. Progress is shown on
// `err` only when it is a terminal. `lock` is how the command waits for an
// archive's lock (runTool's says so on `err`).
struct ToolIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    LockWaiting lock = {};
};

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);
// Numbers as a JSON array: [1, 2, 3].
std::string jsonNumbers(const std::vector<int>& numbers);

// "label: done/total" on a terminal's standard error, shown only once a batch
// has run longer than `delay`, refreshed a few times a second and cleared at
// the end. Silent when standard error is not a terminal.
class Progress {
public:
    Progress(const ToolIo& io, std::string label, std::size_t total,
             std::chrono::milliseconds delay = std::chrono::seconds(1));
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void step();

private:
    using Clock = std::chrono::steady_clock;
    std::ostream* err_;
    std::string label_;
    std::size_t total_;
    std::size_t done_ = 0;
    Clock::time_point showFrom_;
    Clock::time_point lastShown_{};
    bool shown_ = false;
};

// The context an operation runs in for a command: the lock's wait told as
// `io.lock` says, each warning on `err` as it arises ("IN.png: warning:
// ..."), a batch's progress on a terminal's `err`, "-" read from `in`.
OperationContext contextOf(const ToolIo& io);

}  // namespace vexo
