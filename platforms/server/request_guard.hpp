#pragma once

#include <optional>
#include <string>

namespace vexo {

// What every request to the studio's server must show, checked before
// anything else is read of it: that it was sent for this server's own
// address (a Host of another name is a page of another site that had its
// name resolved here, DNS rebinding), from the page's own origin, and with
// the random token that only the opened address holds.
struct GuardedRequest {
    std::string method;
    std::string path;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> token;  // the X-Vexo-Token header
};

struct Refusal {
    int status = 0;
    std::string reason;  // one line
};

class RequestGuard {
public:
    RequestGuard(int port, std::string token);

    const std::string& token() const { return token_; }
    // "127.0.0.1:PORT", the only Host taken, and the page's origin.
    std::string host() const;
    std::string origin() const;
    // Where the page is: "/TOKEN/" (its files lie under it).
    std::string pagePath() const;
    // The address the browser opens.
    std::string address() const;

    // The page's files (GET or HEAD under pagePath()) and the calls (POST
    // /api/OPERATION with the token) pass; anything else is refused.
    std::optional<Refusal> check(const GuardedRequest& request) const;
    // A call: the operation it names ("import" for /api/import), empty for a
    // request that is no call.
    static std::string operationOf(const std::string& path);

private:
    int port_;
    std::string token_;
};

// 32 hexadecimal digits from the system's source of randomness.
std::string randomToken();

}  // namespace vexo
