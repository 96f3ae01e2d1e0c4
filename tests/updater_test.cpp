// Self-update against the update endpoint of the account stand-in: checks, the signed download,
// the install that swaps the files, refused archives, and the background checker.
#include "platform/process.hpp"
#include "support/sanitizer.hpp"
#include "support/support.hpp"
#include "support/tavrick.hpp"
#include "support/tight_tmpfs.hpp"
#include "support/updates.hpp"
#include "support/workspaces.hpp"
#include "updater.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <sodium.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

// This test program's allocations: a test may refuse those above a size, as a machine without
// the memory for them would. The sanitizers bring an operator new of their own, kept there.
namespace {
// The largest request that operator new below still grants. SIZE_MAX refuses nothing, since no
// size exceeds it. It holds for the whole process and is atomic because other threads may allocate
// while a test changes it.
std::atomic<std::size_t> refused_above{SIZE_MAX};
}
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under a sanitizer the replacement below is not compiled in, so setting refused_above has no
// effect there. Tests that depend on a refusal must look at this constant and skip.
constexpr bool kAllocationsRefusable = false;
#else
constexpr bool kAllocationsRefusable = true;
// Replaces the global operator new for the whole program. The standard array form and
// std::allocator end here too, so the buffers of strings and vectors are subject to the limit.
void* operator new(std::size_t size) {
    // Relaxed order is enough: the limit is a single value and no other data is published through
    // it. A request exactly as large as the limit is still granted.
    if (size > refused_above.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    // malloc(0) may return null, which would read as a failure here, while operator new must give
    // a non-null pointer even for size 0. One byte is asked for instead.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Not inlined: the compiler would see free() meet a pointer from operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
// Since C++14 the compiler may call this sized form instead of the plain one. Both have to end in
// free(), because every block above came from malloc; the size is not needed for that.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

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
    // Built from `place`, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    fs::path installed = place.path() / "app";

    Updating() {
        write_file(installed / "tavrick", "version 1");
        write_file(installed / "resources/notes.txt", "old notes");
        auto& u = f.app().state<updater::Updates>();
        std::lock_guard lock(u.mutex);
        u.config.base_url = server.base();
        u.config.install_dir = installed;
        u.config.executable = installed / "tavrick";
    }
    // An archive of version 2's files; `arrange` may change them before they are packed.
    fs::path version2(const std::function<void(const fs::path&)>& arrange = {}) {
        // The source folder and the archive both stay in `place` beside the installed folder.
        // Tests that list or count the entries there have to expect them, along with the signature
        // file that signing adds.
        auto dir = place.path() / "v2";
        write_file(dir / "tavrick", "version 2");
        // An install refuses a program that its owner cannot execute, so the mode has to be set
        // before packing. `arrange` runs after this line and can therefore take it away again.
        fs::permissions(dir / "tavrick", fs::perms::owner_all);
        write_file(dir / "resources/notes.txt", "new notes");
        if (arrange)
            arrange(dir);
        auto archive = place.path() / "v2.tar.gz";
        pack(dir, archive);
        return archive;
    }
    bool untouched() {
        std::size_t entries = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(place.path()))
            ++entries;
        // `evil` and `outside` are the names that the refused archives try to bring in: the first
        // within the installed folder, the second beside it. Both original files must also still
        // have their first content.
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
    // An install works only on what an earlier check found. Without that it is the caller's
    // mistake, hence the kind `invalid` and not `server`.
    auto install = u.f.call("update_install");
    ASSERT_FALSE(install.ok);
    EXPECT_EQ(install.value["kind"], "invalid");
    EXPECT_EQ(install.value["message"], "No update to install");
}

TEST(UpdateCheck, FoundUpdateIsAnsweredInOrderAndALaterEmptyCheckForgetsIt) {
    Updating u;
    // The address and the signature stand at the top level here, without a `platforms` object. The
    // archive they name is never downloaded in this test; the check answers from the release JSON.
    u.server.release({{"version", "1.21.0"},
                      {"notes", "  Better  "},
                      {"pub_date", "2026-01-02T09:05:03.250+02:00"},
                      {"url", u.server.file_url("x.tar.gz")},
                      {"signature", "c2ln"}});
    auto check = u.f.call("update_check");
    ASSERT_TRUE(check.ok) << check.value.dump();
    // Comparing the dumped text also fixes the order of the keys. The notes keep their outer
    // spaces, and the date is rewritten: hour 09 becomes 9, the fraction .250 becomes .25, and the
    // offset +02:00 gains its seconds.
    EXPECT_EQ(check.value.dump(), R"({"version":"1.21.0","current_version":"1.20.0","notes":"  Better  ",)"
                                  R"("date":"2026-01-02 9:05:03.25 +02:00:00","installed":false})");
    // The next check replaces what the previous one found, even with nothing. The install after it
    // is refused just as if no update had ever been seen.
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
             // Only a Windows entry is offered, so the lookup of this machine's platform fails.
             // The expected text takes the architecture from the updater, which lets the case pass
             // on different processors.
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
        // A new application and server for each case, so that neither a scripted answer nor a
        // remembered release carries over to the next one.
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
    // The same install over two kinds of transfer. With the plain query the server announces the
    // length; with `chunked=1` it does not, and the progress events then carry null as their
    // total.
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
            // `last` starts at 0, so the first event must already report some bytes and each later
            // one more than the one before. An event without new bytes, or one that counts
            // backwards, fails here.
            EXPECT_GT(e.payload["downloaded"].get<std::uint64_t>(), last);
            last = e.payload["downloaded"];
            EXPECT_EQ(e.payload["total"], query.empty() ? Json(size) : Json(nullptr));
        }
        EXPECT_EQ(last, size);
        // Read from the text sent to the page, not from the parsed payload, because only the text
        // shows that `downloaded` is the first key.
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
    // A second key pair, made without a password so that signing never prompts. Its signatures are
    // well formed, but they do not belong to the key the updater accepts.
    sh("minisign -G -W -p " + q(keys.path() / "other.pub") + " -s " + q(other) + " >/dev/null");
    // Writes an archive entry by entry with Python's tarfile, which stores the names as given,
    // `..` and absolute paths included. The program text stands inside double quotes for the
    // shell, so `script` may use single quotes only. A file entry holds one byte; a link entry
    // holds none.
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
             // Signed first and changed afterwards. Flipping one bit in the middle keeps the
             // archive's size, so only the comparison with the signature can notice the change.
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
             // The returned signature is dropped; the file written beside the archive is edited
             // instead. Both texts have 24 characters and differ in one letter. minisign covers
             // the trusted comment with a signature of its own, so the archive itself still
             // verifies and only the comment fails.
             sign(a);
             auto text = read_text(a.string() + ".minisig");
             text.replace(text.find("trusted comment: tavrick"), 24, "trusted comment: tavrock");
             return b64(text);
         },
         "trusted comment was altered"},
        {"an entry with ..",
         [&](Updating& u, const fs::path&) {
             // The archive includes the program, so it is not refused for lacking one. It is moved
             // over the path the loop offers and signed after that: the signature is valid, and
             // the refusal can only come from the entry's name.
             auto e = tar_of(u, "add('tavrick')\nadd('../outside')");
             fs::rename(e, u.place.path() / "v2.tar.gz");
             return sign(u.place.path() / "v2.tar.gz");
         },
         "leads outside the update"},
        {"an absolute entry",
         [&](Updating& u, const fs::path&) {
             // The absolute path leads into this test's own folder, to the very name that
             // untouched() looks for. If the entry were written, the test would see it.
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
        // This has to come before the offer, since several cases change or replace the archive at
        // the same path while preparing the signature.
        auto signature = c.prepare(u, archive);
        u.server.offer("1.21.0", archive, signature);
        ASSERT_TRUE(u.f.call("update_check").ok);
        auto install = u.f.call("update_install");
        ASSERT_FALSE(install.ok);
        EXPECT_EQ(install.value["kind"], "server") << install.value.dump();
        // The message also holds details of the case, such as names, so only the characteristic
        // part is looked for.
        EXPECT_NE(install.value["message"].get<std::string>().find(c.why), std::string::npos)
            << install.value.dump();
        EXPECT_TRUE(u.untouched()) << install.value.dump();
        // A refused install does not use up the found update: the next check still offers it,
        // marked as not installed.
        EXPECT_FALSE(u.f.call("update_check").value["installed"].get<bool>());
    }
}

