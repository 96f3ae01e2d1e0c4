/*
 * Builds the lines of Claude Code and Codex conversation files and writes them to disk. The small
 * builders return JSON blocks, which the line builders wrap in an envelope with fixed ids and
 * times and dump to one line of text; write_lines() then puts such lines into a file, and
 * set_mtime() can date it afterwards. Ordered JSON keeps the keys in the order given here, so the
 * text of a line is the same on each run.
 */
#pragma once
// Conversation files as the coding agents write them (compact JSON lines), in a temporary home.

#include "support/support.hpp"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace testing_support {

using OJ = nlohmann::ordered_json;

// Missing parent folders are created and an existing file is replaced. Without `final_newline`
// only the last line goes unterminated: two lines come out as `a\nb` instead of `a\nb\n`.
inline void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines,
                        bool final_newline = true) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out << lines[i];
        if (final_newline || i + 1 < lines.size())
            out << '\n';
    }
}

// Sets the modification time, in seconds since the epoch.
inline void set_mtime(const std::filesystem::path& file, std::int64_t seconds) {
    // utimensat() takes the access time first and the modification time second; both get the same
    // whole second.
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Claude Code transcript lines.
namespace claude {

inline OJ text_block(const std::string& t) {
    return OJ{{"type", "text"}, {"text", t}};
}
inline OJ tool_use() {
    return OJ{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}};
}
inline OJ tool_result() {
    // The id equals the one in tool_use(), which is what ties a result to its call.
    return OJ{{"tool_use_id", "toolu_1"}, {"type", "tool_result"}, {"content", "a.txt"}};
}
// `content` may be a plain string or an array of blocks such as text_block(); it is placed in the
// message as it comes.
inline std::string user(const OJ& content, const std::string& cwd = "/work/app",
                        const std::string& branch = "main") {
    OJ j{{"parentUuid", nullptr},  {"isSidechain", false},
         {"userType", "external"}, {"cwd", cwd},
         {"sessionId", "s"},       {"gitBranch", branch},
         {"type", "user"},         {"message", {{"role", "user"}, {"content", content}}}};
    return j.dump();
}
inline std::string assistant(const OJ& content) {
    OJ j{{"parentUuid", "p"},
         {"isSidechain", false},
         {"type", "assistant"},
         {"message", {{"id", "msg_1"}, {"role", "assistant"}, {"content", content}}}};
    return j.dump();
}
inline std::string ai_title(const std::string& t) {
    return OJ{{"type", "ai-title"}, {"aiTitle", t}, {"sessionId", "s"}}.dump();
}
inline std::string custom_title(const std::string& t) {
    return OJ{{"type", "custom-title"}, {"customTitle", t}, {"sessionId", "s"}}.dump();
}
inline std::string summary(const std::string& t) {
    return OJ{{"type", "summary"}, {"summary", t}, {"leafUuid", "l"}}.dump();
}

} // namespace claude

// Codex rollout lines.
namespace codex {

inline std::string meta(const std::string& id, const std::string& cwd, const std::string& branch = "main") {
    return OJ{{"timestamp", "2026-01-01T00:00:00Z"},
              {"type", "session_meta"},
              {"payload", {{"session_id", id}, {"cwd", cwd}, {"git", {{"branch", branch}}}}}}
        .dump();
}
inline OJ input(const std::string& t) {
    return OJ{{"type", "input_text"}, {"text", t}};
}
inline OJ output(const std::string& t) {
    return OJ{{"type", "output_text"}, {"text", t}};
}
inline std::string message(const std::string& role, const OJ& content, const OJ& kinds = nullptr) {
    OJ payload{{"type", "message"}, {"role", role}, {"content", content}};
    // The metadata member is left out altogether when no kinds are given, rather than written as
    // null.
    if (!kinds.is_null())
        payload["internal_chat_message_metadata_passthrough"] = OJ{{"content_item_kinds", kinds}};
    return OJ{{"timestamp", "2026-01-01T00:00:01Z"}, {"type", "response_item"}, {"payload", payload}}.dump();
}
inline std::string user(const std::string& t) {
    // OJ::array() is spelled out so that the single block is certain to sit in a list; bare braces
    // leave it to the library to choose between an array and another shape.
    return message("user", OJ::array({input(t)}));
}
inline std::string reply(const std::string& t) {
    return message("assistant", OJ::array({output(t)}));
}
inline std::string index_line(const std::string& id, const std::string& name) {
    return OJ{{"id", id}, {"thread_name", name}, {"updated_at", "2026-01-01T00:00:00Z"}}.dump();
}

} // namespace codex

} // namespace testing_support
