/*
 * Finds, checks and installs a newer release of the application, from a background thread or when
 * a caller asks. check() fetches the release document, compares versions and stores the result in
 * Updates' state; install_update() needs that stored release, downloads its archive into memory
 * and verifies the signature before unpacking. The new files go into a folder beside the installed
 * one, are flushed to disk and then swapped into place. State and configuration are copied out
 * under one mutex, so network and disk work run without it; a second mutex guards the stop flag.
 */
#include "updater.hpp"

#include "app.hpp"
#include "build_config.hpp"
#include "error.hpp"
#include "logging.hpp"
#include "overrides.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <new>
#include <sodium.h>

namespace fs = std::filesystem;

namespace updater {

namespace {

auto log() {
    return logging::logger("updater");
}

// --- HTTP -----------------------------------------------------------------------------------

// One GET of the updater's: redirects followed (to http and https only), the answer taken as it is
// sent, abandoned when the checker stops.
http::Request get_request(Updates& updates, const Config& config, std::string url, const char* accept) {
    http::Request r;
    r.url = std::move(url);
    r.headers = {{"Accept", accept}, {"User-Agent", fmt::format("tavrick/{}", build::kVersion)}};
    r.follow_redirects = true;
    // verify() checks the signature over the downloaded bytes, so they must arrive just as they
    // were signed: a body decompressed on the way would not match.
    r.decompress = false;
    r.connect_limit = config.connect_time_limit;
    // Holds a reference, so `updates` must outlive the request.
    r.abandon = [&updates] { return updates.stopping(); };
    return r;
}

// The most of an announced size reserved before its bytes come: far above any real archive.
constexpr std::uint64_t kReservedAtMost = std::uint64_t{256} << 20;

// The client is null when its creation failed in the constructor; that surfaces here, as an error
// of the request.
std::expected<http::Response, std::string> get(Updates& updates, const http::Request& r) {
    if (!updates.client())
        return std::unexpected(std::string("cannot start an HTTP request"));
    return updates.client()->send(r);
}

// --- Versions and the release document ------------------------------------------------------

struct Version {
    // An empty `pre` means a full release, which compare_pre() ranks above a pre-release of the
    // same three numbers.
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// One of a version's three numbers: an empty part or a leading zero is refused, so `0` gets past
// this test and `01` does not.
std::optional<std::uint64_t> numeric(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    return text::plain_decimal(s);
}

// The parts are views into `s`, whose text must outlive them. Empty parts are kept: `1..2` gives
// `1`, an empty part and `2`, and an empty text gives one empty part. parse_version() relies on
// this to refuse malformed versions.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        s.remove_prefix(at + 1);
    }
}

// Cuts the text down from its end: `1.4.0-rc.2+b7` first loses `+b7`, then gives the identifiers
// `rc` and `2`, and leaves `1.4.0` for the numbers. Exactly three numbers are needed, so `1.4`
// gives nothing.
std::optional<Version> parse_version(std::string_view s) {
    s = s.substr(0, s.find('+')); // build metadata does not order versions
    Version v;
    // The `+` part is gone by now, so a dash inside it (`1.4.0+a-b`) does not start a pre-release.
    // The first dash counts; later ones belong to the identifiers, as in `1.4.0-rc-1`.
    auto dash = s.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(s.substr(dash + 1), '.')) {
            if (id.empty())
                return std::nullopt;
            v.pre.emplace_back(id);
        }
        s = s.substr(0, dash);
    }
    auto parts = split(s, '.');
    if (parts.size() != 3)
        return std::nullopt;
    auto a = numeric(parts[0]), b = numeric(parts[1]), c = numeric(parts[2]);
    if (!a || !b || !c)
        return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