TEST(UpdateInstall, ADownloadErrorStatusIsNamed) {
    Updating u;
    auto archive = u.version2();
    u.server.offer("1.21.0", archive, sign(archive));
    // Removed after the offer, so the check still finds the release and only the download meets
    // the missing file.
    fs::remove(u.server.root() / "files" / archive.filename());
    ASSERT_TRUE(u.f.call("update_check").ok);
    auto install = u.f.call("update_install");
    EXPECT_EQ(install.value["message"], "`Download request failed with status: 404 Not Found`");
    EXPECT_TRUE(u.untouched());
}

// Each entry below `dir` with its kind, permissions and content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        // symlink_status describes a link itself and not its target. With the path relative to
        // `dir` as the key, two snapshots of one folder are equal exactly when names, kinds,
        // permissions and file contents are.
        auto st = fs::symlink_status(e.path());
        auto& line = out[fs::relative(e.path(), dir).string()];
        line = std::to_string(static_cast<int>(st.type())) + " " +
               std::to_string(static_cast<int>(st.permissions()));
        if (fs::is_regular_file(st))
            line += " " + read_text(e.path());
    }
    return out;
}

// The entries beside the install folder.
std::set<std::string> beside(const fs::path& place) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(place))
        out.insert(e.path().filename().string());
    return out;
}

