#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/batch_report.hpp"

namespace vexo {

// studio [FOLDER]: the page served on this machine, working on the folder's
// archive. The command line is here; the server is the program's to give
// (setStudioRunner), since no library below the platforms talks HTTP.
struct StudioRequest {
    std::optional<std::string> folder;  // none: the folder the editor would open
    bool openBrowser = true;            // --no-browser: print the address only
    int port = 0;                       // 0: a free port
    int endWithPage = 0;                // not 0: end once no page has called for this many seconds
    std::filesystem::path page;         // the page's folder; empty: the one installed with the program
};

// One request of the page to the archive, as the server hands it over: the
// operation (the route's last word), its JSON body, and the files sent with
// it (a picture, a sheet, a patch), each by the name the browser gave.
struct StudioFile {
    std::string field;  // what it is for: "picture", "sheet", "patch", "record"
    std::string name;   // the browser's name for it, no folder
    std::vector<std::uint8_t> bytes;
};
struct StudioCall {
    std::string operation;
    std::string json;  // empty: {}
    std::vector<StudioFile> files;
};
// The answer: an HTTP status, and JSON or the bytes of a file to download.
struct StudioReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string downloadName;  // set: the browser saves the body under this name
};

// What answers the page's calls (served/): one at a time on the archive,
// except "status", which says at once what a call in progress waits for.
class StudioHandler {
public:
    virtual ~StudioHandler() = default;
    virtual StudioReply handle(const StudioCall& call) = 0;
};
using MakeStudioHandler = std::function<std::unique_ptr<StudioHandler>(const std::filesystem::path& archive)>;

using StudioRunner = std::function<int(const StudioRequest&, const ToolIo&)>;
// The program's server; without one, studio says it is not in this build.
void setStudioRunner(StudioRunner runner);

}  // namespace vexo