// Negative, zero or positive as `a` comes before, equals or follows `b`. The first pair of
// identifiers that differs decides; when one list runs out first, it is the lower. So `rc` <
// `rc.2` < `rc.10` < an empty list, the full release.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Two numbers compare by value, so 10 follows 9; as text `10` would come first.
        auto na = text::plain_decimal(a[i]), nb = text::plain_decimal(b[i]);
        if (na && nb && *na != *nb)
            return *na < *nb ? -1 : 1;
        // A number ranks below a word: `1.4.0-5` comes before `1.4.0-alpha`.
        if (na.has_value() != nb.has_value())
            return na ? -1 : 1;
        if (!na && a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The length is tested before a character is read, so a place past the end gives nothing.
// release_date() relies on this for a short zone.
std::optional<int> two_digits(std::string_view s, std::size_t at) {
    if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
        !std::isdigit(static_cast<unsigned char>(s[at + 1])))
        return std::nullopt;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

std::expected<std::string, std::string> required_text(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::unexpected(fmt::format("the release document has no text `{}`", key));
    return it->get<std::string>();
}

// --- Signatures -----------------------------------------------------------------------------

std::optional<std::string> base64(std::string_view text) {
    // Decoded bytes take less room than their base64 text, so the text's length is enough for the
    // buffer; resize() then cuts it to what was written.
    std::string out(text.size(), '\0');
    size_t len = 0;
    // Blanks and line ends among the characters are skipped. As no end pointer is passed, any
    // other foreign character fails the whole decoding instead of ending it early.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \r\n\t", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines are views into `text`, without a `\r` at their end. Trailing empty lines are dropped,
// so a final newline does not add to the count, which verify() expects to be four for a signature.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto l : split(text, '\n')) {
        if (l.ends_with('\r'))
            l.remove_suffix(1);
        out.push_back(l);
    }
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// The key or signature line of a minisign file: the one after the untrusted comment.
std::optional<std::string_view> payload_line(const std::vector<std::string_view>& lines) {
    if (lines.empty())
        return std::nullopt;
    // A key given without its comment line is accepted: the first line is then the payload.
    if (!lines[0].starts_with("untrusted comment:"))
        return lines[0];
    if (lines.size() < 2)
        return std::nullopt;
    return lines[1];
}

// Reads 64 bytes from `sig` and 32 from `key` without looking at their lengths, so the caller must
// check these first, as verify() does.
bool ed25519(const std::string& sig, std::string_view message, const std::string& key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// --- Archives -------------------------------------------------------------------------------

bool within(const fs::path& dir, const fs::path& p) {
    // Whole path components are compared, so `/opt/app/lib` lies within `/opt/app` and
    // `/opt/apple` does not. This looks at the text alone; links on the disk are not followed.
    auto d = dir.lexically_normal();
    auto n = p.lexically_normal();
    auto mismatch = std::mismatch(d.begin(), d.end(), n.begin(), n.end());
    // A `dir` with a trailing separator iterates with an empty last component that `p` need not
    // have; a mismatch at just that component still counts as within.
    return mismatch.first == d.end() || (std::next(mismatch.first) == d.end() && mismatch.first->empty());
}

// The entry's place below `dir`, or an error for a name that would land outside it.
std::expected<fs::path, std::string> entry_path(const fs::path& dir, const char* name) {
    if (!name || !*name)
        return std::unexpected(std::string("the update archive holds an entry without a name"));
    fs::path rel(name);
    if (rel.is_absolute())
        return std::unexpected(fmt::format("the update archive entry `{}` has an absolute path", name));
    // Refused even where the whole would stay inside, as in `a/../b`, so no name can climb before
    // it is joined to `dir`.
    for (const auto& part : rel)
        if (part == "..")
            return std::unexpected(
                fmt::format("the update archive entry `{}` leads outside the update", name));
    return (dir / rel).lexically_normal();
}

// The text belongs to the archive handle, so a copy is returned that outlives it. libarchive may
// have no text for a failure, hence the fallback.
std::string archive_text(archive* a) {
    const char* e = archive_error_string(a);
    return e ? e : "the update archive cannot be read";
}

// A full disk (or quota) in words, with the folder the update was to go beside; nothing for any
// other failure.
std::optional<std::string> no_space(int e, const fs::path& beside) {
    if (e != ENOSPC && e != EDQUOT)
        return std::nullopt;
    return fmt::format("there is not enough space beside {} to unpack the update: {}", beside.string(),
                       std::strerror(e));
}

// Must be called before anything else is done with `out`: libarchive keeps the number and text of
// the latest error.
std::string write_failure(archive* out, const fs::path& beside) {
    return no_space(archive_errno(out), beside).value_or(archive_text(out));
}

// The regular files unpacked whose entries declare a size, with that size.
using Declared = std::map<fs::path, la_int64_t>;

// The disk writer answers a failed write() with a mere warning and then extends the file to its
// declared size, a hole where the data should be: anything short of OK ends the unpacking.
std::expected<void, std::string> unpack_entries(archive* in, archive* out, const fs::path& dir,
                                                const fs::path& beside, Declared& declared) {
    // Each entry's path is rewritten to lie below `dir` before its header goes to the writer.
    // `declared` collects the sizes that settle() checks once the writer is closed.
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF)
            return {};
        // A header read with a mere warning is still used; the codes below ARCHIVE_WARN are
        // failures.
        if (r < ARCHIVE_WARN)
            return std::unexpected(archive_text(in));
        auto target = TRY(entry_path(dir, archive_entry_pathname(entry)));
        auto type = archive_entry_filetype(entry);
        const char* hard = archive_entry_hardlink(entry);
        if (hard) {
            // A hard link's target is named relative to the archive. It is moved below `dir` like
            // the entry's own path; left as it is, the writer would look for it from the working
            // directory.
            auto link = TRY(entry_path(dir, hard));
            archive_entry_set_hardlink(entry, link.c_str());
        } else if (type == AE_IFLNK) {
            const char* to = archive_entry_symlink(entry);
            // A symlink is resolved from the folder that holds it: in `lib/a`, `../bin/x` leads to
            // `bin/x` below `dir`, while `../../x` leads out. The link's text is stored unchanged.
            fs::path link_target(to ? to : "");
            if (link_target.empty() || link_target.is_absolute() ||
                !within(dir, target.parent_path() / link_target))
                return std::unexpected(fmt::format("the update archive link `{}` points outside the update",
                                                   archive_entry_pathname(entry)));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(
                fmt::format("the update archive entry `{}` is not a file", archive_entry_pathname(entry)));
        }
        // A later entry for the same path replaces the earlier file, so its size must replace the
        // record too. One without a size erases it, or settle() would hold the new file to the old
        // number.
        if (!hard && type == AE_IFREG && archive_entry_size_is_set(entry))
            declared[target] = archive_entry_size(entry);
        else
            declared.erase(target);
        archive_entry_set_pathname(entry, target.c_str());
        // Drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(out, entry) < ARCHIVE_WARN)
            return std::unexpected(write_failure(out, beside));
        const void* block;
        size_t size;
        la_int64_t offset;
        while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
                return std::unexpected(write_failure(out, beside));
        // ARCHIVE_EOF here ends this entry's data, not the archive; any other code means the data
        // could not be read in full.
        if (r != ARCHIVE_EOF)
            return std::unexpected(archive_text(in));
        if (archive_write_finish_entry(out) != ARCHIVE_OK)
            return std::unexpected(write_failure(out, beside));
    }
}

