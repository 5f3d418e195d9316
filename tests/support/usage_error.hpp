#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vexo::testing {

// A usage error as vexo-tool reports it: one line "vexo-tool: ...", then
// "Run 'COMMAND --help' for more." naming the command the words named
// ("vexo-tool patch apply"; empty: any command).
inline ::testing::AssertionResult isUsageError(const std::string& err, const std::string& command = {}) {
    const std::size_t end = err.find('\n');
    if (err.rfind("vexo-tool: ", 0) != 0 || end == std::string::npos) {
        return ::testing::AssertionFailure() << "no line \"vexo-tool: ...\" first: " << err;
    }
    const std::string hint = err.substr(end + 1);
    const std::string start = "Run 'vexo-tool";
    const std::string finish = " --help' for more.\n";
    const bool shaped = hint.rfind(start, 0) == 0 && hint.size() > finish.size() &&
                        hint.compare(hint.size() - finish.size(), finish.size(), finish) == 0 &&
                        hint.find('\n') == hint.size() - 1;
    if (!shaped || (!command.empty() && hint != "Run '" + command + finish)) {
        return ::testing::AssertionFailure()
               << "not one line and the hint at " << (command.empty() ? "a command" : command) << "'s --help: " << err;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vexo::testing
