/*
 * Gathers the past conversations of both agents, finds the title of a single one, and guards how
 * the agents' files are opened. A listing runs as a task through blocking::run: claude_sessions
 * and codex_sessions each deliver their part, merged sorts and cuts the two together, and a
 * project listing then marks the archived ones. Reading goes from read_lines through
 * read_raw_lines to open_regular, which decides whether the path may be opened before a byte is
 * read. The functions share no state, so what one call learns is not there for the next.
 */
#include "agent_sessions.hpp"

#include "blocking.hpp"
#include "claude_sessions.hpp"
#include "codex_sessions.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace agent_sessions {

namespace {

// Compares whole path components, not characters: /a/bc does not lie in /a/b, though its text
// starts with it. The root itself counts as inside. Links and ".." are not resolved here, so both
// paths must already be canonical.
bool lies_in(const fs::path& file, const fs::path& root) {
    auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return r == root.end();
}

// `file` goes down from `root` one named component at a time, never "." or "..": it reaches only
// what the folder holds, and through a link only where the user pointed it (a transcript folder
// moved to another disk and linked back, say).
bool names_beneath(const fs::path& file, const fs::path& root) {
    auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    // The second test refuses the root itself, which leaves no component to name a file.
    if (r != root.end() || f == file.end())
        return false;
    return std::none_of(f, file.end(), [](const fs::path& part) { return part == "." || part == ".."; });
}

std::optional<std::string> codex_title(const std::string& id, const std::optional<std::string>& transcript) {
    auto dir = codex_sessions::codex_dir();
    if (!dir)
        return std::nullopt;
    auto index = codex_sessions::read_index(*dir / "session_index.jsonl");
    // A title in the index wins, even when the caller also names a transcript.
    if (auto it = index.find(id); it != index.end())
        return it->second;
    // A given transcript ends the search: if it yields no title, the sessions folder is not
    // scanned.
    if (transcript)
        return codex_sessions::rollout_title(*transcript);
    // The id goes into a file name test below; anything but a plain id finds nothing.
    if (!codex_sessions::is_conversation_id(id))
        return std::nullopt;
    // The leading dash makes the id match only from a separator on, not as the tail of some longer
    // word in the file name.
    auto suffix = "-" + id + ".jsonl";
    for (const auto& r : codex_sessions::newest_rollouts(*dir / "sessions")) {
        auto name = r.path.filename().string();
        if (!name.ends_with(suffix))
            continue;
        // A matching rollout without a title does not end the search; the loop goes on to the next
        // one.
        if (auto title = codex_sessions::rollout_title(r.path))
            return title;
    }
    return std::nullopt;
}

} // namespace

void to_json(nlohmann::ordered_json& j, const ProjectSession& s) {
    // Written into the same object, so the page gets "archived" beside the session's own keys
    // rather than a nested session.
    to_json(j, s.session);
    j["archived"] = s.archived;
}

std::optional<fs::path> home() {
    auto h = paths::home_dir();
    if (!h)
        return std::nullopt;
    return *h;
}

std::optional<std::int64_t> modified_ms(const fs::path& file) {
    auto st = files::info(file);
    if (!st || st->modified_sec < 0)
        return std::nullopt;
    // Whole milliseconds, the rest cut off: 5 s and 1,999,999 ns give 5001.
    return st->modified_sec * 1000 + st->modified_nsec / 1'000'000;
}

std::expected<fd::Fd, std::string> open_regular(const fs::path& file, const fs::path& root) {
    fd::Fd in;
    if (names_beneath(file, root)) {
        in = files::open_for_reading(file);
    } else {
        std::error_code ec;
        auto real = fs::canonical(file, ec);
        if (ec)
            return std::unexpected(ec.message());
        // The root is resolved too, because a root reached through a link would otherwise never be
        // a prefix of the file's real path.
        auto real_root = fs::canonical(root, ec);
        if (ec || !lies_in(real, real_root))
            return std::unexpected(std::string("the file lies outside the agent's folder"));
        in = fd::open_read_nofollow(real);
    }
    // The text comes from errno, so nothing that could change it may be put between the opens
    // above and this line.
    if (!in)
        return std::unexpected(std::string(std::strerror(errno)));
    // Asks the open descriptor, not the path, so the answer holds for the very file that will be
    // read even if the name is replaced meanwhile.
    if (auto st = files::info(in.get()); !st || st->kind != files::Kind::regular)
        return std::unexpected(std::string("not a regular file"));
    return in;
}

void read_raw_lines(const fs::path& file, const fs::path& root, const text::LineSplitter::Sink& line,
                    std::size_t head, const text::LineSplitter::HeadTest& wanted) {
    auto in = open_regular(file, root);
    if (!in)
        return;
    text::LineSplitter lines(text::kLineCap, line, head, wanted);
    if (files::read_blocks(in->get(), [&](std::string_view block) { return lines.feed(block); }))
        lines.finish();
}

