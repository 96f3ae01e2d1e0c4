/*
 * Runs the `ws` command-line tool inside a project directory and turns its output, exit codes and
 * messages into records and errors. A `Launcher` holds the tool and the start-up files, and its
 * `shell` builds the process spec used by all runs. Listing and finishing wait for the tool in
 * `run_limited`, which maps the exit to an error, and then parse the collected output. Creation
 * instead checks its options, spawns the tool and leaves a detached thread to stream lines to the
 * page's channel. Database locks are held for short scopes that end before the tool starts.
 */
#include "ws.hpp"

#include "app.hpp"
#include "db.hpp"
#include "login_shell.hpp"
#include "paths.hpp"
#include "projects.hpp"
#include "settings.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace ws {

using error::AppError;
using error::Result;

namespace {

// Sources the start-up files named by the leading positional parameters, then runs the tool ($0)
// with the remaining ones. Values never become part of this text, so none need quoting.
const std::string& launch_script() {
    // Exit code 200 is this script's own signal that the tool was not found, and `run_limited`
    // turns it into `ws_not_installed`. The lookup comes after the start-up files, so a PATH they
    // set counts. `exec` replaces the shell, so the exit code or signal seen afterwards is the
    // tool's own.
    static const std::string script = std::string(login_shell::kSourceStartupFilesQuietly) +
                                      " command -v \"$0\" >/dev/null 2>&1 || exit 200; exec \"$0\" \"$@\"";
    return script;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    text::lossy_lines(in, [&](std::string&& l) {
        lines.push_back(std::move(l));
        return true;
    });
    return lines;
}

// The message of a failed call: the last {"error": "…"} line, else the last non-empty plain line.
std::string failure_message(std::string_view err) {
    // Two passes, so a JSON error wins over plain text that follows it: `{"error": "no base"}` and
    // then `done` gives `no base`.
    auto lines = split_lines(err);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto j = strict::parse(*it);
        if (j && j->is_object()) {
            auto e = j->find("error");
            if (e != j->end() && e->is_string())
                return e->get<std::string>();
        }
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // Colour codes go before the emptiness test, otherwise a line holding just a reset
        // sequence would be taken as the message.
        auto plain = text::trim_space(strip_ansi(*it));
        if (!plain.empty())
            return plain;
    }
    return "ws failed without a message";
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(static_cast<char>(c)) ||
           c == '_';
}

// Looks for a `VERSION="…"` line among the first 40 lines. A line over the cap is skipped but
// still counts towards the 40.
std::optional<std::string> version_line(std::istream& in) {
    // The tool may be any file on PATH: its first lines are read with a cap, never a whole binary.
    constexpr std::size_t kMaxLine = 4096;
    std::string line;
    for (int n = 0; n < 40; ++n) {
        auto got = text::read_line(in, line, kMaxLine);
        if (got == text::LineRead::End)
            break;
        if (got == text::LineRead::TooLong)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lossy decoding changes a line only if it holds invalid UTF-8, so a difference means this
        // is not a text script and the search ends.
        if (text::lossy_utf8(line) != line)
            return std::nullopt;
        // `VERSION="` is 9 characters, so `VERSION="1.2"` has 13 and yields `substr(9, 3)`, which
        // is `1.2`. The minimum of 10 keeps a lone opening quote from passing as the closing one
        // and `size() - 10` from wrapping round.
        if (line.size() >= 10 && line.starts_with("VERSION=\"") && line.back() == '"')
            return line.substr(9, line.size() - 10);
    }
    return std::nullopt;
}

// An absolute path is checked as it stands; anything else is looked up in this process's own PATH,
// first match first. The `error_code` overloads make a directory that can't be examined a miss
// instead of an exception.
std::optional<fs::path> find_tool_file(const std::string& tool) {
    std::error_code ec;
    fs::path p(tool);
    if (p.is_absolute())
        return fs::is_regular_file(p, ec) ? std::optional(p) : std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        // An empty PATH element means the current directory, so `/a::/b` tries `/a`, `.` and `/b`.
        auto candidate = fs::path(dir.empty() ? "." : std::string(dir)) / tool;
        if (fs::is_regular_file(candidate, ec))
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Accepts `pr:` followed by at least one digit, such as `pr:42`. `valid_branch` refuses the colon,
// so `create_args` has to ask for this form separately.
bool is_pr_branch(std::string_view branch) {
    if (!branch.starts_with("pr:") || branch.size() == 3)
        return false;
    for (char c : branch.substr(3))
        if (!is_ascii_digit(c))
            return false;
    return true;
}

} // namespace

