#include "agent_sessions.hpp"

namespace agent_sessions {

std::optional<std::string> conversation_title(const std::optional<std::string>&, const std::string&,
                                              const std::optional<std::string>&,
                                              const std::optional<std::string>&) {
    return std::nullopt;
}

} // namespace agent_sessions
