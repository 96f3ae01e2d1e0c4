// What a hook event does: the agent status it sets, the attention item it opens or resolves, the
// notes it delivers, and the reply it sends back.
#include "hooks.hpp"

#include "agent_sessions.hpp"
#include "app.hpp"
#include "attention.hpp"
#include "db.hpp"
#include "logging.hpp"
#include "mcp_notes.hpp"
#include "notifications.hpp"
#include "projects.hpp"
#include "pty.hpp"
#include "sessions.hpp"
#include "text.hpp"
#include "try.hpp"
#include <algorithm>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace hooks {

using app::App;
using socket_lines::HookEvent;

namespace {

// A payload that is not an object, a missing key and a value that is not a string all give
// nothing, so callers can probe arbitrary JSON without a type error being thrown.
std::optional<std::string> text_of(const nlohmann::json& payload, const char* key) {
    if (!payload.is_object())
        return std::nullopt;
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// An absent value matches no name, so a payload without the field behaves like one with an unknown
// value.
bool is_one_of(const std::optional<std::string>& v, std::initializer_list<std::string_view> names) {
    return v && std::find(names.begin(), names.end(), *v) != names.end();
}

// A path from a payload counts only when it names a regular file: no FIFO, device or folder.
std::optional<std::string> regular_file(const std::optional<std::string>& path) {
    if (!path)
        return std::nullopt;
    // With the error code, a path that cannot be examined gives false instead of throwing, and so
    // counts as no file.
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(*path), ec))
        return std::nullopt;
    return path;
}

// Shared by decide and attention_kind, so the types that set "waiting" here are the same ones that
// open a "permission" item.
bool is_permission_notification(const std::optional<std::string>& type) {
    return is_one_of(type, {"permission_prompt", "elicitation_dialog", "elicitation_url_dialog"});
}

// The new agent status of a hook, from the stored status; nothing when the event is ignored.
struct Decision {
    std::string status;
    // Becomes 1 only for a Stop with background tasks still running. It is stored with the status,
    // and a later idle_prompt reads it back.
    int turn_pending = 0;
    bool resolve_all = false; // the session's open items are resolved first
};

// Touches no state: the caller supplies the stored status and flag and writes the result. Keep the
// cases in step with attention_kind, since write_event asks for an item only after a decision was
// made here.
std::optional<Decision> decide(std::string_view hook, const nlohmann::json& payload, std::string_view stored,
                               std::int64_t stored_turn_pending) {
    if (hook == "UserPromptSubmit")
        return Decision{"working", 0, true};
    if (hook == "PermissionRequest")
        return Decision{"waiting", 0, false};
    if (hook == "Notification") {
        auto type = text_of(payload, "notification_type");
        if (is_permission_notification(type) || type == "agent_needs_input")
            return Decision{"waiting", 0, false};
        // Only a plain "working" falls back to "idle"; "waiting" and "done" stay. Example: a Stop
        // with a running shell task stores "working" with 1, so the idle_prompt after it is
        // ignored. After a UserPromptSubmit the flag is 0, and the same notification gives "idle".
        if (type == "idle_prompt" && stored == "working" && stored_turn_pending == 0)
            return Decision{"idle", 0, false};
        return std::nullopt;
    }
    if (hook == "Stop") {
        switch (stop_kind(payload)) {
        case StopKind::Ignored:
            return std::nullopt;
        case StopKind::StillWorking:
            return Decision{"working", 1, false};
        case StopKind::Done:
            return Decision{"done", 0, false};
        }
    }
    if (hook == "SessionStart")
        return Decision{"idle", 0, false};
    if (hook == "SessionEnd")
        return Decision{"idle", 0, true};
    return std::nullopt;
}

struct Written {
    attention::AgentStatusEvent event;
    // Counts only what resolve_open closed. The resolve_done step needs no flag, because a new
    // item always follows it and that alone leads to a publish.
    bool resolved = false; // open items were resolved
    std::optional<NewAttention> item;
};