// Takes the database lock itself and holds it until it returns, so a caller must have released its
// own first, as `ws_create` does by closing its scopes.
Launcher Launcher::from_app(app::App& app) {
    Launcher l;
    l.tool = paths::bundled_tool(app, "ws");
    auto conn = app.state<db::Db>().lock();
    l.startup_files = settings::startup_file_paths(*conn);
    return l;
}

process::Spec Launcher::shell(const fs::path& project_dir, const std::vector<std::string>& args) const {
    process::Spec spec;
    spec.program = std::string(login_shell::kLoginShell);
    spec.args = login_shell::login_shell_argv(launch_script(), tool, startup_files, args);
    spec.cwd = project_dir;
    return spec;
}

Result<void> ensure_project_dir(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return std::unexpected(AppError::project_missing(dir.string()));
    return {};
}

// The environment is read once, at the first call. The returned reference is to the shared value
// itself, so storing through it changes the limit of later `status` calls.
std::atomic<std::int64_t>& status_time_limit_ms() {
    static std::atomic<std::int64_t> ms = [] {
        std::int64_t built_in = 60'000;
        const char* automation = std::getenv("TAVRICK_AUTOMATION");
        const char* shortened = std::getenv("TAVRICK_WS_STATUS_TIME_LIMIT_MS");
        if (!automation || std::string_view(automation) != "1" || !shortened)
            return built_in;
        std::string_view text(shortened);
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The whole text must be a positive number in range: `250` gives 250 ms, while `250ms`,
        // `0` and an overflowing value fall back to 60,000.
        return ec == std::errc() && end == text.data() + text.size() && v > 0 ? v : built_in;
    }();
    return ms;
}

namespace {

// `args` must start with the subcommand, since `args.front()` names it in the time-out message.
// The exit is examined in a fixed order: time-out, tool not found, success, then failures whose
// message comes from the error output.
Result<std::string> run_limited(const Launcher& launcher, const fs::path& project_dir,
                                const std::vector<std::string>& args,
                                std::optional<std::chrono::milliseconds> limit) {
    TRY(ensure_project_dir(project_dir));
    auto spec = launcher.shell(project_dir, args);
    spec.time_limit = limit;
    auto out = process::run(spec);
    if (!out)
        return std::unexpected(AppError::ws_failed(out.error()));
    if (out->exit.timed_out)
        return std::unexpected(AppError::ws_failed(process::no_answer("ws " + args.front(), *limit)));
    // A process ended by a signal has no exit code of its own, so the code counts only when
    // `signaled` is false.
    if (!out->exit.signaled && out->exit.code == 200)
        return std::unexpected(AppError::ws_not_installed());
    if (out->exit.success())
        return std::move(out->out);
    auto message = failure_message(text::lossy_utf8(out->err));
    // Exit code 2 is reported as an environment error, so callers can tell it from an ordinary
    // failure; the message is extracted the same way for both.
    if (!out->exit.signaled && out->exit.code == 2)
        return std::unexpected(AppError::ws_environment(std::move(message)));
    return std::unexpected(AppError::ws_failed(std::move(message)));
}

} // namespace

// Sets no time limit, so the calling task blocks for as long as the tool takes; `finish` runs this
// way.
Result<std::string> run(const Launcher& launcher, const fs::path& project_dir,
                        const std::vector<std::string>& args) {
    return run_limited(launcher, project_dir, args, std::nullopt);
}

Result<std::vector<ws_records::WsWorkspace>> status(const Launcher& launcher, const fs::path& project_dir) {
    auto out = TRY(run_limited(launcher, project_dir, {"status", "--json"},
                               std::chrono::milliseconds(status_time_limit_ms().load())));
    auto invalid = [](std::string why) {
        return AppError::ws_failed(fmt::format("invalid ws output: {}", why));
    };
    // The entire output must be one JSON document here, unlike in `finish`, which searches line by
    // line. Bad syntax and rows of the wrong shape both end as `ws_failed` with the reason.
    auto listing = strict::parse(out, true);
    if (!listing)
        return std::unexpected(invalid(listing.error()));
    auto rows = strict::read<std::vector<ws_records::WsWorkspace>>(*listing);
    if (!rows)
        return std::unexpected(invalid(rows.error()));
    return std::move(*rows);
}

