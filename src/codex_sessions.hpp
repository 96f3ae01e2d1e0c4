#pragma once
// Codex rollouts (~/.codex/sessions/**/rollout-*.jsonl) and its index (~/.codex/session_index.jsonl),
// read into conversation records and titles. Read only; Codex may be writing them meanwhile.
//
// Plain blocking routines without state; none of them fails: what cannot be read is left out.

#include "agent_sessions.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codex_sessions {

// Rollouts examined per listing, newest first.
inline constexpr std::size_t kRolloutLimit = 500;

struct Git {
    std::optional<std::string> branch;
    static std::expected<Git, std::string> from_json(const nlohmann::json& j);
};

// The first line's description of the conversation.
struct Meta {
    std::optional<std::string> session_id;
    std::optional<std::string> cwd;
    std::optional<Git> git;
    static std::expected<Meta, std::string> from_json(const nlohmann::json& j);
};

struct MetaLine {
    Meta payload;
    static constexpr std::string_view kNamedKeys[] = {"payload", "payload.session_id", "payload.cwd",
                                                      "payload.git", "payload.git.branch"};
    static std::expected<MetaLine, std::string> from_json(const nlohmann::json& j);
};

struct Block {
    std::string type;
    std::optional<std::string> text;
    static std::expected<Block, std::string> from_json(const nlohmann::json& j);
};

struct Metadata {
    std::vector<std::string> content_item_kinds; // one kind per content block, by position
    static std::expected<Metadata, std::string> from_json(const nlohmann::json& j);
};

// One item of the conversation; only messages are used.
struct Item {
    std::optional<std::string> type;
    std::optional<std::string> role;
    std::vector<Block> content;
    Metadata metadata; // internal_chat_message_metadata_passthrough
    static std::expected<Item, std::string> from_json(const nlohmann::json& j);
};

struct ItemLine {
    Item payload;
    static constexpr std::string_view kNamedKeys[] = {
        "payload",
        "payload.type",
        "payload.role",
        "payload.content",
        "payload.content.type",
        "payload.content.text",
        "payload.internal_chat_message_metadata_passthrough",
        "payload.internal_chat_message_metadata_passthrough.content_item_kinds"};
    static std::expected<ItemLine, std::string> from_json(const nlohmann::json& j);
};

struct IndexLine {
    std::string id;
    std::optional<std::string> thread_name;
    static constexpr std::string_view kNamedKeys[] = {"id", "thread_name"};
    static std::expected<IndexLine, std::string> from_json(const nlohmann::json& j);
};

struct Rollout {
    std::int64_t modified_ms = 0;
    std::filesystem::path path;
};

using FolderTest = agent_sessions::FolderTest;

// ~/.codex, or nothing when HOME is unset.
std::optional<std::filesystem::path> codex_dir();
// An id that may stand in a file name: ASCII letters, digits and "-", at most 128 of them.
bool is_conversation_id(std::string_view id);
// Appends every rollout under `dir` (depth first, folders not followed through links).
void collect_rollouts(const std::filesystem::path& dir, std::vector<Rollout>& out);
// Every rollout under `dir`, newest first (stable: listing order among equals).
std::vector<Rollout> newest_rollouts(const std::filesystem::path& dir);
// Conversation id → thread name (shortened); the last line of an id wins. Empty when unreadable.
std::map<std::string, std::string> read_index(const std::filesystem::path& index);
// The text the user typed in a message, or nothing.
std::optional<std::string> typed_prompt(const Item& item);
// The first typed prompt of a rollout under ~/.codex/sessions, shortened, or nothing.
std::optional<std::string> rollout_title(const std::filesystem::path& rollout);
// The conversations whose recorded folder passes `test`, newest first, at most 50, of the 500
// newest rollouts under `sessions`.
std::vector<agent_sessions::AgentSession> list_matching(const std::filesystem::path& sessions,
                                                        const std::filesystem::path& index,
                                                        const FolderTest& test);
// list_matching over ~/.codex for the folder exactly.
std::vector<agent_sessions::AgentSession> list_for_cwd(std::string_view cwd);
// list_matching over ~/.codex.
std::vector<agent_sessions::AgentSession> list_matching_for(const FolderTest& test);

} // namespace codex_sessions
