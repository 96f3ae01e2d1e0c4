// Claude Code's settings file: whatever it holds, it is refused or read, and our entries brought in
// line give a file that reads back as written, holds them exactly when switched on, and stays as it
// is when brought in line again.
#include "claude_hooks_settings.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kWs = "/opt/My App/ws";

void check(const Json& settings, bool enabled) {
    auto updated = claude_hooks_settings::synchronised(settings, kWs, enabled);
    if (claude_hooks_settings::installed(updated, kWs) != enabled)
        std::abort();
    if (claude_hooks_settings::synchronised(updated, kWs, enabled) != updated)
        std::abort();
    auto written = claude_hooks_settings::parse_settings(updated.dump(2) + "\n", "settings.json");
    if (!written || *written != updated)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = claude_hooks_settings::parse_settings(text, "settings.json");
    if (!settings)
        return 0;
    check(*settings, true);
    check(*settings, false);
    return 0;
}
