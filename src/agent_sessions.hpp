#pragma once
// The agents' past conversations: the catalogue over Claude Code transcripts and Codex rollouts.

#include <optional>
#include <string>

namespace agent_sessions {

// The title of one conversation, or nothing when none can be found; never fails. `agent` "codex"
// reads Codex's files, any other agent (or none) Claude Code's.
std::optional<std::string> conversation_title(const std::optional<std::string>& agent, const std::string& cwd,
                                              const std::optional<std::string>& conversation_id,
                                              const std::optional<std::string>& transcript_path);

} // namespace agent_sessions