// The file is named relative to `dir`, so the message shows its place in the update and not the
// temporary folder.
std::string flush_failure(int e, const fs::path& file, const fs::path& dir, const fs::path& beside) {
    return no_space(e, beside).value_or(fmt::format("cannot write the update's `{}`: {}",
                                                    file.lexically_relative(dir).string(), std::strerror(e)));
}

// Every regular file has the size its entry declares and is on the disk, and so are the folders'
// entries: a write the disk took only into its cache cannot slip into the swap.
std::expected<void, std::string> settle(const fs::path& dir, const fs::path& beside,
                                        const Declared& declared) {
    for (const auto& [file, size] : declared) {
        auto now = files::flush(file);
        if (!now)
            return std::unexpected(flush_failure(now.error(), file, dir, beside));
        if (now->kind != files::Kind::regular || now->size != static_cast<std::uint64_t>(size))
            return std::unexpected(fmt::format("the update's `{}` was written in part ({} of {} bytes)",
                                               file.lexically_relative(dir).string(), now->size, size));
    }
    // The walk below does not report `dir` itself, so the list starts with it; otherwise its own
    // entries would not be flushed.
    std::vector<fs::path> folders{dir};
    std::error_code ec;
    // is_directory() follows links, hence the second test: a link to a folder is left out, as its
    // target inside the update is reached by its own path.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path());
    if (ec)
        return std::unexpected(fmt::format("cannot read the unpacked update: {}", ec.message()));
    for (const auto& folder : folders)
        if (auto now = files::flush(folder); !now)
            return std::unexpected(flush_failure(now.error(), folder, dir, beside));
    return {};
}

// `beside` serves the messages alone: an install unpacks into a staging folder, but a full disk is
// reported with the installed one.
std::expected<void, std::string> unpack_beside(std::string_view bytes, const fs::path& dir,
                                               const fs::path& beside) {
    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
    archive_read_support_filter_all(in.get());
    archive_read_support_format_all(in.get());
    // entry_path() and within() judge names, not the disk. The two SECURE flags make the writer
    // itself refuse a path that runs through a symlink or holds `..`. ARCHIVE_EXTRACT_PERM
    // restores the permissions as given, without the umask.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected(archive_text(in.get()));
    Declared declared;
    auto r = unpack_entries(in.get(), out.get(), dir, beside, declared);
    // Closing applies what the writer put off, such as the times of folders, so it comes before
    // settle() flushes. It runs after a failed unpacking too, but then the first error is the one
    // reported.
    if (archive_write_close(out.get()) != ARCHIVE_OK && r)
        return std::unexpected(write_failure(out.get(), beside));
    TRY(r);
    return settle(dir, beside, declared);
}

// --- Staging beside the install folder -----------------------------------------------------

// Installs take turns: each stages, checks and swaps alone, and a sweep never meets a folder that
// this process is staging.
std::mutex installing;

// The install folder without a trailing separator.
fs::path install_folder(const fs::path& install_dir) {
    // `/opt/app/` has an empty filename, and its parent_path() is `/opt/app`, the folder itself.
    // Without the separator, callers get the real name and the real parent, and so stage beside
    // the folder and not inside it.
    auto dir = install_dir.lexically_normal();
    if (!dir.has_filename())
        dir = dir.parent_path();
    return dir;
}

