#include "platforms/server/page_server.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "commands/batch_report.hpp"

namespace vexo {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// A call's JSON goes out as it is: over the loopback, compressing it (which
// the library does for "application/json" alone, not for this spelling)
// costs more time than it saves.
constexpr const char* kJson = "application/json; charset=utf-8";

void refuse(httplib::Response& response, int status, const std::string& reason, bool call) {
    response.status = status;
    if (call) {
        response.set_content("{\"error\": " + jsonString(reason) + "}", kJson);
    } else {
        response.set_content(reason + "\n", "text/plain; charset=utf-8");
    }
}

std::optional<std::string> header(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) return std::nullopt;
    return request.get_header_value(name);
}

// A multipart call: its part "request" is the JSON, every other part a file.
StudioCall callOf(const httplib::Request& request, const std::string& operation) {
    StudioCall call{operation, {}, {}};
    if (!request.is_multipart_form_data()) {
        call.json = request.body;
        return call;
    }
    for (const auto& [field, part] : request.files) {
        if (field == "request" && part.filename.empty()) {
            call.json = part.content;
            continue;
        }
        call.files.push_back({field, part.filename, {part.content.begin(), part.content.end()}});
    }
    return call;
}

}  // namespace

struct PageServer::Impl {
    const PageFiles& files;
    StudioHandler& handler;
    httplib::Server server;
    std::unique_ptr<RequestGuard> guard;
    std::thread thread;
    std::atomic<std::chrono::steady_clock::rep> lastCall{std::chrono::steady_clock::now().time_since_epoch().count()};

    Impl(const PageFiles& pageFiles, StudioHandler& studio) : files(pageFiles), handler(studio) {}

    void page(const httplib::Request& request, httplib::Response& response) const {
        std::string name = request.path.substr(guard->pagePath().size());
        if (name.empty()) name = "index.html";
        const PageFiles::File* file = name.find('/') == std::string::npos ? files.find(name) : nullptr;
        if (file == nullptr) {
            refuse(response, 404, "no such file of the page", false);
            return;
        }
        response.set_header("Cache-Control", "no-cache");
        response.set_header("Vary", "Accept-Encoding");
        const bool gzip =
            !file->gzipped.empty() && request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
        if (gzip) response.set_header("Content-Encoding", "gzip");
        response.set_content(gzip ? file->gzipped : file->bytes, file->type.c_str());
    }

    void call(const httplib::Request& request, httplib::Response& response) {
        const auto started = std::chrono::steady_clock::now();
        lastCall = started.time_since_epoch().count();
        const StudioReply reply = handler.handle(callOf(request, RequestGuard::operationOf(request.path)));
        // How long the call took here, for the page's figures.
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        response.set_header("Server-Timing", "call;dur=" + std::to_string(took.count()));
        response.status = reply.status;
        response.set_header("Cache-Control", "no-store");
        if (!reply.downloadName.empty()) {
            response.set_header("Content-Disposition", "attachment; filename=\"" + reply.downloadName + "\"");
        }
        response.set_content(reply.body, reply.contentType == "application/json" ? kJson : reply.contentType.c_str());
    }
};

PageServer::PageServer(const PageFiles& files, StudioHandler& handler, int port)
    : impl_(std::make_unique<Impl>(files, handler)) {
    httplib::Server& server = impl_->server;
    // Each answer goes out at once: a small answer held back for the ACK of
    // the one before would wait for the other side's delayed ACK (40 ms).
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(kLargestBody);
    server.set_read_timeout(kPatienceSeconds, 0);
    server.set_write_timeout(kPatienceSeconds, 0);
    server.set_keep_alive_timeout(kPatienceSeconds);
    const int bound =
        port == 0 ? server.bind_to_any_port(kLoopback) : (server.bind_to_port(kLoopback, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error(std::string("cannot listen on ") + kLoopback +
                                 (port == 0 ? "" : ":" + std::to_string(port)));
    }
    impl_->guard = std::make_unique<RequestGuard>(bound, randomToken());
    Impl& self = *impl_;
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});
    // Before anything of the body is read: the guard, and a length told in
    // advance (a chunked body would be read past any limit).
    server.set_pre_routing_handler([&self](const httplib::Request& request, httplib::Response& response) {
        const bool call = request.path.starts_with("/api/");
        const auto refusal = self.guard->check({request.method, request.path, header(request, "Host"),
                                                header(request, "Origin"), header(request, "X-Vexo-Token")});
        if (refusal) {
            refuse(response, refusal->status, refusal->reason, call);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (call && (request.has_header("Transfer-Encoding") || !request.has_header("Content-Length"))) {
            refuse(response, 411, "a call tells its body's length (Content-Length)", true);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post("/api/.*", [&self](const httplib::Request& request, httplib::Response& response) {
        self.call(request, response);
    });
    server.Get(".*",
               [&self](const httplib::Request& request, httplib::Response& response) { self.page(request, response); });
    // What the library answers itself (a body over the limit, a request it
    // cannot read) says why in one line.
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return;
        const std::string why = response.status == 413   ? "the request is larger than the studio takes (64 MiB)"
                                : response.status == 408 ? "the request came too slowly"
                                                         : "the request cannot be read";
        refuse(response, response.status, why, request.path.starts_with("/api/"));
    });
}

PageServer::~PageServer() { stop(); }

const RequestGuard& PageServer::guard() const { return *impl_->guard; }

int PageServer::secondsSinceCall() const {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::chrono::steady_clock::duration since(now - impl_->lastCall.load());
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void PageServer::start() {
    impl_->lastCall = std::chrono::steady_clock::now().time_since_epoch().count();
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

void PageServer::stop() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace vexo
