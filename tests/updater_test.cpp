// Self-update against the update endpoint of the account stand-in: checks, the signed download,
// the install that swaps the files, refused archives, and the background checker.
#include "platform/process.hpp"
#include "support/sanitizer.hpp"
#include "support/support.hpp"
#include "support/updates.hpp"
#include "support/workspaces.hpp"
#include "updater.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::AppFixture;
using testing_support::q;
using testing_support::read_text;
using testing_support::sh;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

using namespace testing_support::updates;

// An application whose updater talks to the stand-in and installs into a folder of the test's.
struct Updating {
    AppFixture f;
    UpdateServer server;
    TempDir place;
    fs::path installed = place.path() / "app";

    Updating() {
        write_file(installed / "tavrick", "version 1");
        write_file(installed / "resources/notes.txt", "old notes");
        auto& u = f.app().state<updater::Updates>();
        std::lock_guard lock(u.mutex);
        u.config.base_url = server.base();
        u.config.install_dir = installed;
    }
    // An archive of version 2's files.
    fs::path version2() {
        auto dir = place.path() / "v2";
        write_file(dir / "tavrick", "version 2");
        write_file(dir / "resources/notes.txt", "new notes");
        auto archive = place.path() / "v2.tar.gz";
        pack(dir, archive);
        return archive;
    }
    bool untouched() {
        std::size_t entries = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(place.path()))
            ++entries;
        return read_text(installed / "tavrick") == "version 1" &&
               read_text(installed / "resources/notes.txt") == "old notes" &&
               !fs::exists(installed / "evil") && !fs::exists(place.path() / "outside");
    }
};

TEST(UpdateCheck, NoUpdateAnswersNullAndLeavesNothingToInstall) {
    Updating u;
    auto check = u.f.call("update_check");
    ASSERT_TRUE(check.ok) << check.value.dump();
    EXPECT_TRUE(check.value.is_null());
    auto install = u.f.call("update_install");
    ASSERT_FALSE(install.ok);
    EXPECT_EQ(install.value["kind"], "invalid");
    EXPECT_EQ(install.value["message"], "No update to install");
}

TEST(UpdateCheck, FoundUpdateIsAnsweredInOrderAndALaterEmptyCheckForgetsIt) {
    Updating u;
    u.server.release({{"version", "1.21.0"},
                      {"notes", "  Better  "},
                      {"pub_date", "2026-01-02T09:05:03.250+02:00"},
                      {"url", u.server.file_url("x.tar.gz")},
                      {"signature", "c2ln"}});
    auto check = u.f.call("update_check");
    ASSERT_TRUE(check.ok) << check.value.dump();
    EXPECT_EQ(check.value.dump(), R"({"version":"1.21.0","current_version":"1.20.0","notes":"  Better  ",)"
                                  R"("date":"2026-01-02 9:05:03.25 +02:00:00","installed":false})");
    u.server.no_release();
    EXPECT_TRUE(u.f.call("update_check").value.is_null());
    EXPECT_EQ(u.f.call("update_install").value["message"], "No update to install");
}

TEST(UpdateCheck, FailuresAreServerErrorsWithTheUpdatersText) {
    struct Case {
        std::function<void(UpdateServer&)> arrange;
        std::string message;
    };
    std::vector<Case> cases = {
        {[](UpdateServer& s) { s.answer_status(500); },
         "Could not fetch a valid release JSON from the remote"},
        {[](UpdateServer& s) {
             s.release({{"version", "2.0.0"}, {"platforms", {{"windows-x86_64", {}}}}});
         },
         "the platform `linux-" + updater::architecture() +
             "` was not found in the response `platforms` object"},
        {[](UpdateServer& s) {
             s.release({{"version", "next"}, {"url", "u"}, {"signature", "s"}});
         },
         "`next` is not a version"},
    };
    for (auto& c : cases) {
        Updating u;
        c.arrange(u.server);
        auto check = u.f.call("update_check");
        ASSERT_FALSE(check.ok);
        EXPECT_EQ(check.value["kind"], "server");
        EXPECT_EQ(check.value["message"], c.message);
    }
}

TEST(UpdateCheck, ASilentEndpointEndsAtTheTimeLimit) {
    Updating u;
    write_file(u.server.root() / "delay", "3600"); // answers only after the test
    {
        auto& s = u.f.app().state<updater::Updates>();
        std::lock_guard lock(s.mutex);
        s.config.check_time_limit = std::chrono::seconds(1);
    }
    auto check = u.f.call("update_check");
    ASSERT_FALSE(check.ok);
    EXPECT_EQ(check.value["kind"], "server");
}