// Steps that change the database for one event, in one transaction: all of them or none.
db::Result<std::optional<Written>> write_event(db::Conn& c, std::int64_t id, const HookEvent& e,
                                               const std::optional<std::string>& title) {
    // An unknown session, a missing workspace or an ignored event ends with an empty success
    // before the transaction starts, so nothing is written; only a database failure is an error.
    auto session = TRY(sessions::get_session(c, id));
    if (!session)
        return std::nullopt;
    auto workspace = TRY(projects::get_workspace(c, session->workspace_id));
    if (!workspace)
        return std::nullopt;
    auto turn_pending = TRY(sessions::turn_pending(c, id));
    auto decision = decide(e.hook, e.payload, session->agent_status, turn_pending);
    if (!decision)
        return std::nullopt;
    return c.transaction<std::optional<Written>>([&]() -> db::Result<std::optional<Written>> {
        auto uuid = text_of(e.payload, "session_id");
        // The payload's conversation id is passed on only when its transcript path names a regular
        // file; otherwise touch_session gets no id.
        bool transcript = regular_file(text_of(e.payload, "transcript_path")).has_value();
        TRY(sessions::touch_session(c, id, transcript ? uuid : std::nullopt));
        TRY(sessions::set_agent_status(c, id, decision->status, decision->turn_pending));
        if (title)
            TRY(sessions::set_ai_title(c, id, *title));
        // Must follow set_agent_status, so that the workspace's rolled-up status takes this
        // session's new status into account.
        auto rolled = TRY(attention::sync_workspace_status(c, workspace->id));
        Written w;
        if (decision->resolve_all) {
            auto r = TRY(attention::resolve_open(c, id));
            w.resolved = r > 0;
        }
        if (auto kind = attention_kind(e.hook, e.payload)) {
            // Earlier "done" items are resolved before the new one is opened, so that repeated
            // Stops do not pile up. The other kinds skip this step.
            if (*kind == "done")
                TRY(attention::resolve_done(c, id));
            auto message = attention_message(e.hook, e.payload);
            TRY(attention::open_item(c, id, *kind, message));
            w.item = NewAttention{id, *kind, message, workspace->branch};
        }
        // The ids as stored now, with this event's conversation id and title.
        auto stored = TRY(sessions::get_session(c, id));
        if (!stored)
            return std::unexpected(db::Error{"session vanished"});
        w.event = attention::AgentStatusEvent{id,
                                              workspace->id,
                                              decision->status,
                                              rolled,
                                              e.hook,
                                              stored->claude_session_uuid,
                                              stored->ai_title};
        return w;
    });
}

// The conversation's title, read without any lock: the agent's own files, else for Codex the
// stored title or the prompt.
std::optional<std::string> title_for(const sessions::Session& record, const nlohmann::json& payload) {
    // The payload's id wins over the stored one, since the stored row still predates this event.
    auto conversation = text_of(payload, "session_id");
    if (!conversation)
        conversation = record.claude_session_uuid;
    auto title = agent_sessions::conversation_title(record.agent, record.cwd, conversation,
                                                    regular_file(text_of(payload, "transcript_path")));
    // Agents other than Codex stop here even without a title; write_event then leaves the stored
    // title alone.
    if (title || record.agent != "codex")
        return title;
    // The stored title comes before the prompt, so a Codex session keeps its first title instead
    // of being renamed by each new prompt.
    if (record.ai_title)
        return record.ai_title;
    if (auto prompt = text_of(payload, "prompt")) {
        auto shortened = text::compact(*prompt);
        if (!shortened.empty())
            return shortened;
    }
    return std::nullopt;
}

bool in_view(App& app, std::int64_t session_id) {
    return attention::window_focused(app) && app.state<notifications::Selection>().get() == session_id;
}

void notify(App& app, const NewAttention& item) {
    notifications::Preferences prefs;
    {
        // The preferences are copied out in a small scope so that Db is not held while the
        // notification is delivered.
        auto conn = app.state<db::Db>().lock();
        prefs = notifications::Preferences::read(*conn);
    }
    if (prefs.level == notifications::NotifyLevel::None)
        return;
    if (prefs.level == notifications::NotifyLevel::Important && item.kind == "done")
        return;
    // With the window focused, a notification needs when_focused and a session other than the
    // selected one. Unfocused, only the level decides.
    if (attention::window_focused(app)) {
        if (!prefs.when_focused || app.state<notifications::Selection>().get() == item.session_id)
            return;
    }
    // The format is chosen at run time, hence fmt::runtime below. Any kind other than the two
    // named reads as done.
    const char* format = item.kind == "question"     ? "{} is waiting"
                         : item.kind == "permission" ? "{} needs permission"
                                                     : "{} is done";
    notifications::deliver(app, prefs, fmt::format(fmt::runtime(format), item.label),
                           item.message.value_or(""));
}

// The notes of the session's workspace, taken and marked delivered under one hold of Db.
std::optional<std::string> deliver_notes(App& app, std::int64_t session_id) {
    std::optional<std::string> text;
    {
        auto conn = app.state<db::Db>().lock();
        if (auto workspace = mcp_notes::workspace_of_session(*conn, session_id))
            if (auto notes = mcp_notes::take_pending_notes(*conn, *workspace))
                text = mcp_notes::notes_context(*notes);
    }
    // Announced only when notes were taken, and after the Db lock has been released.
    if (text)
        app.emit("notes-changed", nullptr);
    return text;
}

} // namespace

