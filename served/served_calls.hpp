#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "commands/studio.hpp"

namespace vexo {

// The served studio's calls on one archive (the routes:
// docs/guide/browser.md), done by the operations below vexo-tool's commands:
// the same lock, flushes and change sets, and each report in the JSON and the
// text of its command. Plain C++ under the server (platforms/server/), which
// alone talks HTTP.
//
// Calls run one at a time. A call that waits for the archive's lock says so
// to "status" (asked while it waits) and in its answer ("waited"); a write
// waits as long as it takes, a read gives up after a few seconds (423), so
// that the page never hangs on a look. Every call is checked as vexo-tool
// checks its arguments (an unknown field, a bad record number, a file named
// with a folder: 400 with a one-line reason), and nothing is written then.
// The files a call sends lie, under their own names, in a folder of the
// studio's own while its operation reads them, which is the working folder
// meanwhile: the history and the messages name them as the user knows them.
class ServedCalls : public StudioHandler {
public:
    // `archive` as found at the start: what "changed" and a patch "since
    // opened" compare with is the archive as it is now.
    explicit ServedCalls(std::filesystem::path archive);
    ~ServedCalls() override;
    ServedCalls(const ServedCalls&) = delete;
    ServedCalls& operator=(const ServedCalls&) = delete;

    StudioReply handle(const StudioCall& call) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A name the browser gave a file, usable as a name of its own: not empty, at
// most 255 bytes, no folder (no / or \), no control character, not . or ..
// or -, no drive (:).
bool plainFileName(const std::string& name);

}  // namespace vexo
