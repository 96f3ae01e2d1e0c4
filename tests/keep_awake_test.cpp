#include "keep_awake.hpp"
#include "logging.hpp"
#include "support/records.hpp"
#include "support/terminals.hpp"
#include "support/workspaces.hpp"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kInhibitor = fs::path(TAVRICK_FIXTURES) / "inhibitor";

bool process_alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// The keep-awake state with a fake inhibitor, an empty power folder, a settable clock and a short grace.
class KeepAwakeTest : public TerminalFixture {
  protected:
    KeepAwakeTest() {
        setenv("TAVRICK_FAKE_INHIBIT_LOG", (work.path() / "inhibit.log").c_str(), 1);
        configure([](keep_awake::Config&) {});
        project = rows.project("shop");
        workspace = rows.workspace(project, "feature", "Checkout");
    }
    ~KeepAwakeTest() override { unsetenv("TAVRICK_FAKE_INHIBIT_LOG"); }

    void configure(const std::function<void(keep_awake::Config&)>& change) {
        keep_awake::Config c;
        c.inhibitor = kInhibitor.string();
        c.power_supply = power.path();
        c.settle = 50ms;
        c.grace = 400ms;
        c.watchdog = 1h;
        c.now = [this] { return base + offset.load(); };
        change(c);
        ka().configure(std::move(c));
    }
    keep_awake::KeepAwake& ka() { return fx.app().state<keep_awake::KeepAwake>(); }
    json ok(const std::string& name, json args = json::object()) {
        auto o = fx.call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.value.dump();
        return o.json();
    }
    // A working agent tab with a live terminal.
    std::int64_t working(const std::string& status = "working") {
        auto id = rows.session(workspace, status);
        EXPECT_TRUE(spawn(options(std::to_string(id), "sleep", {"60"})).ok);
        ka().settle(); // the run the new terminal asked for
        return id;
    }
    void silent_for(std::int64_t id, std::chrono::seconds activity, std::chrono::seconds output) {
        auto& manager = fx.app().state<pty::PtyManager>();
        std::lock_guard lock(manager.mutex);
        auto& shared = *manager.sessions.at(std::to_string(id))->output;
        std::lock_guard output_lock(shared.mutex);
        shared.output.last_activity = pty::Clock::now() - activity;
        shared.output.last_output = pty::Clock::now() - output;
    }
    // Each line of the inhibitor's log: its process id and its arguments.
    std::vector<std::pair<pid_t, std::string>> holds() {
        std::vector<std::pair<pid_t, std::string>> out;
        std::istringstream in(read_text(work.path() / "inhibit.log"));
        for (std::string line; std::getline(in, line);)
            out.emplace_back(std::stoi(line.substr(0, line.find(' '))), line.substr(line.find(' ') + 1));
        return out;
    }
    bool active() { return keep_awake::status(fx.app()).active; }
    json status_json() { return json(nlohmann::ordered_json(keep_awake::status(fx.app()))); }
    json last_event() { return fx.app().events("keep-awake").back().payload; }
    void setting(const std::string& key, const std::string& value) {
        ASSERT_TRUE(fx.call("settings_set", {{"key", key}, {"value", value}}).ok);
    }
    void battery(const std::string& status, const std::string& mains_online) {
        write_file(power.path() / "BAT0/type", "Battery\n");
        write_file(power.path() / "BAT0/status", status + "\n");
        write_file(power.path() / "AC/type", "Mains\n");
        write_file(power.path() / "AC/online", mains_online + "\n");
    }

    Records rows{fx.app()};
    TempDir power, work;
    keep_awake::WallClock::time_point base = keep_awake::WallClock::now();
    std::atomic<keep_awake::WallClock::duration> offset{keep_awake::WallClock::duration::zero()};
    std::int64_t project = 0, workspace = 0;
};

