#include "git.hpp"

#include "text.hpp"
#include "try.hpp"

namespace git {

namespace {

process::Spec command(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    process::Spec spec;
    spec.program = "git";
    spec.args = {"-C", folder.string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return spec;
}

// The trimmed standard error, or the trimmed standard output when that is empty.
std::string error_text(const process::Output& out) {
    auto stderr_text = std::string(text::trim(text::lossy_utf8(out.err)));
    return stderr_text.empty() ? std::string(text::trim(text::lossy_utf8(out.out))) : stderr_text;
}

} // namespace

std::expected<std::string, std::string> finish(const process::Spec& spec) {
    auto out = TRY(process::run(spec));
    if (!out.exit.success())
        return std::unexpected(error_text(out));
    return std::string(text::trim(text::lossy_utf8(out.out)));
}

std::expected<std::string, std::string>
run_untrimmed(const std::filesystem::path& folder, const std::vector<std::string>& args,
              const std::optional<std::filesystem::path>& index_file) {
    auto spec = command(folder, args);
    if (index_file)
        spec.env.emplace_back("GIT_INDEX_FILE", index_file->string());
    auto out = TRY(process::run(spec));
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
    auto spec = command(folder, args);
    spec.env.emplace_back("GIT_INDEX_FILE", index_file.string());
    return finish(spec);
}

std::expected<std::string, std::string> read(const std::filesystem::path& folder,
                                             std::vector<std::string> args) {
    args.insert(args.begin(), "--no-optional-locks");
    return run(folder, args);
}

std::vector<std::string> split_z(std::string_view listing) {
    std::vector<std::string> out;
    while (!listing.empty()) {
        auto nul = listing.find('\0');
        if (auto piece = listing.substr(0, nul); !piece.empty())
            out.emplace_back(piece);
        if (nul == std::string_view::npos)
            break;
        listing.remove_prefix(nul + 1);
    }
    return out;
}

} // namespace git