// For `/opt/app` this is `.app.update-`. create() makes names from it and the sweep recognizes
// leftovers by it, so both must keep using the same form.
std::string staging_prefix(const fs::path& dir) {
    return "." + dir.filename().string() + ".update-";
}

// A staging folder's name (the prefix and mkdtemp's six letters or digits), or that of the old
// files set aside by a swap without exchange (the same with ".old").
bool is_staging_name(std::string_view name, std::string_view prefix) {
    // With the prefix `.app.update-`, both `.app.update-a1B2c3` and `.app.update-a1B2c3.old` pass.
    // A tail of another length or with other characters does not, which keeps the sweep away from
    // unrelated folders.
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    if (name.ends_with(".old"))
        name.remove_suffix(4);
    return name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// A staging folder beside the install folder, locked while the install uses it, and removed with
// all it holds at the end: after the swap that is the old files, after a failure the new ones.
class Staging {
  public:
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        // The members are destroyed after this body, so the lock is still held while the folder
        // goes. An empty path means that create() did not succeed. Errors are ignored: the sweep
        // can take what stays behind.
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }

    std::expected<void, std::string> create(const fs::path& dir) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            // The folder lies beside the installed one because the swap renames, which works
            // within a single file system. mkdtemp writes the final name over the X's in
            // `pattern`.
            auto pattern = (dir.parent_path() / (staging_prefix(dir) + "XXXXXX")).string();
            if (!::mkdtemp(pattern.data()))
                return std::unexpected(fmt::format("cannot prepare the update beside {}: {}", dir.string(),
                                                   std::strerror(errno)));
            // A missing lock does not stop the install. A lock that was obtained counts if the
            // path still leads to the locked folder; otherwise the next attempt makes a new one.
            lock_ = files::lock_folder(pattern);
            // Another process's sweep may take the folder between its creation and its lock.
            if (!lock_ || files::is_same_file(lock_.get(), pattern)) {
                // Set once the folder is accepted, so the destructor does not touch one that was
                // given up.
                path_ = pattern;
                return {};
            }
        }
        return std::unexpected(
            fmt::format("cannot prepare the update beside {}: its folder keeps vanishing", dir.string()));
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    fd::Fd lock_;
};

// The restart starts `program`: without it as an executable file the folder could not start.
std::expected<void, std::string> check_program(const fs::path& staging, const fs::path& program) {
    // `program` must be relative: joining an absolute path would discard `staging` and test some
    // other file. target_of() yields a relative one.
    auto file = staging / program;
    if (!files::info(file))
        return std::unexpected(
            fmt::format("the update holds no `{}`: it could not be started", program.string()));
    if (!files::is_executable_file(file))
        return std::unexpected(fmt::format(
            "the update's `{}` is not an executable file: it could not be started", program.string()));
    return {};
}

// After an exchange `staging` holds the old files, and the caller's Staging object removes them.
// After the two renames `staging` no longer exists, and the old files are removed here.
std::expected<void, std::string> swap_into_place(const fs::path& staging, const fs::path& install_dir) {
    auto swapped = files::exchange(staging, install_dir);
    if (swapped)
        return {};
    // These two codes tell that the kernel or the file system cannot exchange folders. Any other
    // error is final.
    if (swapped.error() != EINVAL && swapped.error() != ENOSYS)
        return std::unexpected(
            fmt::format("cannot replace {}: {}", install_dir.string(), std::strerror(swapped.error())));
    // Without an atomic exchange: the old files step aside and come back when the new ones fail.
    // Locked meanwhile, they are no sweep's to take.
    auto aside = staging;
    // With this ending the name still passes is_staging_name(), so a later sweep can remove the
    // folder if the process dies before it does so itself.
    aside += ".old";
    auto old_files = files::lock_folder(install_dir);
    // The old folder must leave first, because a folder cannot be renamed onto one that is not
    // empty.
    if (auto moved = files::rename(install_dir, aside); !moved)
        return std::unexpected(fmt::format("cannot replace {}: {}", install_dir.string(), moved.error()));
    if (auto moved = files::rename(staging, install_dir); !moved) {
        (void)files::rename(aside, install_dir);
        return std::unexpected(fmt::format("cannot replace {}: {}", install_dir.string(), moved.error()));
    }
    // The new version is in place by now, so failing to remove the old one does not fail the
    // install.
    std::error_code ec;
    fs::remove_all(aside, ec);
    return {};
}

// Where this application is installed, and the path below that folder of the file the restart
// starts (its name alone when it lies elsewhere).
struct Target {
    fs::path dir;
    fs::path program;
};

Target target_of(const Config& config, const app::App& app) {
    auto executable = config.executable ? *config.executable : app.executable();
    Target t;
    t.dir = config.install_dir ? *config.install_dir : executable.parent_path();
    // `/opt/app/bin/run` with the folder `/opt/app` gives `bin/run`. The result is empty when the
    // paths cannot be related, starts with `..` when the file lies outside and is `.` when both
    // are the same; the bare file name then takes its place.
    t.program = executable.lexically_normal().lexically_relative(install_folder(t.dir));
    if (t.program.empty() || *t.program.begin() == ".." || t.program == ".")
        t.program = executable.filename();
    return t;
}