TEST(UpdateInstall, VerifiedArchiveReplacesTheFilesWithProgress) {
    for (std::string query : {"", "?chunked=1"}) {
        SCOPED_TRACE(query);
        Updating u;
        auto archive = u.version2();
        u.server.offer("1.21.0", archive, sign(archive), query);
        ASSERT_TRUE(u.f.call("update_check").ok);
        auto install = u.f.call("update_install");
        ASSERT_TRUE(install.ok) << install.value.dump();
        EXPECT_EQ(install.value["installed"], true);
        EXPECT_EQ(read_text(u.installed / "tavrick"), "version 2");
        EXPECT_EQ(read_text(u.installed / "resources/notes.txt"), "new notes");

        auto size = fs::file_size(archive);
        auto events = u.f.app().events("update-progress");
        ASSERT_FALSE(events.empty());
        std::uint64_t last = 0;
        for (const auto& e : events) {
            EXPECT_GT(e.payload["downloaded"].get<std::uint64_t>(), last);
            last = e.payload["downloaded"];
            EXPECT_EQ(e.payload["total"], query.empty() ? Json(size) : Json(nullptr));
        }
        EXPECT_EQ(last, size);
        EXPECT_EQ(events.front().wire.find(R"({"downloaded":)"), 0u);

        // The installed state answers without asking the endpoint, even when it offers more.
        auto asked = u.server.requests();
        u.server.offer("1.22.0", archive, sign(archive));
        auto again = u.f.call("update_check");
        EXPECT_EQ(again.value["version"], "1.21.0");
        EXPECT_EQ(again.value["installed"], true);
        EXPECT_EQ(u.server.requests(), asked);
        // Nothing of the staging is left beside the installed folder.
        std::size_t beside = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(u.place.path()))
            ++beside;
        EXPECT_EQ(beside, 4u); // app, v2, v2.tar.gz, its signature
    }
}

