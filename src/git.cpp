#include "git.hpp"

#include "text.hpp"

namespace git {

namespace {

process::Spec command(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    process::Spec spec;
    spec.program = "git";
    spec.args = {"-C", folder.string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return spec;
}

} // namespace

std::expected<std::string, std::string> finish(const process::Spec& spec) {
    auto out = process::run(spec);
    if (!out)
        return std::unexpected(out.error());
    auto stdout_text = std::string(text::trim(text::lossy_utf8(out->out)));
    if (out->exit.success())
        return stdout_text;
    auto stderr_text = std::string(text::trim(text::lossy_utf8(out->err)));
    return std::unexpected(stderr_text.empty() ? stdout_text : stderr_text);
}

std::expected<std::string, std::string> run(const std::filesystem::path& folder,
                                            const std::vector<std::string>& args) {
    return finish(command(folder, args));
}

std::expected<std::string, std::string> run_with_index(const std::filesystem::path& folder,
                                                       const std::filesystem::path& index_file,
                                                       const std::vector<std::string>& args) {
    auto spec = command(folder, args);
    spec.env.emplace_back("GIT_INDEX_FILE", index_file.string());
    return finish(spec);
}

} // namespace git
