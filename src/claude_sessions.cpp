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
#include <mutex>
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

bool contains(std::string_view text, std::string_view marker) {
    return ::memmem(text.data(), text.size(), marker.data(), marker.size()) != nullptr;
}

// Kinds of line that can matter, told from the raw text so that the rest is never parsed. The
// markers are Claude Code's own compact writing; a space after a colon defeats them on purpose.
bool may_matter(std::string_view line) {
    if (line.starts_with(R"({"type":"ai-title")") || line.starts_with(R"({"type":"last-prompt")") ||
        line.starts_with(R"({"type":"summary")"))
        return true;
    if (contains(line, R"("type":"user")"))
        return true;
    return contains(line, R"("type":"assistant")") && contains(line, R"("type":"text")");
}

// Steps over JSON text without building it. It trusts the text to be well formed; on text that is
// not it may judge anything, which is harmless where it is used: such a line does not parse.
class Skim {
  public:
    explicit Skim(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // The next byte after white space, or 0 at the end.
    char peek() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
        return p_ < end_ ? *p_ : 0;
    }
    bool eat(char c) {
        if (peek() != c)
            return false;
        ++p_;
        return true;
    }
    // A text at the cursor, as written between its quotes (escapes left in).
    std::optional<std::string_view> text() {
        if (!eat('"'))
            return std::nullopt;
        const char* start = p_;
        for (;;) {
            auto* quote = static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
            if (!quote) {
                p_ = end_;
                return std::nullopt;
            }
            std::size_t backslashes = 0;
            for (const char* b = quote; b > start && b[-1] == '\\'; --b)
                ++backslashes;
            p_ = quote + 1;
            if (backslashes % 2 == 0)
                return std::string_view(start, static_cast<std::size_t>(quote - start));
        }
    }
    // A member's name and its colon; nothing for one written with an escape, which may spell anything.
    std::optional<std::string_view> key() {
        auto k = text();
        if (!k || k->find('\\') != std::string_view::npos || !eat(':'))
            return std::nullopt;
        return k;
    }
    // Steps over one value; false when the text ends first.
    bool value() {
        char c = peek();
        if (c == '"')
            return text().has_value();
        if (c == '{' || c == '[') {
            ++p_;
            return close(1);
        }
        while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ' && *p_ != '\t' &&
               *p_ != '\n' && *p_ != '\r')
            ++p_;
        return p_ < end_;
    }
    // Steps out of `depth` open objects or arrays.
    bool close(int depth) {
        while (p_ < end_) {
            char c = *p_;
            if (c == '"') {
                if (!text())
                    return false;
                continue;
            }
            ++p_;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }

  private:
    const char* p_;
    const char* end_;
};

enum class Verdict { no_effect, parse };

// Steps through the object at the cursor, or over any other value (no effect: a wrong type);
// `member` reads a member's value and answers the verdict to end with, or nothing to go on.
template <class Member> Verdict object_verdict(Skim& k, const Member& member) {
    if (!k.eat('{'))
        return k.value() ? Verdict::no_effect : Verdict::parse;
    if (k.eat('}'))
        return Verdict::no_effect;
    for (;;) {
        auto key = k.key();
        if (!key)
            return Verdict::parse;
        if (auto v = member(*key))
            return *v;
        if (k.eat(','))
            continue;
        return k.eat('}') ? Verdict::no_effect : Verdict::parse;
    }
}

// One item of a message's content array: only a block of type "text" can carry words.
Verdict block_verdict(Skim& k) {
    return object_verdict(k, [&](std::string_view key) -> std::optional<Verdict> {
        if (key == "type" && k.peek() == '"') {
            auto type = k.text();
            if (!type || *type == "text" || type->find('\\') != std::string_view::npos)
                return Verdict::parse;
            return std::nullopt;
        }
        if (!k.value())
            return Verdict::parse;
        return std::nullopt;
    });
}

// A message's content: a text, or an array with a text block, may give words; nothing else can.
Verdict content_verdict(Skim& k) {
    char c = k.peek();
    if (c == '"')
        return Verdict::parse;
    if (c != '[')
        return k.value() ? Verdict::no_effect : Verdict::parse;
    k.eat('[');
    if (k.eat(']'))
        return Verdict::no_effect;
    for (;;) {
        if (block_verdict(k) == Verdict::parse)
            return Verdict::parse;
        if (k.eat(','))
            continue;
        return k.eat(']') ? Verdict::no_effect : Verdict::parse;
    }
}

// A line's message; the cursor ends after it unless the verdict is to parse. Anything but an object
// is no message, or a message of the wrong type; an object without content is unreadable, and one
// with content twice too.
Verdict message_verdict(Skim& k) {
    return object_verdict(k, [&](std::string_view key) -> std::optional<Verdict> {
        if (key == "content") {
            if (content_verdict(k) == Verdict::parse)
                return Verdict::parse;
            return k.close(1) ? Verdict::no_effect : Verdict::parse;
        }
        if (!k.value())
            return Verdict::parse;
        return std::nullopt;
    });
}

