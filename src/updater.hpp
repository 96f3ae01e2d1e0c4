#pragma once
// Self-update from signed archives published below the account service.
//
// Threading: update_check and update_install run as command tasks; the background checker is one
// thread of its own, owned by Updates and ended with it. Updates' mutex is never held across a
// request, a download or an installation.

#include "text.hpp"
#include "ws.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace http {
class Client;
}
namespace app {
class App;
}

namespace updater {

// An update as the release document offers it for this platform.
struct Release {
    std::string version;
    std::optional<std::string> notes; // as received
    std::optional<std::string> date;  // already in the answer's form
    std::string url;
    std::string signature; // the minisign signature file, base64
};

// The answer of both commands and the payload of update-available.
struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    bool installed = false;
};
RECORD_JSON(UpdateInfo, version, current_version, notes, date, installed)

// The payload of update-progress.
struct Progress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
RECORD_JSON(Progress, downloaded, total)

struct State {
    std::optional<Release> update;
    std::optional<std::string> installed_version;
};

// What the updater works with; tests replace these.
struct Config {
    std::string base_url;   // the account service
    std::string public_key; // base64 of a minisign public-key file
    std::string current_version;
    // The file the restart starts; by default this executable. An archive must hold it at the same
    // place below the install folder.
    std::optional<std::filesystem::path> executable;
    // The folder the archive replaces; by default the executable's folder.
    std::optional<std::filesystem::path> install_dir;
    std::chrono::milliseconds first_check{std::chrono::seconds(20)};
    std::chrono::milliseconds check_interval{std::chrono::hours(6)};
    // A silent server would otherwise hold a check or a download forever.
    std::chrono::seconds check_time_limit{30};
    std::chrono::seconds connect_time_limit{30};
    std::chrono::seconds download_stall_limit{60};
};

// Managed state: what this run found and installed, and the background checker.
class Updates {
  public:
    Updates();
    ~Updates();

    std::mutex mutex; // guards state and config
    State state;
    Config config;

    // Starts the checker, ending one that runs already.
    void start(app::App& app);
    // Ends the checker; it may be in the middle of a check, which it abandons.
    void stop();
    bool stopping() const;
    // The client of the checks and downloads; null when it could not be built.
    http::Client* client() const { return client_.get(); }

  private:
    void loop(app::App& app);

    std::unique_ptr<http::Client> client_;
    mutable std::mutex wake_mutex_; // guards stop_
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// The endpoint with its placeholders replaced for this machine.
std::string endpoint(const std::string& base_url, const std::string& current_version);
// The processor architecture as the endpoint names it ("x86_64", "aarch64").
std::string architecture();
// Whether `candidate` is a newer semantic version than `current`; an error for unparsable text.
std::expected<bool, std::string> is_newer(std::string_view candidate, std::string_view current);
// An RFC 3339 time in the answer's form ("2026-01-02 12:00:00.0 +00:00:00").
std::expected<std::string, std::string> release_date(std::string_view rfc3339);
// The update for `platform` ("linux-x86_64") in a release document, or none when not newer.
std::expected<std::optional<Release>, std::string>
parse_release(const nlohmann::json& doc, const std::string& platform, const std::string& current_version);
// Verifies a minisign signature (base64 of the signature file) of `data` against a public key
// (base64 of the key file): the key id, the signature (plain or prehashed) and the trusted comment.
std::expected<void, std::string> verify(std::string_view data, std::string_view signature_b64,
                                        std::string_view public_key_b64);
// Unpacks the archive into `dir` (which must exist); entries leading outside it are refused.
std::expected<void, std::string> unpack(std::string_view archive, const std::filesystem::path& dir);
// Unpacks beside `install_dir` and swaps the result into its place once it holds `program` (a path
// below the folder) as an executable file; the old files stay whole on any failure, and nothing
// staged is left. Installs take turns.
std::expected<void, std::string> install(std::string_view archive, const std::filesystem::path& install_dir,
                                         const std::filesystem::path& program);
// Removes what installs into `install_dir` that were killed or quit half-way left beside it: the
// staging and set-aside folders of this user, of their own naming, that no install (of any
// process) holds.
void remove_interrupted_installs(const std::filesystem::path& install_dir);

UpdateInfo info(const Release& update, const std::string& current_version, bool installed);
error::AppError failed(std::string_view message);

// The one check: the installed update without a request, else the endpoint's answer.
error::Result<std::optional<UpdateInfo>> check(app::App& app);
// Downloads, verifies and installs the update found last.
error::Result<UpdateInfo> install_update(app::App& app);
// Starts the background checker (first after 20 s, then every 6 hours).
void start_checks(app::App& app);
// remove_interrupted_installs for this application's install folder; for the start of the main
// instance only, the one that installs.
void remove_interrupted_installs(app::App& app);

} // namespace updater
