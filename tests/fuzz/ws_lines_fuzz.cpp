// The workspace tool's output: each line as a creation record, a status listing and a finish event.
#include "strict.hpp"
#include "text.hpp"
#include "ws_records.hpp"

#include <cstdint>
#include <sstream>

// A run passes whenever it returns: the parsed values are thrown away, so a finding here is a
// crash or an exception that nothing catches.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    text::lossy_lines(in, [](std::string&& line) {
        if (auto record = strict::parse_ordered(line)) {
            // A line may carry bytes that are not UTF-8. With the replace handler dump puts U+FFFD
            // in their place; the default one would throw.
            nlohmann::ordered_json sent = {{"type", "line"}, {"line", std::move(*record)}};
            (void)sent.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }
        if (auto j = strict::parse(line, true)) {
            (void)strict::read<std::vector<ws_records::WsWorkspace>>(*j);
            (void)ws_records::FinishResult::from_json(*j);
            if (j->is_object() && j->contains("error"))
                (void)strict::field<std::string>(*j, "error");
        }
        return true;
    });
    return 0;
}