// A line that passed may_matter and yet cannot change a summary, told without building it: tool
// results and tool calls are user and assistant lines, most of a transcript's bytes, and carry no
// text block of their own. Every other line, and any line it cannot tell, is parsed. The line's
// type and message are named keys, so a second one makes the line unreadable: what the first of
// each shows decides.
bool cannot_matter(std::string_view line) {
    Skim k(line);
    std::optional<std::string_view> type;
    bool message = false;
    auto member = [&](std::string_view key) -> std::optional<Verdict> {
        if (key == "type") {
            if (type || k.peek() != '"')
                return Verdict::no_effect; // twice, or not a text: unreadable
            type = k.text();
            if (!type || type->find('\\') != std::string_view::npos)
                return Verdict::parse;
        } else if (key == "message") {
            if (message)
                return Verdict::no_effect; // twice: unreadable
            if (message_verdict(k) == Verdict::parse)
                return Verdict::parse;
            message = true;
        } else if (!k.value()) {
            return Verdict::parse;
        }
        if (!type)
            return std::nullopt;
        if (*type == "summary" || *type == "ai-title" || *type == "last-prompt")
            return Verdict::parse;
        if (*type != "user" && *type != "assistant")
            return Verdict::no_effect; // a kind the summary ignores
        return message ? std::optional(Verdict::no_effect) : std::nullopt;
    };
    // An object without a type or a message, and any other value, change nothing.
    return object_verdict(k, member) == Verdict::no_effect;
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

// The folder with its links, "." and ".." resolved and without a trailing "/"; nothing for a
// relative one or one that cannot be resolved.
std::optional<std::string> resolved(std::string_view folder) {
    if (!folder.starts_with('/'))
        return std::nullopt;
    std::error_code ec;
    auto real = fs::weakly_canonical(fs::path(folder), ec).string();
    if (ec)
        return std::nullopt;
    while (real.size() > 1 && real.ends_with('/'))
        real.pop_back();
    return real;
}

// Which of the conversations filed under a list's folders are the list's own. Claude Code files a
// conversation under its folder's encoded name, which folders such as `my_app` and `my-app`
// share: one that recorded a folder of the very name it is filed under, but not a folder of the
// list, is that other folder's. One filed under another name than its folder's was moved here and
// stays, as does one that recorded no folder. A link may name a folder otherwise than Claude Code
// recorded it, so a folder that differs as written is judged again with the links resolved.
class Owner {
  public:
    Owner(agent_sessions::FolderTest as_written, agent_sessions::FolderTest resolved)
        : as_written_(std::move(as_written)), resolved_(std::move(resolved)) {}

    bool keeps(const fs::path& transcript, const std::string& recorded) const {
        if (as_written_(recorded) || encode_folder(recorded) != transcript.parent_path().filename().string())
            return true;
        auto real = resolved_ ? resolved(recorded) : std::nullopt;
        return real && resolved_(*real);
    }

  private:
    agent_sessions::FolderTest as_written_, resolved_; // resolved_: empty when the folder has no real path
};

Owner folder_owner(std::string_view cwd) {
    auto real = resolved(cwd);
    return Owner(agent_sessions::in_folder(std::string(cwd)),
                 real ? agent_sessions::in_folder(*real) : agent_sessions::FolderTest{});
}

Owner project_owner(std::string_view root, std::string_view prefix) {
    auto real_root = resolved(root), real_prefix = resolved(prefix);
    agent_sessions::FolderTest real;
    if (real_root && real_prefix)
        real = agent_sessions::in_project(*real_root, *real_prefix + "/");
    return Owner(agent_sessions::in_project(std::string(root), std::string(prefix)), std::move(real));
}

bool is_transcript_name(std::string_view name) {
    return name.ends_with(".jsonl") && is_conversation_id(name.substr(0, name.size() - 6));
}

// A transcript found by listing a folder, with the time its record carries and the list it is for
// (none: every conversation counts).
struct Found {
    fs::path path;
    std::int64_t modified_ms = 0;
    std::optional<std::string> fallback_cwd;
    const Owner* owner = nullptr;
};

// Feeds one raw transcript line into `s`. Once the first prompt's folder shows that the transcript
// is another folder's, `foreign` is set and no more lines are read: it gives no record.
auto summary_of(Summary& s, const Found& file, bool& foreign) {
    return [&s, &file, &foreign](std::string_view raw) {
        if (!may_matter(raw) || cannot_matter(raw))
            return true;
        auto line = parse_line<Line>(text::lossy_line(raw));
        if (!line)
            return true;
        bool had_cwd = s.cwd.has_value();
        take_line(s, *line);
        if (!had_cwd && s.cwd && file.owner)
            foreign = !file.owner->keeps(file.path, *s.cwd);
        return !foreign;
    };
}

// Appends the transcripts of `dir`, in the order the folder lists them.
void find_transcripts(const fs::path& dir, const std::optional<std::string>& fallback_cwd,
                      std::vector<Found>& out, const Owner* owner = nullptr) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto path = it->path();
        if (!is_transcript_name(path.filename().string()))
            continue;
        if (auto ms = agent_sessions::modified_ms(path))
            out.push_back(Found{std::move(path), *ms, fallback_cwd, owner});
    }
}