// The name becomes a bare argument of the tool, so a leading `-` is refused lest it be read as an
// option. `feature/a-1` passes; `a..b`, `a/` and `x.lock` do not.
bool valid_branch(std::string_view b) {
    if (b.empty() || b.front() == '-' || b.front() == '/' || b.back() == '.' || b.back() == '/')
        return false;
    if (b.ends_with(".lock"))
        return false;
    if (b.find("..") != std::string_view::npos || b.find("//") != std::string_view::npos ||
        b.find("@{") != std::string_view::npos)
        return false;
    for (char c : b) {
        bool ok = (c >= 'a' && c <= 'z') || is_ascii_upper(c) || is_ascii_digit(c) || c == '-' || c == '.' ||
                  c == '/' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Finds the first reference made of 2 to 5 capitals, a hyphen, `T` or `M`, and digits, standing
// apart from other word characters. In `feature/AB-T12-login` the capitals start at 8 and end at
// 10, the digits run from 12 to 14, and the result is `AB-T12`.
std::optional<std::string> task_ref(std::string_view b) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    for (std::size_t start = 0; start < b.size(); ++start) {
        // A run of capitals is tried only from its first letter, so `ABCDEF-T1` does not match
        // through its last five.
        if (!is_ascii_upper(b[start]) || (start > 0 && is_word_byte(byte(start - 1))))
            continue;
        std::size_t i = start;
        while (i < b.size() && is_ascii_upper(b[i]))
            ++i;
        auto letters = i - start;
        // The length test comes before the reads of `b[i]` and `b[i + 1]` and keeps both in
        // bounds; it also requires a character after the `T` or `M`.
        if (letters < 2 || letters > 5 || i + 2 >= b.size() || b[i] != '-' ||
            (b[i + 1] != 'T' && b[i + 1] != 'M'))
            continue;
        std::size_t end = i + 2;
        while (end < b.size() && is_ascii_digit(b[end]))
            ++end;
        // Refuses a reference without digits and one that runs on into a word, such as `AB-T12b`.
        if (end == i + 2 || (end < b.size() && is_word_byte(byte(end))))
            continue;
        return std::string(b.substr(start, end - start));
    }
    return std::nullopt;
}

// Removes sequences that start with escape and `[` and end at the next ASCII letter, so
// `\x1b[31mred\x1b[0m` becomes `red`. Other escape characters are copied through.
std::string strip_ansi(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\x1b' && i + 1 < t.size() && t[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < t.size() && !((t[j] >= 'A' && t[j] <= 'Z') || (t[j] >= 'a' && t[j] <= 'z')))
                ++j;
            // A sequence cut off before its final letter takes the rest of the text with it.
            if (j == t.size())
                break;
            i = j;
            continue;
        }
        out += t[i];
    }
    return out;
}

// Learns the version by reading the tool's file, without running it. The path is filled in even
// when the file or its version line can't be found.
WsVersion ws_version(app::App& app) {
    WsVersion v{paths::bundled_tool(app, "ws"), std::nullopt};
    auto file = find_tool_file(v.path);
    if (!file)
        return v;
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return v;
    char buffer[8192];
    in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    v.version = version_line(in);
    return v;
}

// Checks the options before building the command line. Branch `fix-1` with base `main` and `fresh`
// under `laravel-herd` gives `create fix-1 --json --from main --fresh`. A `pr:` form is accepted
// for the branch but not for the base.
Result<std::vector<std::string>> create_args(const ws_records::CreateOptions& o) {
    if (!valid_branch(o.branch) && !is_pr_branch(o.branch))
        return std::unexpected(AppError::invalid(fmt::format("invalid branch name `{}`", o.branch)));
    if (o.base && !valid_branch(*o.base))
        return std::unexpected(AppError::invalid(fmt::format("invalid base branch `{}`", *o.base)));
    if (o.fresh && o.profile != "laravel-herd")
        return std::unexpected(
            AppError::invalid(fmt::format("a {} workspace has no database to seed", o.profile)));
    std::vector<std::string> args{"create", o.branch, "--json"};
    if (o.base) {
        args.push_back("--from");
        args.push_back(*o.base);
    }
    if (o.secure)
        args.push_back("--secure");
    if (o.fresh)
        args.push_back("--fresh");
    if (o.no_build)
        args.push_back("--no-build");
    // `laravel-herd` is passed by leaving the flag out; any other profile is named explicitly.
    if (o.profile != "laravel-herd") {
        args.push_back("--profile");
        args.push_back(o.profile);
    }
    return args;
}

