#pragma once
// Crash reports: the reporter that sends panics and the page's errors, the account it names, and
// what is scrubbed from a report before it leaves.

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace app {
class App;
}

namespace crash {

// The crash reporter's settings, fixed when reporting starts.
struct ReporterOptions {
    std::string dsn;
    std::string release;                           // "vantorel-tavrick@<version>"
    std::optional<std::string> home;               // replaced by "~" in every report
    std::chrono::milliseconds shutdown_wait{2000}; // for queued reports when stopping or panicking
    std::chrono::seconds send_time_limit{10};
};
// HOME when it is set, valid UTF-8 and at least 2 characters long.
std::optional<std::string> report_home();
// The options for a reporter holding `home`; the DSN is TAVRICK_CRASH_DSN over the build's.
ReporterOptions options(std::optional<std::string> home);
// The before-send hook: the report without server name, the home folder as "~", then the report
// user; none when the home folder cannot be replaced (the report is then dropped).
std::optional<nlohmann::json> before_send(nlohmann::json event, const std::optional<std::string>& home);

// Sends reports as the ingestion protocol's envelopes from a thread of its own.
class Reporter;

// Crash reporting's managed state: the running reporter, or none while reporting is off.
struct Reporting {
    std::mutex mutex; // guards reporter
    std::shared_ptr<Reporter> reporter;
};

// The signed-in account as crash reports name it, and nothing more.
struct ReportUser {
    std::string id;
    std::string email;
    bool operator==(const ReportUser&) const = default;
};
// The process-wide report user: none until the account is fetched, none again after sign-out.
struct ReportAccount {
    std::mutex mutex; // guards user
    std::optional<ReportUser> user;
};
inline ReportAccount ACCOUNT;

// Starts or stops crash reporting from the setting `crash_reports` (on unless "0").
void apply(app::App& app);
// Applies `crash_reports` again whenever it is stored.
void listen(app::App& app);
// Sets the report user from an account record ({id: any JSON value, email: text, …}), or clears it.
void identify(const std::optional<nlohmann::json>& account);
// A copy of the report user.
std::optional<ReportUser> report_user();
// Writes the page's error to the log and hands it to the running reporter.
void report_frontend_error(const std::string& message, const std::optional<std::string>& stack);

} // namespace crash