// Newest first; equal times keep the order they were found in.
void sort_newest(std::vector<Found>& files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const Found& a, const Found& b) { return a.modified_ms > b.modified_ms; });
}

std::optional<AgentSession> read_found(const Found& file, const fs::path& root) {
    Summary s;
    bool foreign = false;
    agent_sessions::read_raw_lines(file.path, root, summary_of(s, file, foreign));
    if (s.prompts == 0 || foreign)
        return std::nullopt;
    auto cwd = s.cwd ? s.cwd : file.fallback_cwd;
    if (!cwd)
        return std::nullopt;
    const auto& title = s.ai_title ? *s.ai_title : s.summary_text ? *s.summary_text : *s.first_prompt;
    AgentSession record;
    record.agent = "claude";
    record.uuid = file.path.filename().string().substr(0, 36);
    record.title = text::compact(title);
    if (s.last_prompt)
        record.last_prompt = text::compact(*s.last_prompt);
    if (s.last_reply)
        record.last_reply = text::compact(text::plain(*s.last_reply));
    record.prompts = s.prompts;
    record.git_branch = s.git_branch;
    record.cwd = *cwd;
    record.modified_ms = file.modified_ms;
    return record;
}

// The records of the first `limit` transcripts that give one, in the order of `files`. A few
// threads read at once, in that order, and no transcript is opened once the first ones have given
// enough: the records up to there are all that can be kept.
std::vector<AgentSession> read_in_order(const std::vector<Found>& files, std::size_t limit) {
    auto root = projects_root();
    if (!root)
        return {};
    std::vector<std::optional<AgentSession>> records(files.size());
    std::vector<char> read(files.size(), 0);
    std::mutex m;                    // guards records, read, done and given
    std::size_t done = 0, given = 0; // files read in a row from the first, and the records among them
    std::atomic<std::size_t> next{0};
    std::atomic<bool> enough{limit == 0};
    auto work = [&] {
        while (!enough) {
            auto i = next++;
            if (i >= files.size())
                return;
            auto record = read_found(files[i], *root);
            std::lock_guard lock(m);
            records[i] = std::move(record);
            read[i] = 1;
            for (; done < files.size() && read[done]; ++done)
                given += records[done].has_value();
            if (given >= limit)
                enough = true;
        }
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
    for (std::size_t i = 0; i < done && out.size() < limit; ++i)
        if (records[i])
            out.push_back(std::move(*records[i]));
    return out;
}

// The folders of the projects root whose names begin with the prefix's encoded name, in listing order.
std::vector<fs::path> folders_under(const fs::path& root, std::string_view prefix) {
    auto encoded = encode_folder(prefix);
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.starts_with(encoded) && text::valid_prefix(name) == name.size())
            out.push_back(it->path());
    }
    return out;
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
    constexpr std::string_view kAi = R"({"type":"ai-title")", kCustom = R"({"type":"custom-title")";
    std::optional<std::string> ai, custom;
    auto title_line = [&](std::string_view head) {
        return head.starts_with(kAi) || head.starts_with(kCustom);
    };
    agent_sessions::read_raw_lines(
        transcript, *root,
        [&](std::string_view raw) {
            auto line = parse_line<TitleLine>(text::lossy_line(raw));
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
        },
        kCustom.size(), title_line);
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
    if (!root || !is_transcript_name(transcript.filename().string()))
        return std::nullopt;
    auto modified = agent_sessions::modified_ms(transcript);
    if (!modified)
        return std::nullopt;
    return read_found(Found{transcript, *modified, fallback_cwd}, *root);
}

std::vector<AgentSession> read_dir_sessions(const fs::path& dir,
                                            const std::optional<std::string>& fallback_cwd) {
    std::vector<Found> files;
    find_transcripts(dir, fallback_cwd, files);
    return read_in_order(files, files.size());
}

std::vector<AgentSession> list_for_cwd(std::string_view cwd) {
    auto root = projects_root();
    if (!root)
        return {};
    auto owner = folder_owner(cwd);
    std::vector<Found> files;
    find_transcripts(*root / encode_folder(cwd), std::string(cwd), files, &owner);
    sort_newest(files);
    return read_in_order(files, agent_sessions::kListLimit);
}

std::vector<AgentSession> list_under_for(std::string_view prefix) {
    auto root = projects_root();
    if (!root)
        return {};
    std::vector<Found> files;
    for (const auto& dir : folders_under(*root, prefix))
        find_transcripts(dir, std::nullopt, files);
    return read_in_order(files, files.size());
}

std::vector<AgentSession> list_for_project(std::string_view root_folder, std::string_view prefix) {
    auto root = projects_root();
    if (!root)
        return {};
    auto owner = project_owner(root_folder, prefix);
    std::vector<Found> files;
    find_transcripts(*root / encode_folder(root_folder), std::string(root_folder), files, &owner);
    for (const auto& dir : folders_under(*root, prefix))
        find_transcripts(dir, std::nullopt, files, &owner);
    sort_newest(files);
    return read_in_order(files, agent_sessions::kListLimit);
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