void read_lines(const fs::path& file, const fs::path& root, const std::function<bool(std::string&&)>& line) {
    read_raw_lines(file, root, [&](std::string_view raw) { return line(text::lossy_line(raw)); });
}

FolderTest in_folder(std::string folder) {
    // The test owns its copy of the folder, so it may outlive the caller's string.
    return [folder = std::move(folder)](std::string_view cwd) { return cwd == folder; };
}

FolderTest in_project(std::string root, std::string worktree_prefix) {
    return [root = std::move(root), prefix = std::move(worktree_prefix)](std::string_view cwd) {
        // The prefix is compared as plain text and needs its closing slash: with "/p/.worktrees/",
        // "/p/.worktrees-old/x" stays out. A plain subfolder such as "/p/src" stays out as well.
        return cwd == root || cwd.starts_with(prefix);
    };
}

std::vector<AgentSession> merged(std::vector<AgentSession> first, std::vector<AgentSession> second) {
    first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    std::stable_sort(first.begin(), first.end(), [](const AgentSession& a, const AgentSession& b) {
        return a.modified_ms > b.modified_ms;
    });
    // Cut only after sorting, so the newest of both agents remain: 40 and 30 entries make 70, of
    // which the 20 oldest go.
    if (first.size() > kListLimit)
        first.resize(kListLimit);
    return first;
}

bool is_archived(std::string_view cwd, std::string_view worktree_prefix) {
    // Tested first, so that a vanished folder outside the worktrees is not called archived.
    if (!cwd.starts_with(worktree_prefix))
        return false;
    return !files::info(std::string(cwd));
}

std::optional<std::string> conversation_title(const std::optional<std::string>& agent, const std::string& cwd,
                                              const std::optional<std::string>& conversation_id,
                                              const std::optional<std::string>& transcript_path) {
    if (agent == "codex") {
        // Codex needs the id even when a transcript is given; for Claude Code, below, the
        // transcript alone is enough and the id only serves to find one.
        if (!conversation_id)
            return std::nullopt;
        return codex_title(*conversation_id, transcript_path);
    }
    if (transcript_path)
        return claude_sessions::transcript_title(*transcript_path);
    if (!conversation_id)
        return std::nullopt;
    auto path = claude_sessions::transcript_path(cwd, *conversation_id);
    if (!path)
        return std::nullopt;
    return claude_sessions::transcript_title(*path);
}

std::size_t scans_at_once() {
    // The reading threads of one scan of a transcript folder.
    constexpr unsigned kThreadsPerScan = 4;
    // 16 hardware threads give 4 scans and 4 give 2. hardware_concurrency may answer 0 when the
    // number is unknown, which also ends at 2.
    return std::max(2u, std::thread::hardware_concurrency() / kThreadsPerScan);
}

error::Result<std::vector<AgentSession>> list(const std::string& cwd) {
    return blocking::run([cwd]() -> error::Result<std::vector<AgentSession>> {
        return merged(claude_sessions::list_for_cwd(cwd), codex_sessions::list_for_cwd(cwd));
    });
}

error::Result<std::vector<ProjectSession>> agent_sessions_project(const std::string& root_text) {
    return blocking::run([root_text]() -> error::Result<std::vector<ProjectSession>> {
        std::string_view root = root_text;
        // The root is compared as exact text with recorded folders, so "/p/" has to become "/p"
        // first; the prefix is then "/p/.worktrees/" without a doubled slash.
        while (root.ends_with('/'))
            root.remove_suffix(1);
        auto prefix = std::string(root) + "/.worktrees/";
        auto claude = claude_sessions::list_for_project(root, prefix);
        auto codex = codex_sessions::list_matching_for(in_project(std::string(root), prefix));
        std::vector<ProjectSession> out;
        for (auto& s : merged(std::move(claude), std::move(codex))) {
            // Worked out before the next line moves `s` away, since it reads s.cwd.
            bool archived = is_archived(s.cwd, prefix);
            out.push_back(ProjectSession{std::move(s), archived});
        }
        return out;
    });
}

void remove_interrupted_moves(const fs::path& projects_root) {
    std::error_code ec;
    fs::directory_iterator it(projects_root, ec), end;
    // A missing or unreadable root sets `ec` and the loop never starts; a failing step ends the
    // walk quietly.
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so that an entry whose type cannot be read is skipped without
        // ending the walk.
        std::error_code kind;
        if (it->is_directory(kind))
            files::remove_leftovers(it->path());
    }
}

error::Result<void> agent_session_relocate(const std::string& agent, const std::string& uuid,
                                           const std::string& from, const std::string& to) {
    if (agent == "codex")
        return {};
    return blocking::run([=]() -> error::Result<void> {
        auto moved = claude_sessions::relocate_for(uuid, from, to);
        if (!moved)
            return std::unexpected(
                error::AppError::invalid("Cannot move the conversation: " + moved.error()));
        return {};
    });
}

} // namespace agent_sessions
