/*
 * Flattens a script, its $0, the start-up files and the arguments into one argument vector.
 */
#include "login_shell.hpp"

namespace login_shell {

std::vector<std::string> login_shell_argv(std::string_view script, std::string_view dollar0,
                                          const std::vector<std::filesystem::path>& files,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(4 + files.size() + args.size());
    out.emplace_back("-lc");
    out.emplace_back(script);
    out.emplace_back(dollar0);
    // The count tells the sourcing loop where the files end: with two files, $1 is "2" and `args`
    // begin at $4.
    out.push_back(std::to_string(files.size()));
    for (const auto& f : files)
        out.push_back(f.string());
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

} // namespace login_shell