// Returns a copy, so callers work without the mutex, which check() locks for itself.
Config config_of(Updates& u) {
    std::lock_guard lock(u.mutex);
    return u.config;
}

} // namespace

// --- Public pieces --------------------------------------------------------------------------

std::string architecture() {
    auto machine = host::kernel().machine;
    return machine.empty() ? "unknown" : machine;
}

// The placeholders are replaced in the joined text, so those in `base_url` are filled as well.
std::string endpoint(const std::string& base_url, const std::string& current_version) {
    std::string text = base_url + "/tavrick/updates/{{target}}/{{arch}}/{{current_version}}";
    auto replace = [&](std::string_view from, const std::string& to) {
        // The search resumes behind the inserted value, so a value that contains its own
        // placeholder cannot make the loop endless.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replace("{{target}}", "linux");
    replace("{{arch}}", architecture());
    replace("{{current_version}}", current_version);
    return text;
}

// Equal versions are not newer, and build metadata makes no difference: `1.4.0+2` against `1.4.0`
// gives false. A text that is no version is an error and not false, so a malformed release does
// not pass for an old one.
std::expected<bool, std::string> is_newer(std::string_view candidate, std::string_view current) {
    auto a = parse_version(candidate), b = parse_version(current);
    if (!a)
        return std::unexpected(fmt::format("`{}` is not a version", candidate));
    if (!b)
        return std::unexpected(fmt::format("`{}` is not a version", current));
    // The tuples compare number by number: 1.10.0 is above 1.9.7 by its second one. Pre-releases
    // matter when all three are equal.
    auto ta = std::tie(a->major, a->minor, a->patch), tb = std::tie(b->major, b->minor, b->patch);
    if (ta != tb)
        return ta > tb;
    return compare_pre(a->pre, b->pre) > 0;
}

// Checks the text and rewrites it: a time of `T09:03:00.120Z` becomes ` 9:03:00.12 +00:00:00`. The
// hour loses its leading zero, the fraction its trailing ones, and the offset gains seconds.
std::expected<std::string, std::string> release_date(std::string_view s) {
    auto bad = [&] { return std::unexpected(fmt::format("`{}` is not an RFC 3339 date", s)); };
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':')
        return bad();
    for (std::size_t i : {0u, 1u, 2u, 3u})
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return bad();
    auto month = two_digits(s, 5), day = two_digits(s, 8), hour = two_digits(s, 11),
         minute = two_digits(s, 14), second = two_digits(s, 17);
    if (!month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
        *hour > 23 || *minute > 59 || *second > 60)
        return bad();
    // The character after the seconds. It exists, as the text was found to have at least 20
    // characters.
    std::size_t at = 19;
    std::string fraction;
    if (s[at] == '.') {
        ++at;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
            fraction += s[at++];
        if (fraction.empty() || fraction.size() > 9)
            return bad();
    }
    // `.120` becomes `.12` and `.000` becomes `.0`, since one digit is kept. A time without a
    // fraction gets `.0` too.
    while (fraction.size() > 1 && fraction.back() == '0')
        fraction.pop_back();
    if (fraction.empty())
        fraction = "0";
    std::string offset;
    auto zone = s.substr(at);
    if (zone == "Z" || zone == "z") {
        offset = "+00:00:00";
    } else {
        // For a short zone two_digits() gives nothing, and the length is tested before `zone[0]`
        // and `zone[3]` are read.
        auto oh = two_digits(zone, 1), om = two_digits(zone, 4);
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh || !om ||
            *oh > 23 || *om > 59)
            return bad();
        // A zero offset is written with a plus: `-00:00` gives the same as `Z`.
        bool zero = *oh == 0 && *om == 0;
        offset = fmt::format("{}{:02}:{:02}:00", zero ? '+' : zone[0], *oh, *om);
    }
    return fmt::format("{} {}:{:02}:{:02}.{} {}", s.substr(0, 10), *hour, *minute, *second, fraction, offset);
}