TEST(UpdateInstall, AnArchiveWithoutItsProgramIsRefusedAndTheFolderStaysAsItWas) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> arrange;
        std::string why;
    };
    std::vector<Case> cases = {
        {"no program", [](const fs::path& d) { fs::remove(d / "tavrick"); },
         "the update holds no `tavrick`: it could not be started"},
        {"a program that cannot run",
         [](const fs::path& d) {
             fs::permissions(d / "tavrick", fs::perms::owner_read | fs::perms::owner_write);
         },
         "the update's `tavrick` is not an executable file: it could not be started"},
        {"a folder in its place",
         [](const fs::path& d) {
             // A folder named like the program, with a file of the same name in it. That something
             // exists under the right name is not enough for the install; it must be an executable
             // file.
             fs::remove(d / "tavrick");
             write_file(d / "tavrick/tavrick", "version 2");
         },
         "the update's `tavrick` is not an executable file: it could not be started"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Updating u;
        // Gives the installed program an executable mode before the snapshot, so that a lost or
        // altered permission would show in the comparison after the refusal.
        fs::permissions(u.installed / "tavrick", fs::perms::owner_all);
        auto before = snapshot(u.installed);
        auto archive = u.version2(c.arrange);
        u.server.offer("1.21.0", archive, sign(archive));
        ASSERT_TRUE(u.f.call("update_check").ok);
        auto install = u.f.call("update_install");
        ASSERT_FALSE(install.ok);
        EXPECT_EQ(install.value["kind"], "server");
        EXPECT_EQ(install.value["message"], c.why);
        EXPECT_EQ(snapshot(u.installed), before);
        EXPECT_EQ(beside(u.place.path()),
                  (std::set<std::string>{"app", "v2", "v2.tar.gz", "v2.tar.gz.minisig"}));
    }
}

