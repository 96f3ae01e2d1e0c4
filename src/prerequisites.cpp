/*
 * Asks the user's login shell where each required tool is and turns its printed lines into a fixed
 * list of results. check reads the start-up files from the database and passes them to lookup,
 * which runs the shell under a time limit and gives the output to parse_lookup. A tool that was
 * not found is a result without a path, while a shell that cannot be run or takes too long is an
 * error.
 */
#include "prerequisites.hpp"

#include "app.hpp"
#include "db.hpp"
#include "login_shell.hpp"
#include "platform/process.hpp"
#include "settings.hpp"
#include "text.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace prerequisites {

namespace {

std::optional<std::string> counted_path(std::string_view found, bool command_line_tools) {
    auto path = std::string(text::trim_space(found));
    // The lookup prints an empty path for a missing tool, and a relative one does not count.
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    // On macOS these two exist as placeholders even before the developer tools are installed, so
    // there they prove nothing.
    if (!command_line_tools && (path == "/usr/bin/git" || path == "/usr/bin/python3"))
        return std::nullopt;
    return path;
}

// The text after the tab of the first line for `name`, or none.
std::optional<std::string_view> line_for(std::string_view output, std::string_view name) {
    while (!output.empty()) {
        auto nl = output.find('\n');
        auto line = output.substr(0, nl);
        // A last line without a newline leaves the rest empty, which ends the loop after that
        // line.
        output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        auto tab = line.find('\t');
        if (tab != std::string_view::npos && line.substr(0, tab) == name)
            return line.substr(tab + 1);
    }
    return std::nullopt;
}

} // namespace

std::vector<Tool> parse_lookup(std::string_view output, bool command_line_tools) {
    std::vector<Tool> out;
    for (auto name : TOOLS) {
        Tool t{std::string(name), std::nullopt};
        // Going by name and not by line order lets stray output from the shell pass unnoticed.
        if (auto found = line_for(output, name))
            t.path = counted_path(*found, command_line_tools);
        out.push_back(std::move(t));
    }
    return out;
}

error::Result<std::vector<Tool>> lookup(const std::vector<std::filesystem::path>& startup_files,
                                        std::chrono::milliseconds time_limit) {
    std::vector<std::string> names(TOOLS.begin(), TOOLS.end());
    process::Spec spec;
    spec.program = std::string(login_shell::kLoginShell);
    spec.args = login_shell::login_shell_argv(kLookupScript, "prerequisites", startup_files, names);
    // Without a home folder the lookup runs where the application runs.
    if (const char* home = std::getenv("HOME"); home && *home)
        spec.cwd = home;
    spec.time_limit = time_limit;
    auto run = process::run(spec);
    if (!run)
        return std::unexpected(
            error::AppError::invalid(fmt::format("cannot run {}: {}", spec.program, run.error())));
    if (run->exit.timed_out)
        return std::unexpected(error::AppError::invalid(
            fmt::format("{} did not finish the tool lookup within {} s", spec.program,
                        std::chrono::ceil<std::chrono::seconds>(time_limit).count())));
    // The shell's exit status is not looked at; the lines it printed decide.
    return parse_lookup(text::lossy_utf8(run->out), has_command_line_tools());
}

bool has_command_line_tools() {
    return true;
}

error::Result<std::vector<Tool>> check(app::App& app) {
    std::vector<std::filesystem::path> files;
    {
        // The block releases the database before the shell runs, which can take up to the whole
        // time limit.
        auto conn = app.state<db::Db>().lock();
        files = settings::startup_file_paths(*conn);
    }
    return lookup(files);
}

} // namespace prerequisites