TEST_F(KeepAwakeTest, WorkingSessionsHoldUnlessQuietGoneOrDismissed) {
    auto active_one = working();
    auto almost_quiet = working();
    auto quiet = working();
    auto pending = working();
    auto no_terminal = rows.session(workspace, "working");
    auto idle = working("idle");
    rows.exec("UPDATE sessions SET turn_pending = 1 WHERE id = ?1", {pending});
    rows.exec("UPDATE sessions SET name = 'Tab', ai_title = 'Title' WHERE id = ?1", {active_one});
    rows.exec("UPDATE sessions SET ai_title = 'Title' WHERE id = ?1", {almost_quiet});
    // Set again before each evaluation: a loaded machine may spend the second between the almost
    // quiet tab and the threshold on the steps between two of them.
    auto silences = [&] {
        silent_for(almost_quiet, 299s, 10s);
        silent_for(quiet, 300s, 20s);
        silent_for(pending, 4000s, 4000s);
    };
    silences();
    (void)no_terminal;
    (void)idle;

    auto status = status_json();
    auto holding = [&](std::int64_t id, json session) {
        return json({{"session_id", id},
                     {"workspace_id", workspace},
                     {"project", "shop"},
                     {"workspace", "Checkout"},
                     {"session", session}});
    };
    EXPECT_EQ(status["sessions"],
              json({holding(active_one, "Tab"), holding(almost_quiet, "Title"), holding(pending, nullptr)}));
    EXPECT_EQ(status["quiet"], json({{{"session_id", quiet}, {"silent_for", 300}, {"last_write", 20}}}));
    EXPECT_EQ(status["manual"], nullptr);
    EXPECT_TRUE(keep_awake::evaluate(fx.app()).wanted);

    // Disabled: nothing holds, silent sessions are still shown.
    setting("keep_awake", "0");
    silences();
    status = status_json();
    EXPECT_EQ(status["sessions"], json::array());
    EXPECT_EQ(status["quiet"].size(), 1u);
    EXPECT_EQ(status["enabled"], false);
    EXPECT_FALSE(keep_awake::evaluate(fx.app()).wanted);
    setting("keep_awake", "false");
    silences();
    EXPECT_TRUE(keep_awake::evaluate(fx.app()).wanted);

    // An ended terminal holds no more.
    ok("pty_kill", {{"id", std::to_string(active_one)}});
    silences();
    auto ids = [&] {
        std::vector<std::int64_t> out;
        for (const auto& s : keep_awake::status(fx.app()).sessions)
            out.push_back(s.session_id);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{almost_quiet, pending}));
}

TEST_F(KeepAwakeTest, TheHoldIsStartedKeptReplacedAndDropped) {
    auto id = working();
    ASSERT_TRUE(active());
    ASSERT_EQ(holds().size(), 1u);
    auto [first, args] = holds()[0];
    EXPECT_EQ(args,
              fmt::format("--what=idle:sleep --who=Vantorel Tavrick --why=Coding agents are working tail "
                          "--pid={} -f /dev/null",
                          ::getpid()));
    EXPECT_EQ(last_event()["active"], true);

    keep_awake::run(fx.app(), keep_awake::Grace::Grace);
    keep_awake::run(fx.app(), keep_awake::Grace::None);
    EXPECT_EQ(holds().size(), 1u);
    EXPECT_TRUE(process_alive(first));

    // Another mode takes a new process in place of the old one.
    setting("keep_awake_ac_only", "1");
    ASSERT_EQ(holds().size(), 2u);
    EXPECT_FALSE(process_alive(first));
    EXPECT_TRUE(process_alive(holds()[1].first));
    EXPECT_EQ(last_event()["ac_only"], true);
    setting("keep_awake_ac_only", "true");
    EXPECT_EQ(holds().size(), 3u);

    // Dismissing the only holder releases at once; working again later holds again.
    ok("keep_awake_dismiss", {{"sessionId", id}});
    EXPECT_FALSE(process_alive(holds()[2].first));
    EXPECT_EQ(last_event()["active"], false);
    EXPECT_EQ(last_event()["sessions"], json::array());
    rows.exec("UPDATE sessions SET agent_status = 'idle' WHERE id = ?1", {id});
    keep_awake::run(fx.app(), keep_awake::Grace::None);
    rows.exec("UPDATE sessions SET agent_status = 'working' WHERE id = ?1", {id});
    keep_awake::run(fx.app(), keep_awake::Grace::None);
    EXPECT_TRUE(active());
    EXPECT_EQ(holds().size(), 4u);
}