TEST(UpdateInstall, AnAnnouncedSizeThatCannotBeHeldEndsInWords) {
    struct Case {
        std::size_t refused_above;
        std::string message;
    };
    // A size beyond any real archive is not reserved whole: the short answer ends as the transfer
    // it is. Where even the part reserved cannot be had, the download ends in words.
    std::vector<Case> cases = {
        {std::size_t{1} << 30, "Transferred a partial file"},
        {std::size_t{64} << 20, "not enough memory to hold the download (4096 MiB)"},
    };
    if (!kAllocationsRefusable)
        GTEST_SKIP() << "allocations cannot be refused under a sanitizer";
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        Updating u;
        auto archive = u.version2();
        u.server.offer("1.21.0", archive, sign(archive), "?declared=4294967296");
        ASSERT_TRUE(u.f.call("update_check").ok);
        // The limit applies to the whole process, so it surrounds the install alone. It is lifted
        // before the assertions, because a failing ASSERT leaves the test at once and would pass
        // the limit on to the tests after it.
        refused_above = c.refused_above;
        auto install = u.f.call("update_install");
        refused_above = SIZE_MAX;
        ASSERT_FALSE(install.ok);
        EXPECT_EQ(install.value["kind"], "server") << install.value.dump();
        EXPECT_EQ(install.value["message"].get<std::string>().find(c.message), 0u) << install.value.dump();
        EXPECT_TRUE(u.untouched());
    }
}

TEST(UpdateSignature, AcceptsPrehashedAndLegacySignatures) {
    TempDir d;
    auto file = d.path() / "payload";
    write_file(file, std::string(100000, 'p'));
    // The updater takes the key as the base64 form of the whole public key file, comment line
    // included, so the file is encoded once more here.
    auto key = b64(read_text(kFixtures / "updates/minisign.pub"));
    for (bool legacy : {false, true}) {
        // The error text is streamed only when the expectation fails, so error() is not asked of a
        // result that holds a value.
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
    // The rules of semantic versioning. Numbers compare as numbers, so 1.3.0 is older than 1.20.0
    // and rc.10 newer than rc.9. A pre-release ranks below its own release but above an earlier
    // one: 1.20.1-beta.1 is newer than 1.20.0, while 1.20.0-beta.1 is not.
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
    // The time stays in the offset it was given in. A missing fraction is written as .0, trailing
    // zeros go (.500000000 becomes .5), the hour has no leading zero, and Z becomes +00:00:00.
    for (auto c : std::vector<Date>{{"2026-03-04T12:00:00Z", "2026-03-04 12:00:00.0 +00:00:00"},
                                    {"2026-03-04T00:07:09.500000000Z", "2026-03-04 0:07:09.5 +00:00:00"},
                                    {"2026-03-04T23:59:59-05:30", "2026-03-04 23:59:59.0 -05:30:00"}})
        EXPECT_EQ(updater::release_date(c.in).value_or("error"), c.out);
    EXPECT_FALSE(updater::release_date("yesterday"));

    // Notes of nothing but white space count as no notes, whereas text with spaces around it is
    // kept unchanged.
    updater::Release blank{"1.21.0", std::string(" \n\t "), std::nullopt, "u", "s"};
    EXPECT_EQ(updater::info(blank, "1.20.0", false).notes, std::nullopt);
}

TEST(UpdateChecker, AnnouncesAFoundUpdateAndStaysQuietWithout) {
    Updating u;
    auto& s = u.f.app().state<updater::Updates>();
    {
        std::lock_guard lock(s.mutex);
        // Both times have to be set before start_checks, so that the checker's first wait is
        // already the short one.
        s.config.first_check = std::chrono::milliseconds(10);
        s.config.check_interval = std::chrono::milliseconds(100);
    }
    updater::start_checks(u.f.app());
    // Two requests show that the checker went on after a check that found nothing, and by then the
    // page must not have been told anything.
    ASSERT_TRUE(u.f.app().pump_until([&] { return u.server.requests() >= 2; }, testing_support::kHungAfter));
    EXPECT_TRUE(u.f.app().events("update-available").empty());

    // Placeholders are enough for the address and the signature: the checker only announces the
    // update and downloads nothing.
    u.server.release({{"version", "1.21.0"}, {"url", "u"}, {"signature", "s"}});
    ASSERT_TRUE(u.f.app().pump_until([&] { return !u.f.app().events("update-available").empty(); },
                                     testing_support::kHungAfter));
    auto e = u.f.app().events("update-available").front();
    EXPECT_EQ(e.payload["version"], "1.21.0");
    EXPECT_EQ(e.payload["installed"], false);
}

// Whether the installed program is version 2's script, not the executable built.
bool is_script(const fs::path& program) {
    std::ifstream in(program);
    // Filled with zeros, so a missing or shorter file compares as no script instead of reading
    // unset bytes. That matters when the program is looked at while an install is swapping the
    // folders.
    char start[2] = {};
    in.read(start, 2);
    return std::string_view(start, 2) == "#!";
}

// The staging folders of installs into `place`/app, as an install names them.
std::vector<fs::path> staging_folders(const fs::path& place) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(place)) {
        auto name = e.path().filename().string();
        // The prefix has 12 characters and six more follow, which makes 18. A set-aside folder
        // ending in `.old` is longer and not counted, and symlink_status keeps out a link that
        // leads to a folder.
        if (name.starts_with(".app.update-") && name.size() == 18 && fs::is_directory(fs::symlink_status(e)))
            out.push_back(e.path());
    }
    return out;
}

