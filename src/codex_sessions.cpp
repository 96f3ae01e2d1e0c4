/*
 * Reads Codex conversations from the rollout transcripts under ~/.codex/sessions and turns them
 * into session records and titles. A listing collects the rollout files, orders them newest first,
 * loads the names in the session index, then reads one rollout after another until the list is
 * full. The caller's folder test runs on a rollout's first line, so reading ends there for a
 * conversation of another folder. Lines become structs through the from_json functions, and after
 * that first line one that does not parse is passed over. Nothing is kept between calls, so each
 * listing reads the disk afresh.
 */
#include "codex_sessions.hpp"

#include "strict.hpp"
#include "text.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace codex_sessions {

using agent_sessions::AgentSession;
using agent_sessions::parse_line;

namespace {

// Reads the named members into `out`, stopping at the first failure.
class Fields {
  public:
    // Holds a reference to `j`, so the reader must not outlive the JSON value. An empty `failure_`
    // stands for success; a value that is not an object sets it here, and every later read then
    // does nothing.
    explicit Fields(const nlohmann::json& j) : j_(j) {
        if (!j.is_object())
            failure_ = strict::invalid_type(j, "a map");
    }
    template <class T> Fields& get(std::string_view key, T& out) {
        if (!failure_.empty())
            return *this;
        auto r = strict::field<T>(j_, key);
        if (!r)
            failure_ = r.error();
        else
            out = std::move(*r);
        return *this;
    }
    // A member that may be absent but, when present, is read as T itself (null refused).
    template <class T> Fields& get_present(std::string_view key, T& out) {
        // An absent member leaves `out` at its default, so an item without "content" simply has no
        // blocks.
        if (!failure_.empty() || !j_.contains(key))
            return *this;
        auto r = strict::read<T>(j_.at(key));
        if (!r)
            failure_ = r.error();
        else
            out = std::move(*r);
        return *this;
    }
    template <class R> std::expected<R, std::string> done(R value) {
        if (!failure_.empty())
            return std::unexpected(failure_);
        return value;
    }

  private:
    const nlohmann::json& j_;
    std::string failure_;
};

// The text begins with "<" after its leading white space.
bool starts_with_tag(std::string_view s) {
    // "  <tag>" gives true, "a < b" gives false, and an empty or blank text gives false.
    for (char32_t c : text::code_points(s))
        if (!text::is_unicode_space(c))
            return c == '<';
    return false;
}

// Passes `counts` the block's position in the whole content, blocks without text included, because
// typed_prompt looks up the kind at the same position. `counts` runs only on blocks that have a
// text, so it may dereference `text` unchecked.
std::string joined_texts(const Item& item, const std::function<bool(std::size_t, const Block&)>& counts) {
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < item.content.size(); ++i) {
        const auto& b = item.content[i];
        if (!b.text || !counts(i, b))
            continue;
        if (!first)
            out += '\n';
        out += *b.text;
        first = false;
    }
    return text::trim_space(out);
}

std::string reply_text(const Item& item) {
    return joined_texts(
        item, [](std::size_t, const Block& b) { return b.type == "input_text" || b.type == "output_text"; });
}

