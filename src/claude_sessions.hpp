#pragma once
// Claude Code transcripts: ~/.claude/projects/<encoded folder>/<conversation id>.jsonl, read into
// conversation records, titled, and copied to another folder's transcripts for a resume there.
//
// Plain blocking routines without state; any number may run at once. Claude Code may be appending
// to a transcript while it is read: a line it has not finished does not parse and is skipped.

#include "agent_sessions.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace claude_sessions {

// The `message` of a user or assistant line: `content` is a text or an array of blocks.
struct Message {
    nlohmann::json content;
    static std::expected<Message, std::string> from_json(const nlohmann::json& j);
};

// The keys of a transcript line that the conversation lists read.
struct Line {
    std::string type;
    std::optional<std::string> ai_title;
    std::optional<std::string> last_prompt;
    std::optional<std::string> summary;
    bool is_meta = false;
    bool is_sidechain = false;
    std::optional<std::string> git_branch;
    std::optional<std::string> cwd;
    std::optional<Message> message;
    static constexpr std::string_view kNamedKeys[] = {"type",    "aiTitle",        "lastPrompt", "summary",
                                                      "isMeta",  "isSidechain",    "gitBranch",  "cwd",
                                                      "message", "message.content"};
    static std::expected<Line, std::string> from_json(const nlohmann::json& j);
};

// The keys of a transcript line that a title lookup reads.
struct TitleLine {
    std::string type;
    std::optional<std::string> ai_title;
    std::optional<std::string> custom_title;
    static constexpr std::string_view kNamedKeys[] = {"type", "aiTitle", "customTitle"};
    static std::expected<TitleLine, std::string> from_json(const nlohmann::json& j);
};

// What one transcript tells, gathered line by line.
struct Summary {
    std::optional<std::string> ai_title;
    std::optional<std::string> summary_text;
    std::optional<std::string> first_prompt;
    std::optional<std::string> last_prompt;
    std::optional<std::string> last_reply; // after the latest typed prompt
    std::optional<std::string> git_branch; // of the latest typed prompt that recorded one
    std::optional<std::string> cwd;        // of the first typed prompt that recorded one
    std::uint32_t prompts = 0;
};

// ~/.claude/projects, or nothing when HOME is unset.
std::optional<std::filesystem::path> projects_root();
// A folder's transcript-folder name: every character but an ASCII letter or digit becomes "-".
std::string encode_folder(std::string_view path);
// A transcript's name without ".jsonl": 36 characters, each a hexadecimal digit or "-".
bool is_conversation_id(std::string_view id);
// The transcript of conversation `id` of folder `cwd`; nothing without a projects root or for an
// id that is not a transcript name.
std::optional<std::filesystem::path> transcript_path(std::string_view cwd, std::string_view id);
// The custom title, else the latest AI title, shortened; nothing when there is neither.
std::optional<std::string> transcript_title(const std::filesystem::path& transcript);

// The conversations of one folder, newest first, at most 50. Folders whose names encode alike
// share one transcript folder: a conversation that recorded another folder of that encoding is
// left out (one moved here from a folder of another encoding, or that recorded none, stays).
std::vector<agent_sessions::AgentSession> list_for_cwd(std::string_view cwd);
// The conversations of every transcript folder whose name begins with the prefix's encoded name,
// in listing order, neither sorted nor capped; transcripts that recorded no folder are left out.
std::vector<agent_sessions::AgentSession> list_under_for(std::string_view prefix);
// The 50 records that agent_sessions::merged keeps of list_for_cwd(root) followed by
// list_under_for(prefix), newest first: the transcripts of all those folders are taken newest first
// and reading stops once 50 have given a record. As in list_for_cwd, a conversation that recorded
// a folder encoded like the one it is filed under but neither the root nor one under the prefix is
// another folder's and left out.
std::vector<agent_sessions::AgentSession> list_for_project(std::string_view root, std::string_view prefix);
// One record per transcript of the folder that yields one, in listing order.
std::vector<agent_sessions::AgentSession> read_dir_sessions(const std::filesystem::path& dir,
                                                            const std::optional<std::string>& fallback_cwd);
std::optional<agent_sessions::AgentSession> read_session(const std::filesystem::path& transcript,
                                                         const std::optional<std::string>& fallback_cwd);
// The text of a message's content (a text, or its text blocks joined by line feeds), trimmed;
// nothing when empty.
std::optional<std::string> text_blocks(const nlohmann::json& content);

// Copies the transcript of `id` from folder `from` into the transcripts of folder `to`, so that
// Claude Code resumes it there; an existing transcript is never replaced. The error is the file
// system's text.
std::expected<void, std::string> relocate_for(std::string_view id, std::string_view from,
                                              std::string_view to);

} // namespace claude_sessions