TEST(UpdateInterrupted, AKillOrAQuitWhileUnpackingLeavesNothingOfOursForTheNextStart) {
    for (std::string how : {"kill", "quit"}) {
        SCOPED_TRACE(how);
        testing_support::TempHome home;
        UpdateServer server;
        TempDir place;
        auto installed = place.path() / "app";
        auto program = installed / "tavrick";
        std::vector<std::string> env{"TAVRICK_ACCOUNT_SERVICE=" + server.base()};
        // Much to unpack (zeros pack small), so that the interruption meets the unpacking.
        auto v2 = place.path() / "v2";
        write_file(v2 / "tavrick", "#!/bin/sh\necho version 2\n");
        fs::permissions(v2 / "tavrick", fs::perms::owner_all);
        sh("mkdir -p " + q(v2 / "resources") + " && head -c 268435456 /dev/zero > " +
           q(v2 / "resources/data"));
        auto archive = place.path() / "v2.tar.gz";
        pack(v2, archive);
        server.offer("1.21.0", archive, sign(archive));
        // The unpacked files are no longer needed once packed, and the listing of `place` at the
        // end expects no `v2`.
        fs::remove_all(v2);

        // What the interrupted install leaves; the install may end first, then it is tried again.
        std::vector<fs::path> left;
        for (int attempt = 0; attempt < 5 && left.empty(); ++attempt) {
            // An install that completed has put version 2's script in place of the program. Each
            // attempt therefore starts from a new folder with the built executable.
            fs::remove_all(installed);
            fs::create_directories(installed);
            fs::copy_file(TAVRICK_EXECUTABLE, program);
            testing_support::Tavrick app(home.path(), {}, env, program);
            ASSERT_TRUE(app.ready());
            ASSERT_EQ(app.call("update_check").value_or(Json())["ok"], true);
            app.send({{"cmd", "update_install"}, {"args", Json::object()}});
            // Waits for the moment to interrupt: a staging folder with something in it, or the new
            // program already in place. A folder may vanish between the listing and the look into
            // it; is_empty then sets `ec`, and the folder does not count.
            ASSERT_TRUE(testing_support::eventually([&] {
                std::error_code ec;
                for (const auto& staged : staging_folders(place.path()))
                    if (!fs::is_empty(staged, ec) && !ec)
                        return true;
                return is_script(program);
            }));
            // SIGKILL cannot be caught, so the process gets no chance to clean up. The quit goes
            // through the application's ordinary command, and it too may leave a staging folder
            // for the next start.
            if (how == "kill") {
                app.signal(SIGKILL);
            } else {
                app.send({{"cmd", "app_quit"}, {"args", {{"restart", false}}}});
            }
            EXPECT_NE(app.wait_exit(), -1);
            // The script in place means this install finished before it was interrupted. `left`
            // stays empty and the loop tries again, at most five times in all.
            if (is_script(program))
                continue;
            left = staging_folders(place.path());
        }
        ASSERT_FALSE(left.empty()) << "every install ended before its interruption";

        // Of our naming: a set-aside folder. Of similar names, not ours: all kept.
        fs::create_directories(place.path() / ".app.update-Ab12Cd.old/resources");
        // Each name misses the pattern in one way: five or seven characters where six belong,
        // another ending, another folder's name, or no hyphen after `update`.
        std::set<std::string> foreign = {".app.update-notes", ".app.update-Ab12Cd7", ".app.update-Ab12Cd.bak",
                                         ".other.update-Ab12Cd", ".app.updates"};
        for (const auto& name : foreign)
            write_file(place.path() / name / "kept", "mine");
        // This name and the link's fit the pattern exactly, so only their kind keeps them: neither
        // is a real folder. The file behind the link must survive as well, as following the link
        // would delete it.
        write_file(place.path() / ".app.update-Fi1e00", "a file, not a folder");
        write_file(place.path() / "linked/kept", "mine");
        fs::create_directory_symlink(place.path() / "linked", place.path() / ".app.update-Li1nk0");
        auto others = foreign;
        others.insert(
            {".app.update-Fi1e00", ".app.update-Li1nk0", "linked", "app", "v2.tar.gz", "v2.tar.gz.minisig"});

        // The agents' MCP server started from the install folder leaves all as it is.
        auto mcp = testing_support::run_process({program.string(), "mcp"},
                                                {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin"}, "");
        EXPECT_TRUE(fs::exists(left.front())) << mcp.err;

        testing_support::Tavrick next(home.path(), {}, env, program);
        ASSERT_TRUE(next.ready());
        // `others` names neither the staging folder left by the interruption nor the `.old` one.
        // Equality therefore shows both that these two are gone and that nothing else was taken.
        EXPECT_EQ(beside(place.path()), others);
        EXPECT_EQ(read_text(place.path() / "linked/kept"), "mine");
        EXPECT_FALSE(is_script(program));
    }
}

TEST(UpdateInterrupted, TheSweepLeavesWhatAnInstallHolds) {
    TempDir place;
    auto installed = place.path() / "app";
    write_file(installed / "tavrick", "version 1");
    auto held = place.path() / ".app.update-He1d00", stale = place.path() / ".app.update-St4le0";
    write_file(held / "tavrick", "being unpacked");
    write_file(stale / "tavrick", "left by a kill");
    // The lock an install of another process holds on its staging folder.
    int fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    updater::remove_interrupted_installs(installed);
    EXPECT_TRUE(fs::exists(held / "tavrick"));
    EXPECT_FALSE(fs::exists(stale));
    ::close(fd);
    // Closing the only descriptor released the lock, so the same folder now counts as left behind
    // and is removed.
    updater::remove_interrupted_installs(installed);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(read_text(installed / "tavrick"), "version 1");
}

TEST(UpdateInstall, TwoInstallsAfterOneCheckBothInstallInTurn) {
    Updating u;
    auto archive = u.version2();
    u.server.offer("1.21.0", archive, sign(archive));
    ASSERT_TRUE(u.f.call("update_check").ok);
    // Each install answers from a thread of its own, which may outlive a test that failed.
    struct Answers {
        std::mutex mutex; // guards all
        std::vector<command::Outcome> all;
    };
    auto answers = std::make_shared<Answers>();
    // Neither call waits for the other, and both rest on the single check above. The one that
    // comes second must still succeed after the first has already installed that update.
    for (int i = 0; i < 2; ++i)
        commands::handle_message(testing_support::dispatcher(), u.f.app(), "update_install", Json::object(),
                                 [answers](command::Outcome o) {
                                     std::lock_guard lock(answers->mutex);
                                     answers->all.push_back(std::move(o));
                                 });
    ASSERT_TRUE(u.f.app().pump_until(
        [&] {
            std::lock_guard lock(answers->mutex);
            return answers->all.size() == 2;
        },
        testing_support::kHungAfter));
    for (const auto& a : answers->all)
        EXPECT_EQ(a.value["installed"], true) << a.value.dump();
    EXPECT_EQ(read_text(u.installed / "tavrick"), "version 2");
    EXPECT_EQ(beside(u.place.path()), (std::set<std::string>{"app", "v2", "v2.tar.gz", "v2.tar.gz.minisig"}));
}

TEST(UpdateInstall, AnUpdateTheDiskCannotHoldIsRefusedAndOneThatFitsInstallsWhole) {
    auto refused = testing_support::in_own_mounts([] {
        TempDir place;
        // A disk of 2 MiB. The 3 MiB program cannot fit on it, while the one of 512 KiB fits
        // beside the installed one during the swap.
        testing_support::TightTmpfs disk(place.path() / "disk", std::size_t{2} << 20);
        auto installed = disk.path() / "app";
        write_file(installed / "tavrick", "#!/bin/sh\necho version 1\n");
        fs::permissions(installed / "tavrick", fs::perms::owner_all);
        // Random bytes, so that the archive is as large as what it unpacks to; the disk runs out
        // inside the program itself.
        std::mt19937 random(52);
        struct Case {
            std::string version;
            std::size_t padding;
            bool fits;
        };
        const Case cases[] = {{"3", std::size_t{3} << 20, false}, {"4", std::size_t{512} << 10, true}};
        for (const auto& c : cases) {
            SCOPED_TRACE("version " + c.version);
            // The shell stops at `exit 0`, so the random bytes appended after it are never read as
            // commands.
            auto text = "#!/bin/sh\necho version " + c.version + "\nexit 0\n";
            for (std::size_t i = 0; i < c.padding; ++i)
                text.push_back(static_cast<char>(random()));
            auto dir = place.path() / c.version;
            write_file(dir / "tavrick", text);
            fs::permissions(dir / "tavrick", fs::perms::owner_all);
            write_file(dir / "resources/notes.txt", "new notes");
            auto archive = place.path() / (c.version + ".tar.gz");
            pack(dir, archive);
            // Calls the install step directly with the archive's bytes, without a server, a check
            // or a signature, so that only the unpacking and the swap are tested.
            auto i = updater::install(read_text(archive), installed, "tavrick");
            auto said = i ? std::string("installed") : i.error();
            // Started in both cases: after a refusal the old program must not only be present but
            // still run. The refused case comes first, so the second one also shows that an
            // install works after a failed one.
            auto started = sh(q(installed / "tavrick"));
            if (c.fits) {
                EXPECT_EQ(said, "installed");
                // Compared inside EXPECT_TRUE, because EXPECT_EQ would print half a mebibyte of
                // random bytes on a difference.
                EXPECT_TRUE(read_text(installed / "tavrick") == text) << "the program differs from its entry";
                EXPECT_EQ(read_text(installed / "resources/notes.txt"), "new notes");
                EXPECT_EQ(started, "version 4\n");
            } else {
                EXPECT_EQ(said, "there is not enough space beside " + installed.string() +
                                    " to unpack the update: No space left on device");
                EXPECT_EQ(started, "version 1\n");
                EXPECT_FALSE(fs::exists(installed / "resources"));
            }
            // Nothing staged is left beside the install folder, and so nothing holds the disk.
            EXPECT_EQ(beside(disk.path()), std::set<std::string>{"app"});
        }
    });
    if (refused)
        GTEST_SKIP() << *refused;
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
    // The new program records the path it was started by. The marker therefore shows both that
    // version 2 ran and that the restart used the installed path, not a staged copy.
    write_file(v2 / "tavrick", "#!/bin/sh\necho \"version 2 as $0\" > " + q(marker) + "\n");
    fs::permissions(v2 / "tavrick", fs::perms::owner_all);
    auto archive = place.path() / "v2.tar.gz";
    pack(v2, archive);
    server.offer("1.21.0", archive, sign(archive));

    // The driver sends the three commands to one running application and prints an array with one
    // answer for each. The restart follows the install in the same process, which by then has
    // replaced its own file.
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