// What one rollout holds, or nothing when it is not listed.
std::optional<AgentSession> read_rollout(const Rollout& rollout, const fs::path& root,
                                         const std::map<std::string, std::string>& index,
                                         const FolderTest& test) {
    bool first_line = true, listed = true;
    std::optional<Meta> meta;
    std::uint32_t prompts = 0;
    std::optional<std::string> first_prompt, last_prompt, reply;
    agent_sessions::read_lines(rollout.path, root, [&](std::string&& raw) {
        if (first_line) {
            first_line = false;
            auto m = parse_line<MetaLine>(raw);
            // Both the folder and the id must be there, since the record built at the end
            // dereferences them without another test.
            listed = m && m->payload.cwd && test(*m->payload.cwd) && m->payload.session_id;
            if (listed)
                meta = std::move(m->payload);
            return listed;
        }
        // A cheap text search that spares most other lines a JSON parse. It matches only this
        // spelling without spaces, and the pair may sit deeper in the line, so the payload's type
        // is tested again after parsing.
        if (raw.find(R"("type":"message")") == std::string::npos)
            return true;
        auto line = parse_line<ItemLine>(raw);
        if (!line || line->payload.type != "message")
            return true;
        const auto& item = line->payload;
        if (item.role == "user") {
            auto prompt = typed_prompt(item);
            // User items without typed text neither count as prompts nor clear the reply.
            if (!prompt)
                return true;
            if (prompts < UINT32_MAX)
                ++prompts;
            // Copied before the next statement moves the text out of `prompt`.
            if (!first_prompt)
                first_prompt = *prompt;
            last_prompt = std::move(*prompt);
            // Keeps the reply tied to the latest prompt: while that prompt is unanswered, the
            // record has no last reply.
            reply.reset();
        } else if (item.role == "assistant") {
            // An assistant item without text leaves the previous reply in place.
            if (auto r = reply_text(item); !r.empty())
                reply = std::move(r);
        }
        return true;
    });
    // Past this point both prompts are set, because the first counted prompt fills them together.
    if (!meta || prompts == 0)
        return std::nullopt;
    AgentSession s;
    s.agent = "codex";
    s.uuid = *meta->session_id;
    auto named = index.find(s.uuid);
    s.title = named != index.end() ? named->second : text::compact(*first_prompt);
    s.last_prompt = text::compact(*last_prompt);
    if (reply)
        s.last_reply = text::compact(text::plain(*reply));
    s.prompts = prompts;
    if (meta->git)
        s.git_branch = meta->git->branch;
    s.cwd = *meta->cwd;
    s.modified_ms = rollout.modified_ms;
    return s;
}

} // namespace

std::expected<Git, std::string> Git::from_json(const nlohmann::json& j) {
    Git g;
    // The chain fills `g` before it is moved into done(): since C++17 the object a member is
    // called on is evaluated before the call's arguments.
    return Fields(j).get("branch", g.branch).done(std::move(g));
}

std::expected<Meta, std::string> Meta::from_json(const nlohmann::json& j) {
    Meta m;
    return Fields(j).get("session_id", m.session_id).get("cwd", m.cwd).get("git", m.git).done(std::move(m));
}

std::expected<MetaLine, std::string> MetaLine::from_json(const nlohmann::json& j) {
    MetaLine l;
    return Fields(j).get("payload", l.payload).done(std::move(l));
}

std::expected<Block, std::string> Block::from_json(const nlohmann::json& j) {
    Block b;
    return Fields(j).get("type", b.type).get("text", b.text).done(std::move(b));
}

std::expected<Metadata, std::string> Metadata::from_json(const nlohmann::json& j) {
    Metadata m;
    return Fields(j).get_present("content_item_kinds", m.content_item_kinds).done(std::move(m));
}

std::expected<Item, std::string> Item::from_json(const nlohmann::json& j) {
    Item i;
    return Fields(j)
        .get("type", i.type)
        .get("role", i.role)
        .get_present("content", i.content)
        .get_present("internal_chat_message_metadata_passthrough", i.metadata)
        .done(std::move(i));
}

std::expected<ItemLine, std::string> ItemLine::from_json(const nlohmann::json& j) {
    ItemLine l;
    return Fields(j).get("payload", l.payload).done(std::move(l));
}

std::expected<IndexLine, std::string> IndexLine::from_json(const nlohmann::json& j) {
    IndexLine l;
    return Fields(j).get("id", l.id).get("thread_name", l.thread_name).done(std::move(l));
}

std::optional<fs::path> codex_dir() {
    auto home = agent_sessions::home();
    if (!home)
        return std::nullopt;
    return *home / ".codex";
}

// Accepts 1 to 128 ASCII letters, digits or hyphens, so an accepted id holds no path separator or
// dot.
bool is_conversation_id(std::string_view id) {
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

void collect_rollouts(const fs::path& dir, std::vector<Rollout>& out) {
    std::error_code ec;
    // A folder that can't be opened gives the end iterator, so it adds nothing and raises no
    // error.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // Reads the entry itself, not a link's target, so linked folders are not entered and a
        // link cycle cannot recurse forever. Its own error code lets one unreadable entry be
        // skipped without ending the loop.
        auto type = it->symlink_status(type_ec).type();
        if (type_ec || type == fs::file_type::none || type == fs::file_type::unknown)
            continue;
        const auto& path = it->path();
        if (type == fs::file_type::directory) {
            collect_rollouts(path, out);
            continue;
        }
        auto name = path.filename().string();
        // "rollout-1.jsonl" passes, while "rollout-1.jsonl.tmp" has the extension ".tmp" and is
        // left out.
        if (!name.starts_with("rollout-") || path.extension() != ".jsonl" ||
            text::valid_prefix(name) != name.size())
            continue;
        if (auto ms = agent_sessions::modified_ms(path))
            out.push_back(Rollout{*ms, path});
    }
}

std::vector<Rollout> newest_rollouts(const fs::path& dir) {
    std::vector<Rollout> rollouts;
    collect_rollouts(dir, rollouts);
    std::stable_sort(rollouts.begin(), rollouts.end(),
                     [](const Rollout& a, const Rollout& b) { return a.modified_ms > b.modified_ms; });
    return rollouts;
}

std::map<std::string, std::string> read_index(const fs::path& index) {
    std::map<std::string, std::string> out;
    agent_sessions::read_lines(index, index.parent_path(), [&](std::string&& raw) {
        auto line = parse_line<IndexLine>(raw);
        if (!line || !line->thread_name)
            return true;
        // Later lines overwrite earlier ones, so the last name given to an id wins; a name that
        // comes out empty does not erase an earlier one.
        if (auto name = text::compact(*line->thread_name); !name.empty())
            out[line->id] = std::move(name);
        return true;
    });
    return out;
}

std::optional<std::string> typed_prompt(const Item& item) {
    const auto& kinds = item.metadata.content_item_kinds;
    auto typed = joined_texts(item, [&](std::size_t i, const Block& b) {
        // Blocks beyond the end of `kinds` are not filtered by kind: with one kind and two blocks,
        // the second has only the tests below to pass. Without metadata that holds for every
        // block.
        if (i < kinds.size() && kinds[i] != "user.text")
            return false;
        return b.type == "input_text" && !starts_with_tag(*b.text);
    });
    if (typed.empty())
        return std::nullopt;
    return typed;
}

std::optional<std::string> rollout_title(const fs::path& rollout) {
    auto dir = codex_dir();
    if (!dir)
        return std::nullopt;
    std::optional<std::string> title;
    agent_sessions::read_lines(rollout, *dir / "sessions", [&](std::string&& raw) {
        auto line = parse_line<ItemLine>(raw);
        if (!line || line->payload.type != "message" || line->payload.role != "user")
            return true;
        if (auto prompt = typed_prompt(line->payload))
            title = text::compact(*prompt);
        // Stops at the first typed prompt. The session index is not consulted, so this can differ
        // from the title in a listing.
        return !title;
    });
    return title;
}

std::vector<AgentSession> list_matching(const fs::path& sessions, const fs::path& index,
                                        const FolderTest& test) {
    auto rollouts = newest_rollouts(sessions);
    // The cut comes before the folder test, so it counts rollouts of all folders: a conversation
    // older than the newest kRolloutLimit files is not listed, even if its folder has no other.
    if (rollouts.size() > kRolloutLimit)
        rollouts.resize(kRolloutLimit);
    auto names = read_index(index);
    std::vector<AgentSession> out;
    for (const auto& r : rollouts) {
        // Only rollouts that gave a record count towards the limit, and testing first avoids
        // reading a file whose record would be dropped.
        if (out.size() >= agent_sessions::kListLimit)
            break;
        if (auto s = read_rollout(r, sessions, names, test))
            out.push_back(std::move(*s));
    }
    return out;
}

std::vector<AgentSession> list_for_cwd(std::string_view cwd) {
    return list_matching_for(agent_sessions::in_folder(std::string(cwd)));
}

std::vector<AgentSession> list_matching_for(const FolderTest& test) {
    auto dir = codex_dir();
    if (!dir)
        return {};
    return list_matching(*dir / "sessions", *dir / "session_index.jsonl", test);
}

} // namespace codex_sessions
