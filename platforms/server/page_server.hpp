#pragma once

#include <memory>
#include <string>

#include "commands/studio.hpp"
#include "platforms/server/page_files.hpp"
#include "platforms/server/request_guard.hpp"

namespace vexo {

// The studio's HTTP server (cpp-httplib; the one file that includes it): on
// 127.0.0.1 only, the page's files under /TOKEN/ (gzipped where the browser
// takes it), and the calls POST /api/OPERATION handed to `handler`, their
// body JSON or multipart (a part "request" with the JSON, the others files).
// Every request passes the RequestGuard first; a body over kLargestBody, or
// a client silent for kPatience mid-request, is refused and never reaches
// the handler.
class PageServer {
public:
    static constexpr std::size_t kLargestBody = std::size_t{64} << 20;
    static constexpr int kPatienceSeconds = 5;

    // Binds 127.0.0.1:`port` (0: a free port); throws std::runtime_error
    // when it cannot.
    PageServer(const PageFiles& files, StudioHandler& handler, int port);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    const RequestGuard& guard() const;
    // Seconds since the page last called (or since start()).
    int secondsSinceCall() const;
    // Serves on threads of its own until stop().
    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexo
