#include "overrides.hpp"

#include "build_config.hpp"
#include "logging.hpp"

#include <cstdlib>

namespace overrides {

namespace {

struct Setting {
    const char* variable;
    const char* built_in;
    bool logged; // whether the value itself may go to the log
};

constexpr Setting kAccountService{"TAVRICK_ACCOUNT_SERVICE", build::kAccountService, true};
// A DSN carries the reporting key: the log says only that it was replaced.
constexpr Setting kCrashDsn{"TAVRICK_CRASH_DSN", build::kCrashDsn, false};

const char* from_environment(std::string_view variable) {
    const char* v = std::getenv(std::string(variable).c_str());
    return v && *v ? v : nullptr;
}

} // namespace

std::string value(std::string_view variable, std::string_view built_in) {
    const char* v = from_environment(variable);
    return v ? std::string(v) : std::string(built_in);
}

std::string account_service() {
    return value(kAccountService.variable, kAccountService.built_in);
}

std::string crash_dsn() {
    return value(kCrashDsn.variable, kCrashDsn.built_in);
}

void log_active() {
    auto log = logging::logger("overrides");
    for (const auto& s : {kAccountService, kCrashDsn})
        if (const char* v = from_environment(s.variable))
            log->info("{} overrides the built-in setting{}{}", s.variable, s.logged ? ": " : "",
                      s.logged ? v : "");
}

} // namespace overrides
