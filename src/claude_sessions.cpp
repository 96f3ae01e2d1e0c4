#include "claude_sessions.hpp"

#include "paths.hpp"
#include "platform/files.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace claude_sessions {

using agent_sessions::AgentSession;
using agent_sessions::parse_line;

namespace {

// Threads that read one folder's transcripts.
constexpr std::size_t kReaders = 4;

// A boolean that may be absent (false) but not null.
strict::Read<bool> flag(const nlohmann::json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end())
        return false;
    return strict::read<bool>(*it);
}

// Kinds of line that can matter, told from the raw text so that the rest is never parsed. The
// markers are Claude Code's own compact writing; a space after a colon defeats them on purpose.
bool may_matter(std::string_view line) {
    if (line.starts_with(R"({"type":"ai-title")") || line.starts_with(R"({"type":"last-prompt")") ||
        line.starts_with(R"({"type":"summary")"))
        return true;
    if (line.find(R"("type":"user")") != std::string_view::npos)
        return true;
    return line.find(R"("type":"assistant")") != std::string_view::npos &&
           line.find(R"("type":"text")") != std::string_view::npos;
}

// A value of a summary, ai-title or last-prompt line: the latest line decides, blank clears.
std::optional<std::string> unless_blank(const std::optional<std::string>& v) {
    if (!v || text::trim_space(*v).empty())
        return std::nullopt;
    return v;
}

void take_line(Summary& s, const Line& line) {
    if (line.type == "user") {
        if (line.is_meta || line.is_sidechain || !line.message)
            return;
        auto prompt = text_blocks(line.message->content);
        if (!prompt || prompt->starts_with('<'))
            return;
        if (s.prompts < UINT32_MAX)
            ++s.prompts;
        if (!s.first_prompt)
            s.first_prompt = *prompt;
        s.last_prompt = std::move(*prompt);
        s.last_reply.reset();
        if (line.git_branch)
            s.git_branch = line.git_branch;
        if (!s.cwd)
            s.cwd = line.cwd;
    } else if (line.type == "assistant") {
        if (line.is_sidechain || !line.message)
            return;
        if (auto reply = text_blocks(line.message->content))
            s.last_reply = std::move(*reply);
    } else if (line.type == "summary") {
        s.summary_text = unless_blank(line.summary);
    } else if (line.type == "ai-title") {
        s.ai_title = unless_blank(line.ai_title);
    } else if (line.type == "last-prompt") {
        s.last_prompt = unless_blank(line.last_prompt);
    }
}

// Feeds one transcript line into `s`.
auto summary_of(Summary& s) {
    return [&s](std::string&& raw) {
        if (!may_matter(raw))
            return true;
        if (auto line = parse_line<Line>(raw))
            take_line(s, *line);
        return true;
    };
}

} // namespace

std::expected<Message, std::string> Message::from_json(const nlohmann::json& j) {
    if (!j.is_object())
        return std::unexpected(strict::invalid_type(j, "struct Message"));
    auto content = TRY(strict::field<nlohmann::json>(j, "content"));
    return Message{std::move(content)};
}

std::expected<Line, std::string> Line::from_json(const nlohmann::json& j) {
    Line l;
    std::string failure;
    auto take = [&](auto& out, auto r) {
        if (!failure.empty())
            return;
        if (!r)
            failure = r.error();
        else
            out = std::move(*r);
    };
    take(l.type, strict::field<std::string>(j, "type"));
    take(l.ai_title, strict::field<std::optional<std::string>>(j, "aiTitle"));
    take(l.last_prompt, strict::field<std::optional<std::string>>(j, "lastPrompt"));
    take(l.summary, strict::field<std::optional<std::string>>(j, "summary"));
    take(l.is_meta, flag(j, "isMeta"));
    take(l.is_sidechain, flag(j, "isSidechain"));
    take(l.git_branch, strict::field<std::optional<std::string>>(j, "gitBranch"));
    take(l.cwd, strict::field<std::optional<std::string>>(j, "cwd"));
    take(l.message, strict::field<std::optional<Message>>(j, "message"));
    if (!failure.empty())
        return std::unexpected(failure);
    return l;
}

std::expected<TitleLine, std::string> TitleLine::from_json(const nlohmann::json& j) {
    auto type = TRY(strict::field<std::string>(j, "type"));
    auto ai = TRY(strict::field<std::optional<std::string>>(j, "aiTitle"));
    auto custom = TRY(strict::field<std::optional<std::string>>(j, "customTitle"));
    return TitleLine{std::move(type), std::move(ai), std::move(custom)};
}

std::optional<fs::path> projects_root() {
    auto home = agent_sessions::home();
    if (!home)
        return std::nullopt;
    return *home / ".claude" / "projects";
}

std::string encode_folder(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto c = static_cast<unsigned char>(path[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80) // one hyphen per character, not per byte
            out += '-';
    }
    return out;
}

bool is_conversation_id(std::string_view id) {
    return id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
               return c == '-' || std::isxdigit(static_cast<unsigned char>(c));
           });
}

std::optional<fs::path> transcript_path(std::string_view cwd, std::string_view id) {
    auto root = projects_root();
    if (!root || !is_conversation_id(id))
        return std::nullopt;
    return *root / encode_folder(cwd) / (std::string(id) + ".jsonl");
}

