#pragma once
// The update endpoint of the account stand-in as its own process, and signed update archives, for
// the updater's tests and benchmark.

#include "platform/process.hpp"
#include "support/support.hpp"
#include "support/workspaces.hpp"
#include "updater.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <string>
#include <thread>

namespace testing_support::updates {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline const fs::path kFixtures = TAVRICK_FIXTURES;
inline const fs::path kKey = kFixtures / "updates/minisign.key";

inline std::string b64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// The minisign signature file of `file`, base64, as release documents carry it.
inline std::string sign(const fs::path& file, const fs::path& key = kKey, bool legacy = false,
                        const std::string& comment = "tavrick update") {
    auto sig = file.string() + ".minisig";
    sh("minisign -S -s " + q(key) + " -m " + q(file) + " -x " + q(sig) + " -t '" + comment + "'" +
       (legacy ? " -l" : "") + " >/dev/null");
    return b64(read_text(sig));
}

// A gzip-compressed tar of the files below `dir`.
inline void pack(const fs::path& dir, const fs::path& archive) {
    sh("tar -czf " + q(archive) + " -C " + q(dir) + " .");
}

// The update endpoint, run as its own process on a free port.
class UpdateServer {
  public:
    UpdateServer() {
        process::Spec spec;
        spec.program = "python3";
        spec.args = {(kFixtures / "account_service/updates.py").string(), "--root", root_.path().string()};
        auto child = process::spawn(spec);
        EXPECT_TRUE(child) << child.error();
        child_ = std::move(*child);
        eventually([&] { return fs::exists(root_.path() / "port"); });
        base_ = "http://127.0.0.1:" + read_text(root_.path() / "port");
    }
    ~UpdateServer() { child_.kill(SIGTERM); }

    const std::string& base() const { return base_; }
    const fs::path& root() const { return root_.path(); }
    std::string file_url(const std::string& name) const { return base_ + "/tavrick/updates/files/" + name; }
    void release(const Json& doc) { write_file(root() / "release.json", doc.dump()); }
    void no_release() { fs::remove(root() / "release.json"); }
    void answer_status(int status) { write_file(root() / "status", std::to_string(status)); }
    // Serves `archive` and answers a release of `version` pointing at it, signed by `signature`.
    void offer(const std::string& version, const fs::path& archive, const std::string& signature,
               const std::string& query = "") {
        fs::create_directories(root() / "files");
        fs::copy_file(archive, root() / "files" / archive.filename(), fs::copy_options::overwrite_existing);
        release({{"version", version},
                 {"notes", "Fixes"},
                 {"pub_date", "2026-03-04T12:00:00Z"},
                 {"platforms",
                  {{"linux-" + updater::architecture(),
                    {{"url", file_url(archive.filename().string()) + query}, {"signature", signature}}}}}});
    }
    std::size_t requests() const {
        std::ifstream in(root() / "requests.log");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }

  private:
    TempDir root_;
    process::Child child_;
    std::string base_;
};

} // namespace testing_support::updates
