// The command lines of the headless driver and the page's messages: split into lines as the
// driver reads them, read as messages, then taken apart the way the dispatcher and the reply do.
#include "shell/message.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "ws_records.hpp"

#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (text::read_line(in, line, 1 << 16) != text::LineRead::End) {
        auto m = shell::read_command_message(line);
        if (!m)
            continue;
        nlohmann::ordered_json reply = {{"id", m->id}, {"ok", false}, {"value", m->cmd}};
        (void)reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        if (!m->args.is_object())
            continue;
        for (const auto& [key, value] : m->args.items()) {
            (void)strict::read<std::int64_t>(value);
            (void)strict::read<std::uint16_t>(value);
            (void)strict::read<std::optional<std::string>>(value);
            (void)strict::read<std::vector<std::int64_t>>(value);
            (void)ws_records::CreateOptions::from_json(value);
            (void)strict::describe(value);
        }
    }
    return 0;
}
