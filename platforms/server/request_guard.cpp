#include "platforms/server/request_guard.hpp"

#include <algorithm>
#include <random>
#include <utility>

namespace vexo {

RequestGuard::RequestGuard(int port, std::string token) : port_(port), token_(std::move(token)) {}

std::string RequestGuard::host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string RequestGuard::origin() const { return "http://" + host(); }
std::string RequestGuard::pagePath() const { return "/" + token_ + "/"; }
std::string RequestGuard::address() const { return origin() + pagePath(); }

std::string RequestGuard::operationOf(const std::string& path) {
    constexpr std::string_view kCalls = "/api/";
    if (!path.starts_with(kCalls)) return {};
    const std::string operation = path.substr(kCalls.size());
    const bool word = !operation.empty() && std::all_of(operation.begin(), operation.end(),
                                                        [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
    return word ? operation : std::string();
}

std::optional<Refusal> RequestGuard::check(const GuardedRequest& request) const {
    if (!request.host || *request.host != host()) {
        return Refusal{421, "Host \"" + request.host.value_or("") + "\" is not this studio's address " + host()};
    }
    if (request.path.starts_with("/api/")) {
        if (request.method != "POST") return Refusal{405, "a call of the studio is a POST"};
        if (request.origin && *request.origin != origin()) {
            return Refusal{403, "a call from " + *request.origin + " is refused: only the studio's own page calls"};
        }
        if (!request.token || *request.token != token_) {
            return Refusal{403, "a call without the studio's key (X-Vexo-Token) is refused"};
        }
        if (operationOf(request.path).empty()) return Refusal{404, "no operation " + request.path};
        return std::nullopt;
    }
    if (request.method != "GET" && request.method != "HEAD") return Refusal{405, "the page's files are read only"};
    if (!request.path.starts_with(pagePath())) return Refusal{404, "nothing here: the page is at its own address"};
    return std::nullopt;
}

std::string randomToken() {
    std::random_device device;
    std::string text;
    constexpr const char* kDigits = "0123456789abcdef";
    for (int at = 0; at < 16; ++at) {
        const unsigned value = device() & 0xFFu;
        text += kDigits[value >> 4];
        text += kDigits[value & 0xFu];
    }
    return text;
}

}  // namespace vexo
