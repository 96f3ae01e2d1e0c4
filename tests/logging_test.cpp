// The log file: its line format, the page's error reports, its path, rotation, and the panic hook,
// in process and in the real executable.
#include "logging.hpp"
#include "support/support.hpp"
#include "support/tavrick.hpp"
#include "support/tight_tmpfs.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::count_of;
using testing_support::file_text;
using testing_support::ScopedEnv;
using testing_support::Tavrick;
using testing_support::TempHome;

namespace {

std::vector<std::string> log_lines(const TempHome& home) {
    logging::flush();
    std::ifstream in(home.log_dir() / "tavrick.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool logged(const TempHome& home, const std::string& needle) {
    for (const auto& l : log_lines(home))
        if (l.find(needle) != std::string::npos)
            return true;
    return false;
}

TEST(Log, LinesCarryDateTimeTargetAndLevel) {
    TempHome home;
    auto early = logging::logger("early"); // made before the file was opened
    logging::log_plugin();
    early->info("before the file");
    logging::logger("projects")->info("hello {}", 42);
    logging::logger("projects")->debug("not written");
    logging::logger("pty")->warn("careful");
    logging::logger("db")->error("broken");

    auto lines = log_lines(home);
    ASSERT_EQ(lines.size(), 4u);
    const std::string stamp = R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])";
    const char* rest[] = {R"(\[vantorel_tavrick_lib::early\]\[INFO\] before the file$)",
                          R"(\[vantorel_tavrick_lib::projects\]\[INFO\] hello 42$)",
                          R"(\[vantorel_tavrick_lib::pty\]\[WARN\] careful$)",
                          R"(\[vantorel_tavrick_lib::db\]\[ERROR\] broken$)"};
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_search(lines[i], std::regex(stamp + rest[i]))) << lines[i];
}

TEST(Log, FrontendErrorsAreWrittenWithoutTheirStack) {
    testing_support::AppFixture f;
    logging::log_plugin();
    for (Json args : {Json{{"message", "TypeError: x is undefined"}, {"stack", "at App (app.tsx:3)"}},
                      Json{{"message", "second"}, {"stack", nullptr}}}) {
        auto out = f.call("report_frontend_error", args);
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.json(), nullptr);
    }
    EXPECT_TRUE(
        logged(f.home(), "[vantorel_tavrick_lib::telemetry][ERROR] frontend: TypeError: x is undefined"));
    EXPECT_TRUE(logged(f.home(), "[vantorel_tavrick_lib::telemetry][ERROR] frontend: second"));
    EXPECT_FALSE(logged(f.home(), "app.tsx"));
}

TEST(Log, LogsPathIsTavrickLogInTheLogFolder) {
    testing_support::AppFixture f;
    auto out = f.call("logs_path");
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.json(), Json((f.home().log_dir() / "tavrick.log").string()));
    EXPECT_EQ(fs::path(out.value.get<std::string>()).filename(), "tavrick.log");

    unsetenv("HOME");
    out = f.call("logs_path");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.json(), (Json{{"kind", "invalid"}, {"message", "unknown path"}}));
}

TEST(Log, RotatesAtFiveMebibytesKeepingThreeEarlierFiles) {
    TempHome home;
    logging::log_plugin();
    auto lg = logging::logger("bench");
    const std::string filler(1000, 'x');
    const std::size_t limit = 5 * 1024 * 1024;
    for (std::size_t written = 0; written < 5 * limit; written += filler.size() + 60)
        lg->info("{}", filler);
    logging::flush();

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home.log_dir())) {
        names.push_back(e.path().filename().string());
        EXPECT_LE(fs::file_size(e.path()), limit) << e.path();
        if (e.path().filename() != "tavrick.log") {
            EXPECT_GT(fs::file_size(e.path()), limit - 2048) << e.path();
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"tavrick.1.log", "tavrick.2.log", "tavrick.3.log", "tavrick.log"}));
}

