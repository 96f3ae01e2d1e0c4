#pragma once
// Build settings that an environment variable may replace at run time, in every build: so that
// `make run` and the tests reach local stand-ins without rebuilding.

#include <string>
#include <string_view>

namespace overrides {

// The environment variable `variable` when it is set and not empty, else `built_in`.
std::string value(std::string_view variable, std::string_view built_in);

// The account service's base address: TAVRICK_ACCOUNT_SERVICE over the build setting.
std::string account_service();
// The crash-report DSN: TAVRICK_CRASH_DSN over the build setting (empty: no reporter).
std::string crash_dsn();

// Writes each override in force to the log, once per start.
void log_active();

} // namespace overrides
