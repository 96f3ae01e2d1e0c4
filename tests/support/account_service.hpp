#pragma once
// The local stand-in of the account service (tests/fixtures/account_service/server.py), started
// on a free port for one test, and a scripted browser that follows what the core opens.

#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>

namespace testing_support {

class AccountService {
  public:
    AccountService();
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The levers of the stand-in (see server.py).
    void config(const nlohmann::json& settings);
    void script(const nlohmann::json& rules);
    void revoke();
    // The requests that a "hold" rule keeps waiting, and their release.
    int held() const;
    void release();
    // The request entries of its log (connections left out), and the connections opened.
    nlohmann::json requests(const std::string& path = {}) const;
    int connections() const;
    // Stops it: later requests find nothing listening.
    void stop();

  private:
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body) const;
    pid_t pid_ = -1;
    int port_ = 0;
};

// What a browser sees of one GET: status, the Location header, the body. Redirects not followed.
struct Page {
    long status = 0;
    std::string location;
    std::string body;
};
Page browse(const std::string& url);

} // namespace testing_support