// An empty optional means a usable document whose version is not newer; an error means one that
// cannot be used. The fields are checked before the version decides, so a broken document is
// reported even when it offers nothing new.
std::expected<std::optional<Release>, std::string>
parse_release(const nlohmann::json& doc, const std::string& platform, const std::string& current_version) {
    if (!doc.is_object())
        return std::unexpected(std::string("the release document is not a JSON object"));
    auto version = TRY(required_text(doc, "version"));
    // `v1.4.0` is kept as `1.4.0`, the form that check() later compares with the installed
    // version.
    std::string v = version.starts_with('v') ? version.substr(1) : version;
    auto newer = TRY(is_newer(v, current_version));
    Release r;
    r.version = v;
    if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected(std::string("the release document's `notes` is not text"));
        r.notes = it->get<std::string>();
    }
    if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected(std::string("the release document's `pub_date` is not text"));
        r.date = TRY(release_date(it->get_ref<const std::string&>()));
    }
    // `url` and `signature` come from the document itself or, when it has `platforms`, from the
    // object of this platform. The top-level pair is then no fallback: a missing platform is an
    // error.
    const nlohmann::json* source = &doc;
    if (auto it = doc.find("platforms"); it != doc.end()) {
        if (!it->is_object() || !it->contains(platform) || !(*it)[platform].is_object())
            return std::unexpected(
                fmt::format("the platform `{}` was not found in the response `platforms` object", platform));
        source = &(*it)[platform];
    }
    auto url = required_text(*source, "url");
    auto signature = required_text(*source, "signature");
    if (!url)
        return std::unexpected(url.error());
    if (!signature)
        return std::unexpected(signature.error());
    r.url = std::move(*url);
    r.signature = std::move(*signature);
    if (!newer)
        return std::optional<Release>();
    return std::optional<Release>(std::move(r));
}

// Both texts are base64 of a whole minisign file, whose payload lines are base64 again, hence two
// rounds of decoding. The content's signature is checked first, then the second one, which covers
// that signature and the trusted comment; both must hold.
std::expected<void, std::string> verify(std::string_view data, std::string_view signature_b64,
                                        std::string_view public_key_b64) {
    // sodium_init() returns 1 when the library was already started, so a negative result alone is
    // a failure.
    if (sodium_init() < 0)
        return std::unexpected(std::string("the signature library cannot start"));
    auto key_file = base64(public_key_b64);
    // `key_line` is a view into `key_file`, which must stay alive until the payload is decoded.
    auto key_line = key_file ? payload_line(lines_of(*key_file)) : std::nullopt;
    auto key = key_line ? base64(*key_line) : std::nullopt;
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key. A signature has 74: the same 2
    // and 8, then 64 of signature. The substr() calls below rest on these sizes.
    if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
        return std::unexpected(std::string("the update public key is not a minisign public key"));
    auto sig_file = base64(signature_b64);
    if (!sig_file)
        return std::unexpected(std::string("the update signature is not base64 text"));
    auto lines = lines_of(*sig_file);
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with("trusted comment: "))
        return std::unexpected(std::string("the update signature is not a minisign signature"));
    auto sig = base64(lines[1]);
    auto global = base64(lines[3]);
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(std::string("the update signature is not a minisign signature"));
    auto algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return std::unexpected(std::string("the update signature uses an unknown algorithm"));
    // Comparing the ids lets the message tell a wrong key from changed content. It proves nothing
    // by itself; the signature check below does.
    if (sig->substr(2, 8) != key->substr(2, 8))
        return std::unexpected(std::string("the update was signed with another key"));
    auto public_key = key->substr(10);
    auto signature = sig->substr(10);
    bool good = false;
    // `ED` signs a 64-byte hash of the content and `Ed` the content itself. The hash size is part
    // of the result, so a shorter buffer would give another hash and no match.
    if (algorithm == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        good = ed25519(signature, std::string_view(reinterpret_cast<char*>(hash), sizeof hash), public_key);
    } else {
        good = ed25519(signature, data, public_key);
    }
    if (!good)
        return std::unexpected(std::string("the update's signature does not match its content"));
    auto trusted = lines[2].substr(std::string_view("trusted comment: ").size());
    // The first signature's bytes come before the comment, which ties the comment to this
    // signature: one taken from another file would not verify.
    std::string signed_comment = signature + std::string(trusted);
    if (!ed25519(*global, signed_comment, public_key))
        return std::unexpected(std::string("the update signature's trusted comment was altered"));
    return {};
}

// After a failure, what was already written stays in `dir`; install() clears up by means of
// Staging.
std::expected<void, std::string> unpack(std::string_view bytes, const fs::path& dir) {
    return unpack_beside(bytes, dir, dir);
}

// The installed folder is untouched until swap_into_place(), so an earlier failure costs the
// staging folder alone. No signature is checked here: the caller must have run verify() on the
// bytes.
std::expected<void, std::string> install(std::string_view archive_bytes, const fs::path& install_dir,
                                         const fs::path& program) {
    std::lock_guard turn(installing);
    std::error_code ec;
    auto status = fs::status(install_dir, ec);
    if (ec || !fs::is_directory(status))
        return std::unexpected(fmt::format("the installed files are not at {}", install_dir.string()));
    auto dir = install_folder(install_dir);
    Staging staging;
    TRY(staging.create(dir));
    TRY(unpack_beside(archive_bytes, staging.path(), dir));
    TRY(check_program(staging.path(), program));
    // mkdtemp makes a folder for its owner alone. Copying the mode before the swap gives the new
    // folder the old one's access from the moment it is in place.
    fs::permissions(staging.path(), status.permissions(), ec);
    TRY(swap_into_place(staging.path(), dir));
    // The swap itself is on the disk before the restart trusts it.
    files::sync_folder(dir.parent_path());
    return {};
}