std::string context_reply(const std::optional<std::string>& text) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["additionalContext"] = text::or_null<nlohmann::ordered_json>(text);
    // Without indentation the reply stays on one line, and invalid UTF-8 is replaced instead of
    // making dump throw. No text gives {"additionalContext":null}.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StopKind stop_kind(const nlohmann::json& payload) {
    // The key's presence is enough, whatever its value.
    if (payload.is_object() && payload.contains("agent_id"))
        return StopKind::Ignored;
    auto tasks = payload.is_object() ? payload.find("background_tasks") : payload.end();
    if (!payload.is_object() || tasks == payload.end() || !tasks->is_array())
        return StopKind::Done;
    for (const auto& task : *tasks) {
        // Tasks of an unlisted type never hold the turn open.
        if (!is_one_of(text_of(task, "type"),
                       {"shell", "agent", "subagent", "teammate", "workflow", "MCP task", "cloud session"}))
            continue;
        auto status = text_of(task, "status");
        // A missing or unknown status counts as running: {"type":"shell"} alone gives
        // StillWorking, while {"type":"shell","status":"failed"} lets the loop go on.
        if (!is_one_of(status, {"completed", "failed", "killed"}))
            return StopKind::StillWorking;
    }
    return StopKind::Done;
}

std::optional<std::string> attention_kind(std::string_view hook, const nlohmann::json& payload) {
    if (hook == "PermissionRequest")
        return "permission";
    if (hook == "Notification") {
        auto type = text_of(payload, "notification_type");
        if (is_permission_notification(type))
            return "permission";
        if (type == "agent_needs_input")
            return "question";
        return std::nullopt;
    }
    if (hook == "Stop" && stop_kind(payload) == StopKind::Done)
        return "done";
    return std::nullopt;
}

std::optional<std::string> attention_message(std::string_view hook, const nlohmann::json& payload) {
    if (hook != "PermissionRequest")
        return text_of(payload, "message");
    auto tool = text_of(payload, "tool_name");
    std::string first;
    if (payload.is_object())
        if (auto input = payload.find("tool_input"); input != payload.end())
            if (auto description = text_of(*input, "description")) {
                std::string_view d = *description;
                // Without a newline, find gives npos and the whole text is kept. For tool "Bash"
                // and description "Run tests\r\nthen build", the cut leaves "Run tests\r", the
                // next step drops the '\r', and the message is "Bash: Run tests".
                d = d.substr(0, d.find('\n'));
                if (d.ends_with('\r'))
                    d.remove_suffix(1);
                first = text::trim_space(d);
            }
    // A blank first line counts as no description, even if later lines have text; the tool name
    // then stands alone, or nothing when that is missing too.
    if (first.empty())
        return tool;
    return tool ? fmt::format("{}: {}", *tool, first) : first;
}

std::optional<std::string> handle_hook(App& app, const HookEvent& event) {
    bool prompt = event.hook == "UserPromptSubmit";
    auto id = socket_lines::parse_session_id(event.session);
    // A prompt is answered even when its session id cannot be parsed, with a null context.
    if (!id)
        return prompt ? std::optional(context_reply(std::nullopt)) : std::nullopt;
    std::optional<sessions::Session> record;
    {
        // This first hold of Db only fetches the record, so that title_for can read the agent's
        // files without it. write_event reads the session again under the second hold, as the row
        // may have changed in between.
        auto conn = app.state<db::Db>().lock();
        if (auto r = sessions::get_session(*conn, *id); r && *r)
            record = std::move(**r);
    }
    auto title = record ? title_for(*record, event.payload) : std::nullopt;
    db::Result<std::optional<Written>> written{std::nullopt};
    {
        auto conn = app.state<db::Db>().lock();
        written = write_event(*conn, *id, event, title);
    }
    // Nothing is shown for an event the database refused: the page, the roll-up, keep-awake and the
    // "Waiting for you" list all read the stored rows, which still say what they said before. The
    // log is the one place that can say the agent's change was lost (a permission it waits for).
    // The hook's name comes from outside: quoted, so that it cannot forge a line.
    if (!written)
        logging::logger("socket")->warn(
            "kestrin.sock: hook {} of session {} not stored: {}",
            nlohmann::json(event.hook).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), *id,
            written.error().message);
    // The outer test is for a database error, the inner one for an event that changed nothing.
    if (written && *written) {
        const auto& w = **written;
        if (prompt)
            app.state<pty::PtyManager>().touch(std::to_string(*id));
        app.emit("agent-status", nlohmann::ordered_json(w.event));
        app::tell<sessions::Listeners>(app, sessions::Change::Status);
        // A "done" item for the session on screen is resolved at once and not notified. This has
        // to happen before publish, so that the published state already lacks it.
        bool seen = w.item && w.item->kind == "done" && in_view(app, *id);
        if (seen) {
            auto conn = app.state<db::Db>().lock();
            (void)attention::resolve_done(*conn, *id);
        }
        if (w.item || w.resolved)
            attention::publish(app);
        if (w.item && !seen)
            notify(app, *w.item);
    }
    if (!prompt)
        return std::nullopt;
    // Reached for every prompt with a valid id, even when the event was not stored, so pending
    // notes do not depend on the status write.
    return context_reply(deliver_notes(app, *id));
}

} // namespace hooks