TEST_F(KeepAwakeTest, OnBatteryAnAcOnlyHoldIsNotWanted) {
    working();
    setting("keep_awake_ac_only", "1");
    struct Case {
        std::string battery, mains;
        bool on_battery;
    } cases[] = {{"Discharging", "0", true},
                 {"Discharging", "1", false},
                 {"Charging", "0", false},
                 {"Full", "1", false}};
    for (const auto& c : cases) {
        battery(c.battery, c.mains);
        keep_awake::run(fx.app(), keep_awake::Grace::None);
        EXPECT_EQ(last_event()["on_battery"], c.on_battery) << c.battery << " " << c.mains;
        EXPECT_EQ(last_event()["active"], !c.on_battery) << c.battery << " " << c.mains;
    }
    // Without AC-only the power source is not asked.
    setting("keep_awake_ac_only", "0");
    battery("Discharging", "0");
    EXPECT_EQ(last_event()["on_battery"], false);
    EXPECT_EQ(last_event()["active"], true);
}

TEST_F(KeepAwakeTest, AnAgentsReleaseWaitsTheGraceWithNoOtherRun) {
    // The grace passes when the test says so: a new configuration wakes the waits to read it.
    auto grace = [&](std::chrono::milliseconds g) { configure([g](keep_awake::Config& c) { c.grace = g; }); };
    std::int64_t id = 0;
    auto status = [&](const char* s) {
        rows.exec("UPDATE sessions SET agent_status = ?2 WHERE id = ?1", {id, std::string(s)});
    };
    auto threads = keep_awake::running_threads();
    grace(1h);
    id = working();
    ASSERT_TRUE(active());
    status("idle");
    keep_awake::run(fx.app(), keep_awake::Grace::Grace);
    keep_awake::run(fx.app(), keep_awake::Grace::Grace); // the wait starts again
    EXPECT_TRUE(active());
    auto events = fx.app().events("keep-awake").size();
    grace(0ms);
    ASSERT_TRUE(wait([&] { return !active() && keep_awake::running_threads() == threads; }));
    // Only the later wait released: the earlier one saw the run after it and left the hold alone.
    EXPECT_EQ(fx.app().events("keep-awake").size(), events + 1);
    EXPECT_EQ(last_event()["active"], false);
    EXPECT_FALSE(process_alive(holds()[0].first));

    // Work coming back within the grace keeps the same hold.
    grace(1h);
    status("working");
    keep_awake::run(fx.app(), keep_awake::Grace::Grace);
    status("idle");
    keep_awake::run(fx.app(), keep_awake::Grace::Grace);
    status("working");
    grace(0ms);
    ASSERT_TRUE(wait([&] { return keep_awake::running_threads() == threads; }));
    EXPECT_TRUE(active());
    EXPECT_EQ(holds().size(), 2u);
}

// Each agent's event runs keep-awake again: while the hold waits out its grace, a burst of them is
// waited out by one thread, and the hold still ends a grace after the last.
TEST_F(KeepAwakeTest, ABurstDuringTheGraceIsWaitedOutByOneThread) {
    configure([](keep_awake::Config& c) { c.grace = 1h; });
    auto id = working();
    ASSERT_TRUE(active());
    rows.exec("UPDATE sessions SET agent_status = 'idle' WHERE id = ?1", {id});
    keep_awake::run(fx.app(), keep_awake::Grace::Grace);
    auto baseline = process_threads();
    auto counted = keep_awake::running_threads();
    for (int i = 0; i < 300; ++i)
        keep_awake::run(fx.app(), keep_awake::Grace::Grace);
    EXPECT_LE(process_threads(), baseline + 2);
    EXPECT_EQ(keep_awake::running_threads(), counted);
    EXPECT_TRUE(active());

    auto events = fx.app().events("keep-awake").size();
    configure([](keep_awake::Config& c) { c.grace = 0ms; });
    ASSERT_TRUE(wait([&] { return !active(); }));
    EXPECT_TRUE(wait([&] { return fx.app().events("keep-awake").size() == events + 1; }));
    EXPECT_EQ(last_event()["active"], false);
}

