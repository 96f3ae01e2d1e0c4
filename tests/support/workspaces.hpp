#pragma once
// Helpers for the tests of projects and workspaces: real git repositories in a temporary folder
// and the stand-in workspace tool of tests/fixtures/ws, steered through files.

#include "support/support.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string q(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// The NUL-terminated pieces of a call log or a -z listing.
inline std::vector<std::string> split_nul(const std::string& raw) {
    std::vector<std::string> out;
    std::size_t start = 0, nul;
    while ((nul = raw.find('\0', start)) != std::string::npos) {
        out.push_back(raw.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

// A repository with one commit on `branch`; the identity is set for this repository only.
inline std::filesystem::path make_repo(const std::filesystem::path& dir, const std::string& branch = "main") {
    std::filesystem::create_directories(dir);
    sh("git -C " + q(dir) + " init -q -b " + branch + " && git -C " + q(dir) +
       " config user.email test@example.invalid && git -C " + q(dir) +
       " config user.name Test && echo hi > " + q(dir / "README") + " && git -C " + q(dir) +
       " add README && git -C " + q(dir) + " commit -q -m init");
    return dir;
}

// A stand-in's steering folder, where it also logs each call's arguments.
class FakeToolDir {
  public:
    const std::filesystem::path& dir() const { return dir_.path(); }
    void set(const std::string& file, const std::string& content) const { write_file(dir() / file, content); }
    int calls() const {
        auto c = read_text(dir() / "count");
        return c.empty() ? 0 : std::stoi(c);
    }
    // The arguments of the n-th call (from 1).
    std::vector<std::string> args(int n) const {
        return split_nul(read_text(dir() / ("call-" + std::to_string(n))));
    }
    std::vector<std::string> last_args() const { return args(calls()); }

  private:
    TempDir dir_;
};

// The stand-in tool as the application's `ws`, with its steering folder.
class FakeWs : public FakeToolDir {
  public:
    explicit FakeWs(shell::Headless& app) {
        setenv("WS_FAKE_DIR", dir().c_str(), 1);
        app.set_resource_dir(std::filesystem::path(TAVRICK_FIXTURES));
    }
    ~FakeWs() { unsetenv("WS_FAKE_DIR"); }
};

// The fake gh of tests/fixtures/gh first on PATH, steered through its folder.
class FakeGh : public FakeToolDir {
  public:
    FakeGh() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("GH_FAKE_DIR", dir().c_str(), 1);
        setenv("PATH", (std::string(TAVRICK_FIXTURES) + "/gh:" + old_path_).c_str(), 1);
    }
    ~FakeGh() {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("GH_FAKE_DIR");
    }

  private:
    std::string old_path_;
};

} // namespace testing_support
