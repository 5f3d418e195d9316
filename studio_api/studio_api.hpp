#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/studio.hpp"

namespace vexo {

// The studio page's calls on one archive, answered by the same code as
// vexo-tool's commands: the same lock, flushes and change sets, and for a
// command with --json its JSON (the routes: docs/guide/browser.md). Plain
// C++ under the server (platforms/server/), which alone talks HTTP.
//
// Calls run one at a time. A call that waits for the archive's lock says so
// to "status" (asked while it waits) and in its answer ("waited"); a write
// waits as long as it takes, a read gives up after a few seconds (423), so
// that the page never hangs on a look. Every call is checked as vexo-tool
// checks its arguments (unknown fields, a bad record number, a name with a
// folder in it: 400 with a one-line reason), and nothing is written then.
class StudioApi : public StudioHandler {
public:
    // `archive` as found at the start: what "changed" and a patch "since
    // opened" compare with is the archive as it is now.
    explicit StudioApi(std::filesystem::path archive);
    ~StudioApi() override;
    StudioApi(const StudioApi&) = delete;
    StudioApi& operator=(const StudioApi&) = delete;

    StudioReply handle(const StudioCall& call) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A name the browser gave a file, usable as a name of its own: not empty, at
// most 255 bytes, no folder (no / or \), no control character, not . or ..,
// no drive (:).
bool plainFileName(const std::string& name);

}  // namespace vexo
