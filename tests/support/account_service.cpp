/*
 * Runs a Python HTTP server as a child process and drives it through libcurl. The constructor
 * spawns it and waits for one line of JSON on its standard output; the port in that line is what
 * url() builds on, so requests make sense only after that. The levers and the log readers go
 * through control(), which expects status 200 and parses the reply, while browse() uses the same
 * fetch() but hands back the raw page. stop() ends the child and may be called before the
 * destructor does so.
 */
#include "support/account_service.hpp"

#include <cerrno>
#include <csignal>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

// libcurl may deliver a body in several pieces, so each is appended; returning a different count
// than was given would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct Fetched {
    long status = 0;
    std::string location;
    std::string body;
    std::string error;
};

Fetched fetch(const std::string& method, const std::string& url, const std::string& body) {
    Fetched out;
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    // The star turns proxies off for all hosts, so a proxy set in the environment cannot catch
    // requests meant for 127.0.0.1.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out.body);
    if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps this pointer without copying the text, so `body` has to outlive the
        // perform call below.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    }
    if (auto rc = curl_easy_perform(easy); rc != CURLE_OK) {
        out.error = curl_easy_strerror(rc);
    } else {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
        char* location = nullptr;
        // Redirects are not followed; this is the absolute URL that would have come next. The
        // string belongs to the handle and is copied before the cleanup.
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            out.location = location;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return out;
}

} // namespace

AccountService::AccountService() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicate on descriptor 1 loses the close-on-exec flag, so the child keeps this one copy
    // of the pipe alone.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = std::string(TAVRICK_FIXTURES) + "/account_service/server.py";
    std::string python = "python3";
    char* argv[] = {python.data(), script.data(), nullptr};
    int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held the writing end, read() would never see the end of the pipe if the
    // child died early.
    close(out[1]);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start the account service stand-in: " << std::strerror(rc);
        close(out[0]);
        // The value of pid_ is unspecified after a failed spawn; -1 makes stop() do nothing.
        pid_ = -1;
        return;
    }
    // No limit of its own: python starts slowly on a loaded machine. The stand-in's exit ends the
    // wait (the end of the pipe), and a stand-in that hangs meets the test's own limit.
    std::string line;
    for (char c; line.find('\n') == std::string::npos;) {
        auto n = read(out[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            break;
        line += c;
    }
    close(out[0]);
    // Parsing without exceptions turns an empty or broken line into a discarded value, which is no
    // object and is reported below.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("port")) {
        ADD_FAILURE() << "the stand-in did not say its port: " << line;
        return;
    }
    port_ = j["port"].get<int>();
}

AccountService::~AccountService() {
    stop();
}

void AccountService::stop() {
    // This also makes a second call harmless to others: kill() with -1 would signal every process
    // it may reach, and with 0 the whole process group.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it is gone, with its port, before the caller goes on.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

nlohmann::json AccountService::control(const std::string& method, const std::string& path,
                                       const nlohmann::json& body) const {
    auto r = fetch(method, url() + path, body.dump());
    EXPECT_EQ(r.status, 200) << path << ": " << r.error << r.body;
    return nlohmann::json::parse(r.body, nullptr, false);
}

void AccountService::config(const nlohmann::json& settings) {
    control("POST", "/_control/config", settings);
}

void AccountService::script(const nlohmann::json& rules) {
    control("POST", "/_control/script", rules);
}

void AccountService::revoke() {
    control("POST", "/_control/revoke", nlohmann::json::object());
}

int AccountService::held() const {
    auto j = control("GET", "/_control/held", nullptr);
    // -1 marks an unusable answer, so it cannot be mistaken for zero waiting requests.
    return j.is_object() ? j.value("held", -1) : -1;
}

void AccountService::release() {
    control("POST", "/_control/release", nlohmann::json::object());
}

nlohmann::json AccountService::requests(const std::string& path) const {
    auto out = nlohmann::json::array();
    // Connection entries are sorted out before `path` is looked at; an empty `path` argument
    // matches every request.
    for (auto& e : control("GET", "/_control/log", nullptr))
        if (!e.contains("connect") && (path.empty() || e["path"] == path))
            out.push_back(e);
    return out;
}

int AccountService::connections() const {
    int n = 0;
    for (auto& e : control("GET", "/_control/log", nullptr))
        n += e.contains("connect") ? 1 : 0;
    return n;
}

Page browse(const std::string& url) {
    auto r = fetch("GET", url, {});
    EXPECT_TRUE(r.error.empty()) << url << ": " << r.error;
    return {r.status, r.location, r.body};
}

} // namespace testing_support