TEST_F(KeepAwakeTest, ManualHolds) {
    auto manual = [&] { return status_json()["manual"]; };
    ok("keep_awake_manual", {{"request", {{"kind", "for"}, {"secs", 300}}}});
    auto m = manual();
    EXPECT_EQ(m["until"].get<std::int64_t>() - m["since"].get<std::int64_t>(), 300000);
    EXPECT_TRUE(active());

    // Past its end the manual hold is gone; the process is left to the next run.
    offset = 300s;
    EXPECT_EQ(manual(), nullptr);
    EXPECT_TRUE(active());
    keep_awake::run(fx.app(), keep_awake::Grace::None);
    EXPECT_FALSE(active());

    // A manual hold holds also with keep-awake switched off.
    setting("keep_awake", "0");
    ok("keep_awake_manual", {{"request", {{"kind", "until-switched-off"}}}});
    EXPECT_EQ(manual(), json({{"since", nullptr}, {"until", nullptr}}));
    EXPECT_TRUE(active());
    ok("keep_awake_manual", {{"request", {{"kind", "off"}}}});
    EXPECT_EQ(manual(), nullptr);
    EXPECT_FALSE(active());

    ok("keep_awake_manual", {{"request", {{"kind", "for"}, {"secs", 0}}}});
    EXPECT_EQ(manual(), nullptr);

    // A huge number of seconds is clamped to a representable end.
    ok("keep_awake_manual",
       {{"request", {{"kind", "for"}, {"secs", std::numeric_limits<std::uint64_t>::max()}}}});
    m = manual();
    EXPECT_GT(m["until"].get<std::int64_t>(), m["since"].get<std::int64_t>());
    EXPECT_TRUE(active());

    for (json bad :
         {json({{"kind", "later"}}), json({{"kind", "for"}}), json({{"kind", "for"}, {"secs", -1}}),
          json({{"kind", "for"}, {"secs", 1.5}}), json("off")}) {
        auto o = fx.call("keep_awake_manual", {{"request", bad}});
        EXPECT_FALSE(o.ok) << bad;
        EXPECT_TRUE(o.value.is_string()) << o.value;
    }
}

TEST_F(KeepAwakeTest, ATimedHoldEndsByItsTimerWithoutGrace) {
    // With a grace longer than the test, only a release without grace ends the hold in time.
    auto long_grace = [](keep_awake::Config& c) { c.grace = 1h; };
    configure(long_grace);
    ok("keep_awake_manual", {{"request", {{"kind", "for"}, {"secs", 300}}}});
    ASSERT_TRUE(active());
    auto events = fx.app().events("keep-awake").size();
    // The clock passes the end; the timer, woken by the new configuration, finds it there.
    offset = 300s;
    configure(long_grace);
    ASSERT_TRUE(wait([&] { return !active() && fx.app().events("keep-awake").size() > events; }));
    EXPECT_EQ(last_event()["manual"], nullptr);
    EXPECT_EQ(last_event()["active"], false);
    EXPECT_FALSE(process_alive(holds()[0].first));
}

TEST_F(KeepAwakeTest, AnInhibitorThatEndsAtOnceLeavesNoHold) {
    configure([](keep_awake::Config& c) {
        c.inhibitor = (fs::path(TAVRICK_FIXTURES) / "inhibitor-unavailable").string();
    });
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto log = logging::logger("keep_awake");
    log->sinks().push_back(ring);
    working();
    log->sinks().pop_back();
    EXPECT_FALSE(active());
    EXPECT_EQ(last_event()["active"], false);
    auto lines = ring->last_raw();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::string(lines.back().payload.begin(), lines.back().payload.end()),
              "keep awake unavailable: inhibitor-unavailable ended at once (exit status 1)");
    EXPECT_EQ(lines.back().level, spdlog::level::err);
}