void remove_interrupted_installs(const fs::path& install_dir) {
    auto dir = install_folder(install_dir);
    std::error_code ec;
    // Were the folder missing, a set-aside folder could hold the only copy of the old version.
    if (!fs::is_directory(dir, ec))
        return;
    auto parent = dir.parent_path();
    // A relative folder such as `app` has an empty parent, and an empty path cannot be listed.
    if (parent.empty())
        parent = ".";
    auto prefix = staging_prefix(dir);
    std::lock_guard turn(installing);
    std::error_code listed;
    for (fs::directory_iterator it(parent, listed), end; !listed && it != end; it.increment(listed)) {
        auto stale = it->path();
        if (!is_staging_name(stale.filename().string(), prefix))
            continue;
        // Held by an install in flight, not ours, or on a file system without locks: left alone.
        // Locked while it goes, so no install can take it up meanwhile.
        auto held = files::take_unheld_folder(stale);
        if (!held)
            continue;
        fs::remove_all(stale, ec);
        if (ec)
            log()->warn("cannot remove {}, left by an interrupted update: {}", stale.string(), ec.message());
        else
            log()->info("removed {}, left by an interrupted update", stale.string());
    }
}

UpdateInfo info(const Release& update, const std::string& current_version, bool installed) {
    UpdateInfo i;
    i.version = update.version;
    i.current_version = current_version;
    // Notes made of blanks alone are left out, as if there were none.
    bool blank = !update.notes || update.notes->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    if (!blank)
        i.notes = update.notes;
    i.date = update.date;
    i.installed = installed;
    return i;
}

error::AppError failed(std::string_view message) {
    return error::AppError::server(std::string(message));
}

// A failed check leaves the stored release as it was. A successful one replaces it, or clears it
// when nothing newer is offered.
error::Result<std::optional<UpdateInfo>> check(app::App& app) {
    auto& updates = app.state<Updates>();
    Config config;
    {
        std::lock_guard lock(updates.mutex);
        auto& s = updates.state;
        // The running program keeps its old version number after an install, so the endpoint would
        // offer the same release again. The answer comes from the state instead, without a
        // request.
        if (s.update && s.installed_version && *s.installed_version == s.update->version)
            return info(*s.update, updates.config.current_version, true);
        config = updates.config;
    }
    auto url_text = endpoint(config.base_url, config.current_version);
    {
        // Parsed for the error alone: a malformed address is reported in curl's words before a
        // request is made.
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
        auto rc = curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0);
        if (rc != CURLUE_OK)
            return std::unexpected(failed(curl_url_strerror(rc)));
    }
    std::string body;
    auto request = get_request(updates, config, url_text, "application/json");
    request.total_limit = config.check_time_limit;
    request.on_chunk = [&](std::string_view chunk) {
        if (body.size() + chunk.size() <= 4 * 1024 * 1024)
            body.append(chunk);
    };
    auto response = get(updates, request);
    if (!response)
        return std::unexpected(failed(response.error()));
    std::optional<Release> found;
    // A 204 answer means that there is no update and no body to parse; `found` stays empty.
    if (response->status != 204) {
        if (!http::success(response->status)) {
            log()->error("update endpoint did not respond with a successful status code");
            return std::unexpected(failed("Could not fetch a valid release JSON from the remote"));
        }
        auto doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_discarded())
            return std::unexpected(failed("the update endpoint's answer is not JSON"));
        auto release = parse_release(doc, "linux-" + architecture(), config.current_version);
        if (!release)
            return std::unexpected(failed(release.error()));
        found = std::move(*release);
    }
    std::lock_guard lock(updates.mutex);
    updates.state.update = found;
    if (!found)
        return std::optional<UpdateInfo>();
    return std::optional<UpdateInfo>(info(*found, config.current_version, false));
}