namespace {

// Streams one creation to the page. Both pipes are drained together until the tool closes them,
// also after the page stopped listening (a reload must not leave the tool blocked on a full pipe),
// then the exit record goes out.
void stream_creation(process::Child child, app::Channel channel) {
    // Both line callbacks share this flag without a lock, so they must not run at the same time.
    // Once a send fails, later lines are still read but dropped.
    bool page_gone = false;
    auto send = [&](const nlohmann::ordered_json& record) {
        if (page_gone)
            return;
        if (!channel.send(record))
            page_gone = true;
    };
    auto decode = [](std::string&& raw) {
        auto line = text::lossy_utf8(raw);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    };
    child.pump_lines(
        [&](std::string&& raw) {
            auto line = decode(std::move(raw));
            // Output that isn't JSON is sent as a `stderr` record, so the page receives it as
            // plain text beside the real error output.
            auto value = strict::parse_ordered(line);
            nlohmann::ordered_json record;
            record["type"] = value ? "line" : "stderr";
            if (value)
                record["line"] = std::move(*value);
            else
                record["text"] = line;
            send(record);
        },
        [&](std::string&& raw) {
            nlohmann::ordered_json record;
            record["type"] = "stderr";
            record["text"] = strip_ansi(decode(std::move(raw)));
            send(record);
        });
    // Waiting comes after both pipes have closed, which makes the exit record the last one. It is
    // attempted even if the page has gone, and its code is null when a signal ended the tool or
    // its exit was lost.
    auto exit = child.wait();
    nlohmann::ordered_json record;
    record["type"] = "exit";
    record["code"] =
        exit.signaled || exit.lost ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(exit.code);
    (void)channel.send(record);
}

} // namespace

// Success means the tool was started, not that the workspace exists. Later failures, including
// exit code 200 for a tool that wasn't found, reach the caller only through the exit record.
Result<void> create(const Launcher& launcher, const fs::path& project_dir,
                    const ws_records::CreateOptions& options, const app::Channel& on_event) {
    auto args = TRY(create_args(options));
    TRY(ensure_project_dir(project_dir));
    auto child = process::spawn(launcher.shell(project_dir, args));
    if (!child)
        return std::unexpected(AppError::ws_failed(child.error()));
    // The thread owns the child and its own copy of the channel, because it outlives this call.
    // `std::thread` throws when no thread can be started, and that is turned into an ordinary
    // error.
    try {
        std::thread(stream_creation, std::move(*child), on_event).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(AppError::ws_failed(e.what()));
    }
    return {};
}

Result<void> ws_create(app::App& app, std::int64_t project_id, ws_records::CreateOptions options,
                       const app::Channel& on_event) {
    projects::Project project;
    {
        auto conn = app.state<db::Db>().lock();
        project = TRY(projects::get_project(*conn, project_id));
    }
    // Whatever profile the caller sent is replaced by the one detected from the project's
    // directory. Detection runs between the two lock scopes, so the database isn't held during it,
    // and a failed sync returns before the tool is started.
    options.profile = projects::detect_profile(project.path);
    {
        auto conn = app.state<db::Db>().lock();
        if (auto r = projects::sync_profile(*conn, project, options.profile); !r)
            return std::unexpected(db::app_error(r.error()));
    }
    return create(Launcher::from_app(app), project.path, options, on_event);
}

Result<ws_records::FinishResult> finish(const Launcher& launcher, const fs::path& project_dir,
                                        const std::string& site, const std::string& mode, bool cleanup,
                                        const std::optional<std::string>& message) {
    // The mode is turned into a flag by prefixing `--`, so this check also limits which flags can
    // be formed: `pr` becomes `--pr`.
    if (mode != "pr" && mode != "merge" && mode != "abandon")
        return std::unexpected(AppError::invalid(fmt::format("unknown finish mode `{}`", mode)));
    std::vector<std::string> args{"finish", site, "--" + mode, "--json"};
    if (cleanup)
        args.push_back("--cleanup");
    // A blank message is left out, but one with content is passed on untrimmed.
    if (message && !text::trim_space(*message).empty()) {
        args.push_back("--message");
        args.push_back(*message);
    }
    auto out = TRY(run(launcher, project_dir, args));
    auto lines = split_lines(out);
    // Searches from the end and skips lines that aren't JSON. The last JSON line decides: if it
    // isn't a readable `finished` event, the search stops there and the call fails, even if an
    // earlier line was one.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto parsed = strict::parse(*it);
        if (!parsed)
            continue;
        const auto& j = *parsed;
        auto event = j.is_object() ? j.find("event") : j.end();
        if (event != j.end() && *event == "finished")
            if (auto r = ws_records::FinishResult::from_json(j))
                return std::move(*r);
        break;
    }
    return std::unexpected(AppError::ws_failed("ws finish ended without a finished event"));
}

} // namespace ws