// A rotation whose new file finds no inode, and a line on a disk without a free byte: the lines go
// to standard error, and the first line once the disk has room again goes to the file.
TEST(Log, LinesTheDiskRefusesGoToStandardErrorUntilTheFileTakesThemAgain) {
    auto refused = testing_support::in_own_mounts([] {
        TempHome home;
        testing_support::TightTmpfs disk(home.path() / "state", 16 << 20, 32);
        ScopedEnv state("XDG_STATE_HOME", disk.path().string());
        const auto dir = disk.path() / "com.vantorel.tavrick.agent.desktop";
        const auto log = dir / "tavrick.log";
        logging::log_plugin();
        auto lg = logging::logger("disk");
        // The log up to where one more line of filler rotates it.
        const std::string filler(1000, 'x');
        lg->info("{}", filler);
        const auto line = fs::file_size(log);
        while (fs::file_size(log) + line <= logging::kMaxLogBytes)
            lg->info("{}", filler);

        disk.fill_inodes();
        testing::internal::CaptureStderr();
        lg->info("{}", filler); // the log is rotated; the new file cannot be made
        lg->info("still no inode");
        auto err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("][INFO] " + filler + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find("][INFO] still no inode\n"), std::string::npos) << err;
        EXPECT_TRUE(fs::exists(dir / "tavrick.1.log"));
        EXPECT_FALSE(fs::exists(log));
        disk.give_back();
        lg->info("inodes back");
        EXPECT_TRUE(file_text(log).ends_with("][INFO] inodes back\n")) << file_text(log);

        disk.fill_bytes();
        testing::internal::CaptureStderr();
        const std::string longer(8192, 'n'); // more than the free end of the file's last page
        lg->info("{}", longer);
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("][INFO] " + longer + "\n"), std::string::npos);
        disk.give_back();
        lg->info("space back");
        // A line is in the file whole or not at all.
        auto text = file_text(log);
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] inodes back\n\[[^\n]*\] space back\n$)")))
            << text;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_LE(fs::file_size(e.path()), logging::kMaxLogBytes) << e.path();
    });
    if (refused)
        GTEST_SKIP() << *refused;
}

class PanicHook : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast"); // the child must share this home and log file
        logging::log_plugin();
    }
    TempHome home;
};

TEST_F(PanicHook, UncaughtExceptionInAThreadIsLoggedAsPanic) {
    EXPECT_DEATH(
        {
            logging::log_panics();
            std::thread([] { throw std::runtime_error("worker blew up"); }).join();
        },
        "panic: worker blew up");
    EXPECT_TRUE(logged(home, "[vantorel_tavrick_lib::telemetry][ERROR] panic: worker blew up"));
    // The abort that ends the process belongs to the same panic: one line, not two.
    EXPECT_FALSE(logged(home, "fatal signal 6"));
}

TEST_F(PanicHook, FatalSignalIsLoggedAsPanic) {
    EXPECT_DEATH(
        {
            logging::log_panics();
            std::raise(SIGSEGV);
        },
        "panic: fatal signal 11");
    EXPECT_TRUE(logged(home, "[ERROR] panic: fatal signal 11 (Segmentation fault)"));
}

TEST(Executable, AFatalFaultIsLoggedAndEndsWithTheSignal) {
    // A stack overflow on the main thread and on another: the handler runs on the thread's
    // alternate stack and writes its line with nothing else.
    for (std::string where : {"main", "thread"}) {
        SCOPED_TRACE(where);
        TempHome home;
        Tavrick t(home.path(), {}, {"TAVRICK_AUTOMATION=1", "TAVRICK_TEST_FAULT=" + where});
        EXPECT_EQ(t.wait_exit(), 128 + SIGSEGV);
        auto log = file_text(home.log_dir() / "tavrick.log");
        std::regex line(
            R"((^|\n)\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[vantorel_tavrick_lib::telemetry\])"
            R"(\[ERROR\] panic: fatal signal 11 \(Segmentation fault\)\n)");
        EXPECT_TRUE(std::regex_search(log, line)) << log;
        EXPECT_EQ(count_of(log, "panic:"), 1) << log;
    }
}

} // namespace