error::Result<UpdateInfo> install_update(app::App& app) {
    auto& updates = app.state<Updates>();
    Release update;
    Config config;
    {
        std::lock_guard lock(updates.mutex);
        if (!updates.state.update)
            return std::unexpected(error::AppError::invalid("No update to install"));
        // Copied because the download runs without the lock, and a check may replace the stored
        // release meanwhile. The signature, address and recorded version must belong to the same
        // one.
        update = *updates.state.update;
        config = updates.config;
    }
    std::string archive_bytes;
    Progress progress;
    auto request = get_request(updates, config, update.url, "application/octet-stream");
    request.stall_limit = config.download_stall_limit;
    bool ok_status = false;
    bool no_room = false; // the archive could not be held: the download is abandoned
    // This takes the place of the callback set by get_request(), so it has to ask stopping()
    // itself.
    request.abandon = [&] { return no_room || updates.stopping(); };
    request.on_head = [&](const http::Response& r) {
        ok_status = http::success(r.status);
        progress.total = r.content_length;
        // Reserving the announced size keeps the archive in one buffer, without regrowth; a size
        // beyond any real archive is not taken on trust, and grows as its bytes come.
        if (!ok_status || !r.content_length)
            return;
        try {
            archive_bytes.reserve(std::min(*r.content_length, kReservedAtMost));
        } catch (const std::bad_alloc&) {
            no_room = true;
        }
    };
    request.on_chunk = [&](std::string_view chunk) {
        if (!ok_status || no_room)
            return;
        try {
            archive_bytes.append(chunk);
        } catch (const std::bad_alloc&) {
            no_room = true;
            // Swapping with an empty string gives the memory back at once; clear() would keep the
            // capacity.
            std::string().swap(archive_bytes);
            return;
        }
        progress.downloaded += chunk.size();
        app.emit("update-progress", nlohmann::ordered_json(progress));
    };
    auto response = get(updates, request);
    // Tested before the response, because the abandoned request's own error would hide the real
    // reason.
    if (no_room) {
        auto size = std::max(progress.total.value_or(0), progress.downloaded);
        // Rounded up to whole MiB: 5242881 bytes are 5 MiB and one byte, so 5 + 1 = 6.
        auto mib = size / (1 << 20) + (size % (1 << 20) != 0);
        return std::unexpected(failed(fmt::format("not enough memory to hold the download ({} MiB)", mib)));
    }
    if (!response)
        return std::unexpected(failed(response.error()));
    if (!http::success(response->status)) {
        auto status = response->reason.empty() ? std::to_string(response->status)
                                               : fmt::format("{} {}", response->status, response->reason);
        return std::unexpected(failed(fmt::format("`Download request failed with status: {}`", status)));
    }
    if (auto v = verify(archive_bytes, update.signature, config.public_key); !v)
        return std::unexpected(failed(v.error()));
    auto target = target_of(config, app);
    if (auto i = install(archive_bytes, target.dir, target.program); !i)
        return std::unexpected(failed(i.error()));
    log()->info("installed version {} in {}", update.version, target.dir.string());
    {
        std::lock_guard lock(updates.mutex);
        // Recorded after the swap has succeeded; set earlier, a failed install would make check()
        // report the release as installed.
        updates.state.installed_version = update.version;
    }
    return info(update, config.current_version, true);
}

// --- The background checker -----------------------------------------------------------------

Updates::Updates() {
    // Each request sets its own limits: a download may take as long as it keeps moving.
    auto c = http::Client::create(std::chrono::milliseconds(0));
    client_ = c ? std::move(*c) : nullptr;
    config.base_url = overrides::account_service();
    config.public_key = build::kUpdatePublicKey;
    config.current_version = build::kVersion;
}

Updates::~Updates() {
    stop();
}

// The thread keeps a reference to `app`, which must outlive it. An earlier checker is stopped
// first, as assigning to a std::thread that is still joinable terminates the program.
void Updates::start(app::App& app) {
    stop();
    {
        std::lock_guard lock(wake_mutex_);
        // stop() has just set the flag; left so, the new loop would return at its first wait.
        stop_ = false;
    }
    thread_ = std::thread([this, &app] { loop(app); });
}

// Can be called repeatedly, and without a running thread. The flag also makes the abandon
// callbacks answer true, so a request in flight need not delay the join. It stays set until the
// next start().
void Updates::stop() {
    {
        std::lock_guard lock(wake_mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // A thread cannot join itself: called from the checker's own thread, this sets the flag and
    // leaves the loop to end.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool Updates::stopping() const {
    std::lock_guard lock(wake_mutex_);
    return stop_;
}

void Updates::loop(app::App& app) {
    auto delay = config_of(*this).first_check;
    for (;;) {
        {
            // The mutex is held for the wait alone: stop() needs it to set the flag, and
            // stopping() takes it during check(). The wait gives true for a stop, even one made
            // before it began, and false once the delay is over.
            std::unique_lock lock(wake_mutex_);
            if (wake_.wait_for(lock, delay, [this] { return stop_; }))
                return;
        }
        auto found = check(app);
        if (stopping())
            return;
        // A failed check announces nothing, and the loop tries again after the interval.
        if (found && *found)
            app.emit("update-available", nlohmann::ordered_json(**found));
        // Read anew in each round, so a changed interval takes effect after the next check.
        delay = config_of(*this).check_interval;
    }
}

void start_checks(app::App& app) {
    app.state<Updates>().start(app);
}

// Finds the folder through target_of(), as install_update() does, so the sweep looks where updates
// are staged.
void remove_interrupted_installs(app::App& app) {
    remove_interrupted_installs(target_of(config_of(app.state<Updates>()), app).dir);
}

} // namespace updater
