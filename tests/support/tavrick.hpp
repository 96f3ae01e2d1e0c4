#pragma once
// The real executable as a child: standard input and output are pipes, the environment points at
// a temporary home and selects the headless shell.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class Tavrick {
  public:
    // `env` adds NAME=value entries (after HOME and TAVRICK_SHELL, so they may replace them);
    // `program` is the executable to start, the one just built unless a test installed a copy.
    explicit Tavrick(const std::filesystem::path& home, std::vector<std::string> args = {},
                     std::vector<std::string> env = {},
                     const std::filesystem::path& program = TAVRICK_EXECUTABLE);
    ~Tavrick();
    Tavrick(const Tavrick&) = delete;

    void send(const nlohmann::json& line);
    // Writes `bytes` as they are, however long.
    void send_raw(std::string_view bytes);
    void close_stdin();
    void signal(int sig);

    // The next line on standard output that `match` accepts; nothing after 60 s (longer under a sanitizer) or
    // at its end.
    std::optional<nlohmann::json> next(const std::function<bool(const nlohmann::json&)>& match);
    std::optional<nlohmann::json> next_equal(const nlohmann::json& want);
    bool ready();
    // The reply to the next command.
    std::optional<nlohmann::json> reply();
    std::optional<nlohmann::json> call(const std::string& cmd,
                                       const nlohmann::json& args = nlohmann::json::object());

    bool running();
    // The exit status, or -1 when it has not ended within the test's limit.
    int wait_exit();

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, status_ = 0;
    std::string buffer_;
};

// A finished child: what it wrote and how it ended.
struct Finished {
    std::string out;
    std::string err;
    int code = -1; // exit status, or 128 + signal
};
// Runs `argv` with exactly `env`, feeding `input` on standard input and closing it.
Finished run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input);
// This process's environment without the entries whose names `drop` starts.
std::vector<std::string> environment_without(const std::vector<std::string>& drop);

// The whole of a file the child wrote (its log).
inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How often `needle` stands in `haystack`.
inline int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace testing_support