TEST(UpdateInstall, RefusedArchivesInstallNothing) {
    struct Case {
        std::string name;
        std::function<std::string(Updating&, const fs::path& archive)> prepare; // answers the signature
        std::string why;
    };
    TempDir keys;
    auto other = keys.path() / "other.key";
    sh("minisign -G -W -p " + q(keys.path() / "other.pub") + " -s " + q(other) + " >/dev/null");
    auto tar_of = [](Updating& u, const std::string& script) {
        auto archive = u.place.path() / "evil.tar.gz";
        sh("python3 -c \"import io, tarfile\nt = tarfile.open('" + archive.string() +
           "', 'w:gz')\ndef add(n, data=b'x', link=None):\n i = tarfile.TarInfo(n)\n"
           " if link: i.type, i.linkname = tarfile.SYMTYPE, link\n else: i.size = len(data)\n"
           " t.addfile(i, None if link else io.BytesIO(data))\n" +
           script + "\nt.close()\"");
        return archive;
    };
    std::vector<Case> cases = {
        {"a tampered byte",
         [](Updating&, const fs::path& a) {
             auto s = sign(a);
             auto bytes = read_text(a);
             bytes[bytes.size() / 2] ^= 1;
             write_file(a, bytes);
             return s;
         },
         "does not match its content"},
        {"another key", [&](Updating&, const fs::path& a) { return sign(a, other); },
         "signed with another key"},
        {"an altered trusted comment",
         [](Updating&, const fs::path& a) {
             sign(a);
             auto text = read_text(a.string() + ".minisig");
             text.replace(text.find("trusted comment: tavrick"), 24, "trusted comment: tavrock");
             return b64(text);
         },
         "trusted comment was altered"},
        {"an entry with ..",
         [&](Updating& u, const fs::path&) {
             auto e = tar_of(u, "add('tavrick')\nadd('../outside')");
             fs::rename(e, u.place.path() / "v2.tar.gz");
             return sign(u.place.path() / "v2.tar.gz");
         },
         "leads outside the update"},
        {"an absolute entry",
         [&](Updating& u, const fs::path&) {
             auto e = tar_of(u, "add('tavrick')\nadd('" + (u.place.path() / "outside").string() + "')");
             fs::rename(e, u.place.path() / "v2.tar.gz");
             return sign(u.place.path() / "v2.tar.gz");
         },
         "has an absolute path"},
        {"a link pointing out",
         [&](Updating& u, const fs::path&) {
             auto e = tar_of(u, "add('tavrick')\nadd('evil', link='../../outside')");
             fs::rename(e, u.place.path() / "v2.tar.gz");
             return sign(u.place.path() / "v2.tar.gz");
         },
         "points outside the update"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Updating u;
        auto archive = u.version2();
        auto signature = c.prepare(u, archive);
        u.server.offer("1.21.0", archive, signature);
        ASSERT_TRUE(u.f.call("update_check").ok);
        auto install = u.f.call("update_install");
        ASSERT_FALSE(install.ok);
        EXPECT_EQ(install.value["kind"], "server") << install.value.dump();
        EXPECT_NE(install.value["message"].get<std::string>().find(c.why), std::string::npos)
            << install.value.dump();
        EXPECT_TRUE(u.untouched()) << install.value.dump();
        EXPECT_FALSE(u.f.call("update_check").value["installed"].get<bool>());
    }
}

TEST(UpdateInstall, ADownloadErrorStatusIsNamed) {
    Updating u;
    auto archive = u.version2();
    u.server.offer("1.21.0", archive, sign(archive));
    fs::remove(u.server.root() / "files" / archive.filename());
    ASSERT_TRUE(u.f.call("update_check").ok);
    auto install = u.f.call("update_install");
    EXPECT_EQ(install.value["message"], "`Download request failed with status: 404 Not Found`");
    EXPECT_TRUE(u.untouched());
}

TEST(UpdateSignature, AcceptsPrehashedAndLegacySignatures) {
    TempDir d;
    auto file = d.path() / "payload";
    write_file(file, std::string(100000, 'p'));
    auto key = b64(read_text(kFixtures / "updates/minisign.pub"));
    for (bool legacy : {false, true}) {
        auto r = updater::verify(read_text(file), sign(file, kKey, legacy), key);
        EXPECT_TRUE(r) << legacy << ": " << r.error();
    }
    EXPECT_FALSE(updater::verify(read_text(file), "not base64!", key));
}

TEST(UpdateRules, VersionsAndDates) {
    struct Newer {
        const char* candidate;
        const char* current;
        bool newer;
    };
    for (auto c : std::vector<Newer>{{"1.21.0", "1.20.0", true},
                                     {"1.20.0", "1.20.0", false},
                                     {"1.3.0", "1.20.0", false},
                                     {"1.20.1-beta.1", "1.20.0", true},
                                     {"1.20.0-beta.1", "1.20.0", false},
                                     {"1.20.0", "1.20.0-rc.1", true},
                                     {"1.20.0-rc.10", "1.20.0-rc.9", true},
                                     {"2.0.0+build.5", "1.20.0", true}})
        EXPECT_EQ(updater::is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    EXPECT_FALSE(updater::is_newer("1.2", "1.20.0"));

    struct Date {
        const char* in;
        const char* out;
    };
    for (auto c : std::vector<Date>{{"2026-03-04T12:00:00Z", "2026-03-04 12:00:00.0 +00:00:00"},
                                    {"2026-03-04T00:07:09.500000000Z", "2026-03-04 0:07:09.5 +00:00:00"},
                                    {"2026-03-04T23:59:59-05:30", "2026-03-04 23:59:59.0 -05:30:00"}})
        EXPECT_EQ(updater::release_date(c.in).value_or("error"), c.out);
    EXPECT_FALSE(updater::release_date("yesterday"));

    updater::Release blank{"1.21.0", std::string(" \n\t "), std::nullopt, "u", "s"};
    EXPECT_EQ(updater::info(blank, "1.20.0", false).notes, std::nullopt);
}

TEST(UpdateChecker, AnnouncesAFoundUpdateAndStaysQuietWithout) {
    Updating u;
    auto& s = u.f.app().state<updater::Updates>();
    {
        std::lock_guard lock(s.mutex);
        s.config.first_check = std::chrono::milliseconds(10);
        s.config.check_interval = std::chrono::milliseconds(100);
    }
    updater::start_checks(u.f.app());
    ASSERT_TRUE(u.f.app().pump_until([&] { return u.server.requests() >= 2; }, testing_support::kHungAfter));
    EXPECT_TRUE(u.f.app().events("update-available").empty());

    u.server.release({{"version", "1.21.0"}, {"url", "u"}, {"signature", "s"}});
    ASSERT_TRUE(u.f.app().pump_until([&] { return !u.f.app().events("update-available").empty(); },
                                     testing_support::kHungAfter));
    auto e = u.f.app().events("update-available").front();
    EXPECT_EQ(e.payload["version"], "1.21.0");
    EXPECT_EQ(e.payload["installed"], false);
}

TEST(UpdateRestart, TheInstalledVersionIsWhatTheRestartStarts) {
    testing_support::TempHome home;
    UpdateServer server;
    TempDir place;
    auto installed = place.path() / "app";
    fs::create_directories(installed);
    fs::copy_file(TAVRICK_EXECUTABLE, installed / "tavrick");
    auto marker = place.path() / "started";
    auto v2 = place.path() / "v2";
    write_file(v2 / "tavrick", "#!/bin/sh\necho \"version 2 as $0\" > " + q(marker) + "\n");
    fs::permissions(v2 / "tavrick", fs::perms::owner_all);
    auto archive = place.path() / "v2.tar.gz";
    pack(v2, archive);
    server.offer("1.21.0", archive, sign(archive));

    auto answers =
        Json::parse(sh("TAVRICK_ACCOUNT_SERVICE=" + server.base() + " python3 " +
                       q(kFixtures / "updates/drive_headless.py") + " " + q(installed / "tavrick") +
                       R"( '{"cmd":"update_check","args":{}}' '{"cmd":"update_install","args":{}}')" +
                       R"( '{"cmd":"app_quit","args":{"restart":true}}')"));
    ASSERT_EQ(answers.size(), 3u) << answers.dump();
    EXPECT_EQ(answers[0]["value"]["version"], "1.21.0") << answers.dump();
    EXPECT_EQ(answers[1]["value"]["installed"], true) << answers.dump();
    // The shell creates the file before it writes the line: wait for the whole line.
    testing_support::eventually([&] { return read_text(marker).ends_with('\n'); });
    EXPECT_EQ(read_text(marker), "version 2 as " + (installed / "tavrick").string() + "\n");
}

} // namespace