// The run that a quiet agent tab's output sets off waits for the database here, held by the test:
// the tab's output goes on meanwhile, and the run still comes.
TEST_F(KeepAwakeTest, AQuietTabsNewOutputIsNotHeldUpByItsRun) {
    auto id = rows.session(workspace, "working");
    auto tab = std::to_string(id);
    run_script(tab, "exec cat", 1);
    ASSERT_TRUE(pty::write(fx.app(), tab, "zero\r"));
    ASSERT_TRUE(wait_bytes(1, "zero\r\nzero\r\n"));
    ka().settle();
    silent_for(id, 301s, 301s);
    keep_awake::run(fx.app(), keep_awake::Grace::None); // releases the quiet tab's hold
    ASSERT_EQ(last_event()["quiet"].size(), 1u);
    ASSERT_EQ(last_event()["active"], false);
    {
        auto conn = fx.app().state<db::Db>().lock();
        ASSERT_TRUE(pty::write(fx.app(), tab, "one\r"));
        ASSERT_TRUE(wait_bytes(1, "one\r\none\r\n"));
        ASSERT_TRUE(pty::write(fx.app(), tab, "two\r"));
        EXPECT_TRUE(wait_bytes(1, "two\r\ntwo\r\n"));
    }
    ka().settle();
    EXPECT_TRUE(active());
    EXPECT_EQ(last_event()["sessions"].size(), 1u);
    EXPECT_EQ(last_event()["quiet"], json::array());
}

TEST(KeepAwakeLifetime, NothingOutlivesTheApplication) {
    TempDir work;
    setenv("TAVRICK_FAKE_INHIBIT_LOG", (work.path() / "inhibit.log").c_str(), 1);
    {
        AppFixture fx;
        keep_awake::Config c;
        c.inhibitor = kInhibitor.string();
        c.settle = 20ms;
        c.grace = 1h;
        fx.app().state<keep_awake::KeepAwake>().configure(c);
        // Each hold is switched off only once its inhibitor has written its id: one ended sooner
        // (a slow start on a loaded machine) would be missing from the count below.
        auto holds_logged = [&](std::size_t n) {
            return eventually([&] {
                auto text = read_text(work.path() / "inhibit.log");
                return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n;
            });
        };
        ASSERT_TRUE(fx.call("keep_awake_manual", {{"request", {{"kind", "for"}, {"secs", 3600}}}}).ok);
        ASSERT_TRUE(holds_logged(1));
        ASSERT_TRUE(fx.call("keep_awake_manual", {{"request", {{"kind", "off"}}}}).ok);
        ASSERT_TRUE(fx.call("keep_awake_manual", {{"request", {{"kind", "until-switched-off"}}}}).ok);
        ASSERT_TRUE(holds_logged(2));
        {
            auto& ka = fx.app().state<keep_awake::KeepAwake>();
            std::lock_guard lock(ka.mutex);
            ka.inner.manual = {};
        }
        keep_awake::run(fx.app(), keep_awake::Grace::Grace); // arms a grace thread
        EXPECT_GE(keep_awake::running_threads(), 3u);        // watchdog, timer, grace
    }
    unsetenv("TAVRICK_FAKE_INHIBIT_LOG");
    EXPECT_EQ(keep_awake::running_threads(), 0u);
    std::istringstream log(read_text(work.path() / "inhibit.log"));
    int holds = 0;
    for (std::string line; std::getline(log, line); ++holds)
        EXPECT_FALSE(process_alive(std::stoi(line))) << line;
    EXPECT_EQ(holds, 2);
}

TEST(KeepAwakeLogind, TheRealInhibitorHoldsWhereLogindAnswers) {
    process::Spec spec;
    spec.program = "systemd-inhibit";
    spec.args = {"--what=idle", "--who=tavrick tests", "--why=probe", "true"};
    auto probe = process::run(spec);
    if (!probe || !probe->exit.success())
        GTEST_SKIP() << "logind does not answer here";
    AppFixture fx;
    ASSERT_TRUE(fx.call("keep_awake_manual", {{"request", {{"kind", "until-switched-off"}}}}).ok);
    EXPECT_TRUE(keep_awake::status(fx.app()).active);
    ASSERT_TRUE(fx.call("keep_awake_manual", {{"request", {{"kind", "off"}}}}).ok);
    EXPECT_FALSE(keep_awake::status(fx.app()).active);
}

} // namespace
