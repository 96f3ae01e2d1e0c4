/*
 * Gives a test its surroundings and undoes them at the end of a scope: a temporary folder, a home
 * with its environment variables, and a thread without root's file rights. AppFixture builds such
 * a home, then an application, and its call() sends a command through the shared dispatcher and
 * pumps the application until the reply comes. The free functions run shell commands, wait for
 * conditions, cut a write short and build nested JSON.
 */
#include "support/support.hpp"

#include "lifecycle.hpp"
#include "paths.hpp"
#include "platform/files.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <random>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    std::random_device rd;
    auto base = fs::temp_directory_path();
    for (;;) {
        auto candidate = base / ("tavrick-test-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory answers false for a name that exists, so another test's folder is not
        // taken over; the loop draws a new number.
        if (fs::create_directory(candidate, ec)) {
            path_ = fs::canonical(candidate);
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

// `home`, or below it folders of at most 100 bytes each up to a support folder of `bytes`.
fs::path padded_home(fs::path home, std::size_t bytes) {
    if (bytes == 0)
        return home;
    auto below = (fs::path("/.local/share") / paths::kSupportName).native().size();
    // What is left after the home and the fixed part below it. min keeps the unsigned subtraction
    // from wrapping when those are already longer than `bytes`.
    auto rest = bytes - std::min(bytes, home.native().size() + below);
    EXPECT_GE(rest, 2u) << "a support folder of " << bytes << " bytes cannot lie under " << home;
    // With 250 to add the steps are 101, 101 and 48, so names of 100, 100 and 47. With 102 the
    // first step is 100, not 101, which leaves 2 for a last separator and one letter.
    while (rest >= 2) {
        // A separator and a name each, leaving no lone separator for the last.
        auto step = rest > 101 ? (rest - 101 >= 2 ? 101 : 100) : rest;
        home /= std::string(step - 1, 'h');
        rest -= step;
    }
    fs::create_directories(home);
    return home;
}

} // namespace

TempHome::TempHome(std::size_t support_dir_bytes) : home_(padded_home(dir_.path(), support_dir_bytes)) {
    const char* vars[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    for (const char* v : vars) {
        const char* old = std::getenv(v);
        // An unset variable is kept as nullopt, so the destructor unsets it rather than leaving it
        // empty.
        saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", path().c_str(), 1);
    // Unset, so that the defaults below HOME apply, where support_dir() and log_dir() point.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
    setenv("XDG_CONFIG_HOME", (path() / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (path() / ".cache").c_str(), 1);
}

TempHome::~TempHome() {
    for (const auto& [k, v] : saved_) {
        if (v)
            setenv(k.c_str(), v->c_str(), 1);
        else
            unsetenv(k.c_str());
    }
}

// Only the pointer to the name is kept, so the name must outlive the object, as a literal does.
// The old value is copied before setenv replaces it.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_, old_->c_str(), 1);
    else
        unsetenv(name_);
}

fs::path TempHome::support_dir() const {
    return path() / ".local/share/Vantorel Tavrick";
}
fs::path TempHome::log_dir() const {
    return path() / ".local/state" / "com.vantorel.tavrick.agent.desktop";
}

AppFixture::AppFixture(std::size_t support_dir_bytes)
    : home_(support_dir_bytes), app_(std::make_unique<shell::Headless>()) {
    lifecycle::register_state(*app_);
    app_->set_exit_handler([a = app_.get()](app::ExitCause c) { return lifecycle::on_exit_request(*a, c); });
    auto s = lifecycle::setup(*app_);
    if (!s)
        ADD_FAILURE() << "set-up failed: " << s.error();
}

command::Outcome AppFixture::call(const std::string& name, nlohmann::json args) {
    return testing_support::call(dispatcher(), *app_, name, std::move(args));
}

const commands::Dispatcher& dispatcher() {
    static const commands::Dispatcher d(commands::all_commands());
    return d;
}

command::Outcome call(const commands::Dispatcher& d, shell::Headless& app, const std::string& name,
                      nlohmann::json args) {
    // Shared with the callback: a reply that comes after the time limit still writes to live
    // memory, though this function has returned.
    auto result = std::make_shared<std::optional<command::Outcome>>();
    commands::handle_message(d, app, name, std::move(args),
                             [result](command::Outcome o) { *result = std::move(o); });
    if (!app.pump_until([&] { return result->has_value(); }, kHungAfter))
        return command::Outcome::reject("test: no reply within the test's limit");
    return **result;
}

std::string sh(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    // pclose gives the raw wait status, so a command that exits with 1 shows as 256 in the
    // message.
    int status = pclose(p);
    if (status != 0)
        ADD_FAILURE() << command << " exited with " << status << ": " << out;
    return out;
}

void write_killed_midway(const fs::path& file) {
    const std::string content(64 * 1024, 'x');
    pid_t child = ::fork();
    if (child == 0) {
        // The system ends a process that writes past its file size limit with SIGXFSZ: here, in the
        // middle of writing the temporary file.
        const struct rlimit limit { 16, 16 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        // The signal mask is inherited across fork; with SIGXFSZ blocked the write would fail with
        // an error and the child would go on.
        sigset_t xfsz;
        sigemptyset(&xfsz);
        sigaddset(&xfsz, SIGXFSZ);
        ::sigprocmask(SIG_UNBLOCK, &xfsz, nullptr);
        (void)files::replace_file(file, content, files::kUserFile);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not killed: " << status;
}

bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kHungAfter;
    // The condition is tried before the clock, so one that already holds returns without a sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts one entry per thread, the calling one included; 0 when the folder cannot be opened.
std::size_t process_threads() {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// Depth 2 around 1 gives {"k":{"k":1}} for '{' and [[1]] for any other character; depth 0 gives
// `inner` alone.
std::string nested(std::size_t depth, std::string_view inner, char open) {
    std::string_view start = open == '{' ? R"({"k":)" : "[";
    std::string out;
    out.reserve(depth * (start.size() + 1) + inner.size());
    for (std::size_t i = 0; i < depth; ++i)
        out += start;
    out += inner;
    out.append(depth, open == '{' ? '}' : ']');
    return out;
}

namespace {

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool caps(bool set, __user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

// Only the effective set is cut; the permitted set keeps the bits, which lets the destructor raise
// them again. With none of them in effect nothing changes and changed_ stays false.
ModesHold::ModesHold() {
    __user_cap_data_struct data[2] = {};
    if (!caps(false, data) || !(data[0].effective & kOverrides))
        return;
    effective_ = data[0].effective;
    data[0].effective &= ~kOverrides;
    changed_ = caps(true, data);
}

ModesHold::~ModesHold() {
    __user_cap_data_struct data[2] = {};
    // The sets are read afresh, so the write below puts back the effective half alone and leaves
    // the others as they are now.
    if (!changed_ || !caps(false, data))
        return;
    data[0].effective = effective_;
    (void)caps(true, data);
}

} // namespace testing_support
