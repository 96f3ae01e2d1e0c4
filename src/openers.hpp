#pragma once
// The applications a workspace folder can be opened in, and the page's actions that open and copy.

#include "error.hpp"
#include "text.hpp"

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace app {
class App;
}

namespace openers {

// Openers: the applications a workspace folder can be opened in, kept in `openers` as a JSON array
// in the user's order (the first is the default). Linux: an application is a desktop entry
// (`.desktop` file) under the system's or the user's applications folder.

struct Opener {
    std::string name;
    std::string path; // absolute path of the application's desktop entry

    // From {name, path} (other keys ignored, a key given twice refused) or [name, path].
    static std::expected<Opener, std::string> from_json(const nlohmann::json& j);
    bool operator==(const Opener&) const = default;
};
RECORD_JSON(Opener, name, path)

// The folders searched for applications: the system's folder, then the user's
// ($HOME/.local/share/applications, only when HOME is set).
std::vector<std::filesystem::path> application_dirs();
// Replaces the system's applications folder (/usr/share/applications); for tests.
void set_system_applications_dir(std::filesystem::path dir);
// An absolute path of an existing file (links followed) whose extension is exactly "desktop".
bool valid_opener_path(const std::filesystem::path& path);
// The entry's Name=, else the file name without ".desktop", else "App".
std::string opener_name(const std::filesystem::path& path);
// The first installed editor, then the first installed git client.
std::vector<Opener> default_openers();
// Every installed application of the editor list, then of the git-client list.
std::vector<Opener> suggested_openers();
std::vector<Opener> openers_list(app::App& app);
// Stores the valid entries in order, named from their files; answers the stored list.
std::expected<std::vector<Opener>, error::AppError> openers_set(app::App& app,
                                                                const std::vector<Opener>& openers);

// The app actions of the page, each run on the blocking pool.
inline constexpr const char* kLicensesFile = "third-party-licenses.txt";
// Opens `path` with the application of the desktop entry `app_path` (an absolute path of an
// existing .desktop file).
error::Result<void> open_in_app(app::App& app, const std::string& app_path, const std::string& path);
// Puts the text on the clipboard.
error::Result<void> copy_text(app::App& app, const std::string& text);
// Opens the list of third-party licences shipped in the resource folder.
error::Result<void> open_third_party_licenses(app::App& app);

} // namespace openers