std::optional<std::string> transcript_title(const fs::path& transcript) {
    auto root = projects_root();
    if (!root)
        return std::nullopt;
    std::optional<std::string> ai, custom;
    agent_sessions::read_lines(transcript, *root, [&](std::string&& raw) {
        if (!raw.starts_with(R"({"type":"ai-title")") && !raw.starts_with(R"({"type":"custom-title")"))
            return true;
        auto line = parse_line<TitleLine>(raw);
        if (!line)
            return true;
        auto keep = [](std::optional<std::string>& slot, const std::optional<std::string>& value) {
            if (!value)
                return;
            if (auto c = text::compact(*value); !c.empty())
                slot = std::move(c);
        };
        if (line->type == "ai-title")
            keep(ai, line->ai_title);
        else if (line->type == "custom-title")
            keep(custom, line->custom_title);
        return true;
    });
    return custom ? custom : ai;
}

std::optional<std::string> text_blocks(const nlohmann::json& content) {
    std::string joined;
    if (content.is_string()) {
        joined = content.get<std::string>();
    } else if (content.is_array()) {
        bool first = true;
        for (const auto& block : content) {
            if (!block.is_object())
                continue;
            auto type = block.find("type");
            auto words = block.find("text");
            if (type == block.end() || *type != "text" || words == block.end() || !words->is_string())
                continue;
            if (!first)
                joined += '\n';
            joined += words->get_ref<const std::string&>();
            first = false;
        }
    } else {
        return std::nullopt;
    }
    auto trimmed = text::trim_space(joined);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

std::optional<AgentSession> read_session(const fs::path& transcript,
                                         const std::optional<std::string>& fallback_cwd) {
    auto root = projects_root();
    auto name = transcript.filename().string();
    if (!root || !name.ends_with(".jsonl") ||
        !is_conversation_id(std::string_view(name).substr(0, name.size() - 6)))
        return std::nullopt;
    auto modified = agent_sessions::modified_ms(transcript);
    if (!modified)
        return std::nullopt;
    Summary s;
    agent_sessions::read_lines(transcript, *root, summary_of(s));
    if (s.prompts == 0)
        return std::nullopt;
    auto cwd = s.cwd ? s.cwd : fallback_cwd;
    if (!cwd)
        return std::nullopt;
    const auto& title = s.ai_title ? *s.ai_title : s.summary_text ? *s.summary_text : *s.first_prompt;
    AgentSession record;
    record.agent = "claude";
    record.uuid = name.substr(0, 36);
    record.title = text::compact(title);
    if (s.last_prompt)
        record.last_prompt = text::compact(*s.last_prompt);
    if (s.last_reply)
        record.last_reply = text::compact(text::plain(*s.last_reply));
    record.prompts = s.prompts;
    record.git_branch = s.git_branch;
    record.cwd = *cwd;
    record.modified_ms = *modified;
    return record;
}

std::vector<AgentSession> read_dir_sessions(const fs::path& dir,
                                            const std::optional<std::string>& fallback_cwd) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        files.push_back(it->path());
    // Transcripts are read in full, so a long history is read by a few threads at once; the
    // records keep the folder's listing order.
    std::vector<std::optional<AgentSession>> records(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (auto i = next++; i < files.size(); i = next++)
            records[i] = read_session(files[i], fallback_cwd);
    };
    {
        std::vector<std::jthread> helpers;
        auto threads = std::min<std::size_t>(
            {kReaders, files.size(), std::max(1u, std::thread::hardware_concurrency())});
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
        work();
    }
    std::vector<AgentSession> out;
    for (auto& r : records)
        if (r)
            out.push_back(std::move(*r));
    return out;
}

std::vector<AgentSession> list_for_cwd(std::string_view cwd) {
    auto root = projects_root();
    if (!root)
        return {};
    return agent_sessions::merged(read_dir_sessions(*root / encode_folder(cwd), std::string(cwd)), {});
}

std::vector<AgentSession> list_under_for(std::string_view prefix) {
    auto root = projects_root();
    if (!root)
        return {};
    auto encoded = encode_folder(prefix);
    std::vector<AgentSession> out;
    std::error_code ec;
    fs::directory_iterator it(*root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!name.starts_with(encoded) || text::valid_prefix(name) != name.size())
            continue;
        for (auto& record : read_dir_sessions(it->path(), std::nullopt))
            out.push_back(std::move(record));
    }
    return out;
}

std::expected<void, std::string> relocate_for(std::string_view id, std::string_view from,
                                              std::string_view to) {
    auto root = projects_root();
    if (!root)
        return {};
    if (!is_conversation_id(id))
        return std::unexpected(std::string("not a conversation id"));
    auto source = *transcript_path(from, id);
    auto target_dir = *root / encode_folder(to);
    auto target = target_dir / source.filename();
    if (source == target)
        return {};
    if (files::info(target, false))
        return {};
    std::error_code ec;
    fs::create_directories(target_dir, ec);
    if (ec)
        return std::unexpected(ec.message());
    auto in = TRY(agent_sessions::open_regular(source, *root));
    return files::copy_new(in.get(), target);
}

} // namespace claude_sessions
