#pragma once
// The agents' past conversations: the catalogue over Claude Code transcripts and Codex rollouts,
// the record both readers fill, and the file access they share.
//
// Nothing is kept between calls: every call reads the agents' files as they are. The commands do
// their file work on the blocking pool, one task per call, and take no lock; the command table
// answers a list asked again while it runs from that run, and runs only scans_at_once() at once.

#include "error.hpp"
#include "platform/fd.hpp"
#include "strict.hpp"
#include "text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent_sessions {

// Longest list handed to the page.
inline constexpr std::size_t kListLimit = 50;

// One conversation of one coding agent.
struct AgentSession {
    std::string agent; // "claude" or "codex"
    std::string uuid;  // the agent's id, with which it resumes the conversation
    std::string title;
    std::optional<std::string> last_prompt;
    std::optional<std::string> last_reply;
    std::uint32_t prompts = 0;
    std::optional<std::string> git_branch;
    std::string cwd;
    std::int64_t modified_ms = 0; // the file's modification time

    bool operator==(const AgentSession&) const = default;
};
RECORD_JSON(AgentSession, agent, uuid, title, last_prompt, last_reply, prompts, git_branch, cwd, modified_ms)

// A conversation in a project listing: `archived` when it ran in a worktree that is gone.
struct ProjectSession {
    AgentSession session;
    bool archived = false;
};
void to_json(nlohmann::ordered_json& j, const ProjectSession& s);

// The user's home folder, or nothing when HOME is unset.
std::optional<std::filesystem::path> home();
// The file's modification time in milliseconds since the epoch (symbolic links followed); nothing
// when it cannot be read or lies before the epoch.
std::optional<std::int64_t> modified_ms(const std::filesystem::path& file);
// Opens `file` for reading when it is a regular file inside `root`: named beneath it without a
// "." or ".." (as every file found by listing the agent's folders is; the links there are followed
// wherever they lead), or with its real path (links resolved) inside it. So a path from outside
// (a hook's line) reaches only what the folder holds and where the user's links there lead. The
// error is a text for the user.
std::expected<fd::Fd, std::string> open_regular(const std::filesystem::path& file,
                                                const std::filesystem::path& root);

// Calls `line` for each line of a file that open_regular opens, as read_raw_lines splits them,
// made text by text::lossy_line.
void read_lines(const std::filesystem::path& file, const std::filesystem::path& root,
                const std::function<bool(std::string&&)>& line);
// Calls `line` for each raw line of a file that open_regular opens (the bytes as they are, without
// the line feed: text::lossy_line makes them text), split as text::LineSplitter splits them with the
// common cap and the head test given; a view valid during the call only. A file it refuses has no
// lines; a read error ends them, the line it cut left out.
void read_raw_lines(const std::filesystem::path& file, const std::filesystem::path& root,
                    const text::LineSplitter::Sink& line, std::size_t head = 0,
                    const text::LineSplitter::HeadTest& wanted = {});
// One line of an agent's file read as T, or nothing. A key given twice makes the line unreadable
// only where T names it (T::kNamedKeys, as strict::ParseOptions::refuse_duplicates_at); any other
// key is not T's to judge.
template <class T> std::optional<T> parse_line(std::string_view line) {
    auto j = strict::parse_as<nlohmann::json>(line, {.refuse_duplicates_at = T::kNamedKeys});
    if (!j)
        return std::nullopt;
    auto r = T::from_json(*j);
    if (!r)
        return std::nullopt;
    return std::move(*r);
}

// Which conversations a list takes, by the working folder each recorded (as text, exactly).
using FolderTest = std::function<bool(std::string_view cwd)>;
// Recorded in `folder` itself.
FolderTest in_folder(std::string folder);
// Recorded in the project's root or in a folder under its worktree prefix.
FolderTest in_project(std::string root, std::string worktree_prefix);

// Both lists in one, newest first (stable, so the first list wins ties), at most 50.
std::vector<AgentSession> merged(std::vector<AgentSession> first, std::vector<AgentSession> second);
// The folder lies under the worktree prefix (as text) and no longer exists.
bool is_archived(std::string_view cwd, std::string_view worktree_prefix);

// The title of one conversation, or nothing when none can be found; never fails. `agent` "codex"
// reads Codex's files, any other agent (or none) Claude Code's.
std::optional<std::string> conversation_title(const std::optional<std::string>& agent, const std::string& cwd,
                                              const std::optional<std::string>& conversation_id,
                                              const std::optional<std::string>& transcript_path);

// How many lists of conversations may scan at once: a scan reads with a few threads of its own, and
// past the machine's cores more side by side cost more than one after another. Two at least, so
// that a small folder's list never waits behind one long scan alone.
std::size_t scans_at_once();
// Both agents' conversations of one folder.
error::Result<std::vector<AgentSession>> list(const std::string& cwd);
// The conversations of a project's root and of its worktrees, with the archived flag.
error::Result<std::vector<ProjectSession>> agent_sessions_project(const std::string& root);
// Removes from the transcript folders of Claude Code's projects root the temporary files that
// moves killed mid-copy left there (files::remove_leftovers: only files of our own naming that no
// move in flight, of this process or another, holds); nothing else there is touched.
void remove_interrupted_moves(const std::filesystem::path& projects_root);
// Makes a Claude Code conversation resumable in folder `to`; Codex needs nothing.
error::Result<void> agent_session_relocate(const std::string& agent, const std::string& uuid,
                                           const std::string& from, const std::string& to);

} // namespace agent_sessions
