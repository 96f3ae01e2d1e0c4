/*
 * Builds git command lines as process specs, runs them and turns each outcome into output text or
 * error text. Most runs are built by command and end in finish, which trims the output and picks
 * the error; run_untrimmed skips finish to keep the bytes exact. Background reads add a time limit
 * held in one process-wide atomic, and run_remote makes such a read to learn the ssh setting
 * before its own command.
 */
#include "git.hpp"

#include "text.hpp"
#include "try.hpp"

#include <cstdlib>

namespace git {

namespace {

// With GIT_INDEX_FILE set for the child when `index_file` is given.
process::Spec command(const std::filesystem::path& folder, const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& index_file = {}) {
    process::Spec spec;
    spec.program = "git";
    spec.args = {"-C", folder.string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    // No terminal is ours to ask on: a credential git cannot find is git's error at once.
    spec.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    if (index_file)
        spec.env.emplace_back("GIT_INDEX_FILE", index_file->string());
    return spec;
}

// "git <subcommand>": the first argument after -C <folder> that is not an option.
std::string described(const process::Spec& spec) {
    // Index 2 is the first argument after -C and the folder: for "--no-optional-locks", "status"
    // the option is passed over and the answer is "git status".
    for (std::size_t i = 2; i < spec.args.size(); ++i)
        if (!spec.args[i].starts_with("-"))
            return "git " + spec.args[i];
    return "git";
}

// The trimmed standard error, or the trimmed standard output when that is empty.
std::string error_text(const process::Output& out) {
    auto stderr_text = std::string(text::trim(text::lossy_utf8(out.err)));
    // Some failures are explained on standard output only, such as a commit with nothing to
    // commit.
    return stderr_text.empty() ? std::string(text::trim(text::lossy_utf8(out.out))) : stderr_text;
}

} // namespace

std::atomic<std::int64_t>& read_time_limit_ms() {
    static std::atomic<std::int64_t> ms{60'000};
    return ms;
}

std::expected<std::string, std::string> finish(const process::Spec& spec) {
    auto out = TRY(process::run(spec));
    // Tested before the exit status, so that a run ended by its limit gets its own message. The
    // limit is dereferenced here: timed_out must imply that the spec has one.
    if (out.exit.timed_out)
        return std::unexpected(process::no_answer(described(spec), *spec.time_limit));
    if (!out.exit.success())
        return std::unexpected(error_text(out));
    return std::string(text::trim(text::lossy_utf8(out.out)));
}

std::expected<std::string, std::string>
run_untrimmed(const std::filesystem::path& folder, const std::vector<std::string>& args,
              const std::optional<std::filesystem::path>& index_file) {
    // No time-out test is needed, since command sets no limit.
    auto out = TRY(process::run(command(folder, args, index_file)));
    if (!out.exit.success())
        return std::unexpected(error_text(out));
    return std::move(out.out);
}

std::expected<std::string, std::string> run(const std::filesystem::path& folder,
                                            const std::vector<std::string>& args) {
    return finish(command(folder, args));
}

std::expected<std::string, std::string> run_with_index(const std::filesystem::path& folder,
                                                       const std::filesystem::path& index_file,
                                                       const std::vector<std::string>& args) {
    return finish(command(folder, args, index_file));
}

std::expected<std::string, std::string> run_input(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& args, std::string input,
                                                  const std::optional<std::filesystem::path>& index_file) {
    auto spec = command(folder, args, index_file);
    spec.input = std::move(input);
    return finish(spec);
}

// Each name is terminated, the last one too: "a" and "b" give four bytes. No names give an empty
// string.
std::string nul_list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        out += n;
        out += '\0';
    }
    return out;
}

std::expected<std::string, std::string> read(const std::filesystem::path& folder,
                                             std::vector<std::string> args) {
    // This is an option of git itself, so it must stand before the subcommand; command then puts
    // -C and the folder in front of it.
    args.insert(args.begin(), "--no-optional-locks");
    auto spec = command(folder, args);
    // Loaded for each call, so a changed limit applies from the next read on.
    spec.time_limit = std::chrono::milliseconds(read_time_limit_ms().load());
    return finish(spec);
}

std::optional<std::string> batch_ssh_command(const std::optional<std::string>& users) {
    if (!users)
        return "ssh -o BatchMode=yes";
    // git's own test of whether its ssh command is OpenSSH: the first word's last path part.
    auto command = text::trim_space(*users);
    // Without a blank the whole text is the program. For "'/usr/bin/ssh' -i k" the first word
    // loses its quotes below and its file name is ssh, so the option is appended.
    auto program = command.substr(0, command.find_first_of(" \t"));
    if (program.size() >= 2 && (program.front() == '\'' || program.front() == '"') &&
        program.back() == program.front())
        program = program.substr(1, program.size() - 2);
    if (std::filesystem::path(program).filename() != "ssh")
        return std::nullopt;
    return command + " -o BatchMode=yes";
}

std::expected<std::string, std::string> run_remote(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& args) {
    auto spec = command(folder, args);
    std::optional<std::string> users;
    // The order follows git's own precedence. An empty variable counts as unset, and a failed
    // config read, as for an unset key, falls through to GIT_SSH. That case returns early because
    // a GIT_SSH_COMMAND set here would override the user's program.
    if (const char* v = std::getenv("GIT_SSH_COMMAND"); v && *v) {
        users = v;
    } else if (auto configured = read(folder, {"config", "--get", "core.sshCommand"});
               configured && !configured->empty()) {
        users = *configured;
    } else if (const char* program = std::getenv("GIT_SSH"); program && *program) {
        // A program of the user's own, which git starts without a shell: its options are its own.
        return finish(spec);
    }
    if (auto batch = batch_ssh_command(users))
        spec.env.emplace_back("GIT_SSH_COMMAND", *batch);
    return finish(spec);
}

std::vector<std::string> split_z(std::string_view listing) {
    std::vector<std::string> out;
    while (!listing.empty()) {
        auto nul = listing.find('\0');
        if (auto piece = listing.substr(0, nul); !piece.empty())
            out.emplace_back(piece);
        // The last piece needs no NUL after it. The loop must end here, because npos + 1 wraps to
        // 0 and would remove nothing, repeating that piece forever.
        if (nul == std::string_view::npos)
            break;
        listing.remove_prefix(nul + 1);
    }
    return out;
}

} // namespace git
