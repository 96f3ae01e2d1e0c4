// Codex rollouts and its index read into conversation records and titles.
#include "codex_sessions.hpp"
#include "strict.hpp"
#include "support/conversations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace testing_support;
using OJ = nlohmann::ordered_json;

namespace {

// Codex keeps the folder inside each rollout instead of in a directory name, so this text has to
// match the recorded one exactly.
constexpr const char* kCwd = "/work/app";

fs::path sessions_dir(const TempHome& home) {
    return home.path() / ".codex" / "sessions";
}

// Puts a meta line with id and folder first and the caller's lines after it. Every file carries
// the same date in its path and name, so the order of a listing can come only from mtime, which is
// set last because writing the file would change it again.
fs::path rollout(const TempHome& home, const std::string& id, const std::vector<std::string>& later,
                 const std::string& cwd = kCwd, std::int64_t mtime = 1'700'000'000) {
    auto file = sessions_dir(home) / "2026" / "01" / "02" / ("rollout-2026-01-02T10-00-00-" + id + ".jsonl");
    std::vector<std::string> lines{codex::meta(id, cwd)};
    lines.insert(lines.end(), later.begin(), later.end());
    write_lines(file, lines);
    set_mtime(file, mtime);
    return file;
}

// Returns the word "unreadable" when the line does not fit the expected structure, which keeps
// that apart from nullopt, a readable message with no typed prompt. The line must be valid JSON,
// since the parse result is used without a check.
std::optional<std::string> prompt_of(const std::string& line) {
    auto j = strict::parse(line);
    auto item = codex_sessions::ItemLine::from_json(*j);
    if (!item)
        return "unreadable";
    return codex_sessions::typed_prompt(item->payload);
}

TEST(CodexSessions, TypedPromptsSkipInjectedContext) {
    using codex::input, codex::message, codex::output;
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> prompt;
    };
    // Without metadata, a block whose first character after white space is "<" counts as injected;
    // U+3000, the ideographic space, is white space too. With metadata the kinds decide by
    // position: "environment" drops the first block, "user.text" keeps the second, and the third,
    // beyond the end of the list, is kept. Blocks are joined by a newline before the outer trim,
    // so " a " and "b \n" give "a \nb" with the inner space intact.
    const Case cases[] = {
        {"context block first",
         message("user", OJ::array({input(" \n<environment_context>"), input("fix it")})), "fix it"},
        {"context only", message("user", OJ::array({input("\u3000<user_instructions>")})), std::nullopt},
        {"blocks joined and trimmed", message("user", OJ::array({input(" a "), input("b \n")})), "a \nb"},
        {"a kind other than user.text",
         message("user", OJ::array({input("injected"), input("typed"), input("beyond")}),
                 OJ::array({"environment", "user.text"})),
         "typed\nbeyond"},
        {"output text is not typed", message("user", OJ::array({output("said")})), std::nullopt},
        {"white space only", message("user", OJ::array({input("  ")})), std::nullopt},
        {"null content is unreadable", R"({"payload":{"type":"message","role":"user","content":null}})",
         "unreadable"},
        {"null metadata is unreadable",
         R"({"payload":{"type":"message","role":"user","content":[],"internal_chat_message_metadata_passthrough":null}})",
         "unreadable"},
        {"a block without type is unreadable", R"({"payload":{"type":"message","content":[{"text":"x"}]}})",
         "unreadable"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prompt_of(c.line), c.prompt) << c.name;
}

TEST(CodexSessions, ARolloutGivesItsPromptsRepliesAndIndexName) {
    TempHome home;
    // Two prompts count. The developer message is not one, and the line with spaces after its
    // colons is passed over although it is valid JSON; otherwise the last prompt would be "spaced"
    // and the count 3. The empty assistant message and the trailing event leave the replies as
    // they are.
    rollout(
        home, "id-1",
        {codex::user("first question"), codex::reply("## Answer\n**one**"),
         codex::message("assistant", OJ::array()), codex::user("second"), codex::reply("two"),
         codex::message("developer", OJ::array({codex::input("not a prompt")})),
         R"({"payload": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "spaced"}]}})",
         R"({"type":"event_msg","payload":{"type":"token_count"}})"});
    rollout(home, "id-2", {codex::user("asked"), codex::reply("replied"), codex::user("unanswered")}, kCwd,
            1'700'000'100);
    // The later line for an id wins and its white space is collapsed, so id-1 becomes "Named
    // thread". The entry without a name and the torn line must not spoil the entries before them.
    write_lines(home.path() / ".codex" / "session_index.jsonl",
                {codex::index_line("id-1", "Old name"), codex::index_line("id-1", "  Named   thread "),
                 codex::index_line("id-2", " \t "), R"({"id":"id-3"})", "{torn"});

    auto list = codex_sessions::list_for_cwd(kCwd);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].uuid, "id-2") << "newest first";
    EXPECT_EQ(list[0].title, "asked") << "a blank thread name falls back to the first prompt";
    EXPECT_EQ(list[0].last_prompt, "unanswered");
    EXPECT_EQ(list[0].last_reply, std::nullopt);
    EXPECT_EQ(list[0].prompts, 2u);

    const auto& s = list[1];
    EXPECT_EQ(s.agent, "codex");
    EXPECT_EQ(s.title, "Named thread");
    EXPECT_EQ(s.last_prompt, "second");
    EXPECT_EQ(s.last_reply, "two");
    EXPECT_EQ(s.prompts, 2u);
    EXPECT_EQ(s.git_branch, "main");
    EXPECT_EQ(s.cwd, kCwd);
    EXPECT_EQ(s.modified_ms, 1'700'000'000'000LL);

    // The trailing slash is enough to miss, whereas the Claude listing still finds what was
    // recorded without it.
    EXPECT_TRUE(codex_sessions::list_for_cwd("/work/app/").empty()) << "folders compare as text";
}

TEST(CodexSessions, RolloutsNeedAReadableFirstLineAndATypedPrompt) {
    TempHome home;
    auto dir = sessions_dir(home);
    // Each rollout lacks one thing: a has no folder, b no id, c no prompt, and d starts with a
    // prompt where the meta line belongs. Only e is complete, and its null git is accepted and
    // gives no branch.
    write_lines(dir / "rollout-a.jsonl", {R"({"payload":{"session_id":"a"}})", codex::user("no folder")});
    write_lines(dir / "rollout-b.jsonl", {R"({"payload":{"cwd":"/work/app"}})", codex::user("no id")});
    write_lines(dir / "rollout-c.jsonl", {R"({"payload":{"session_id":"c","cwd":"/work/app","git":null}})"});
    write_lines(dir / "rollout-d.jsonl", {codex::user("no meta line")});
    write_lines(dir / "rollout-e.jsonl",
                {R"({"payload":{"session_id":"e","cwd":"/work/app","git":null}})", codex::user("kept")});
    // Prefix and extension are matched with regard to case, so f and g are left out.
    // "rollout-h.jsonl" is a directory that merely looks like a rollout; it is walked into, and i
    // is found there.
    write_lines(dir / "Rollout-f.jsonl", {codex::meta("f", kCwd), codex::user("capital R")});
    write_lines(dir / "rollout-g.JSONL", {codex::meta("g", kCwd), codex::user("capital extension")});
    write_lines(dir / "rollout-h.jsonl" / "rollout-i.jsonl",
                {codex::meta("i", kCwd), codex::user("in a folder")});
    auto list = codex_sessions::list_for_cwd(kCwd);
    std::vector<std::string> ids;
    for (const auto& s : list)
        ids.push_back(s.uuid);
    // The files are written in quick succession without set times, so their listed order is not
    // fixed and the ids are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"e", "i"}));
    for (const auto& s : list) {
        if (s.uuid == "e") {
            EXPECT_EQ(s.git_branch, std::nullopt);
        }
    }
}

TEST(CodexSessions, OnlyThe500NewestRolloutsAreExaminedAndReadingStopsAtFifty) {
    TempHome home;
    for (int i = 0; i < 600; ++i) {
        // Number 0 is the newest and each later one is a second older. Number 549 is thus the
        // 550th newest, beyond the 500 examined, while 60 rollouts match kCwd, ten more than a
        // list holds.
        auto cwd = i == 549 ? "/sought" : i < 60 ? kCwd : "/other";
        rollout(home, "n" + std::to_string(i), {codex::user("prompt " + std::to_string(i))}, cwd,
                1'800'000'000 - i);
    }
    EXPECT_TRUE(codex_sessions::list_for_cwd("/sought").empty()) << "the 550th newest is not examined";

    // The predicate counts its own calls. The fifty newest all match, so 50 calls prove that
    // reading ended at the fiftieth match; filtering all the examined rollouts first would have
    // given 500.
    int asked = 0;
    auto list = codex_sessions::list_matching_for([&](std::string_view cwd) {
        ++asked;
        return cwd == kCwd;
    });
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front().uuid, "n0");
    EXPECT_EQ(list.back().uuid, "n49");
    EXPECT_EQ(asked, 50) << "the rollouts after the fiftieth match are not read";
}

TEST(CodexSessions, TitlesComeFromTheFirstTypedPrompt) {
    TempHome home;
    // The first user message is injected context and is passed over, so the title comes from the
    // 250 letters after it, cut to 199 and an ellipsis.
    auto file = rollout(home, "t",
                        {codex::message("user", OJ::array({codex::input("<context>")})),
                         codex::user(std::string(250, 'p')), codex::user("later")});
    EXPECT_EQ(codex_sessions::rollout_title(file), std::string(199, 'p') + "…");
    auto none = rollout(home, "u", {codex::reply("only replies")});
    EXPECT_EQ(codex_sessions::rollout_title(none), std::nullopt);
    EXPECT_EQ(codex_sessions::rollout_title(sessions_dir(home) / "rollout-missing.jsonl"), std::nullopt);

    // The file name is that of a rollout and the file lies within the home, though not beneath the
    // sessions folder, so its place is what rules it out.
    auto outside = home.path() / "rollout-outside.jsonl";
    write_lines(outside, {codex::user("outside")});
    EXPECT_EQ(codex_sessions::rollout_title(outside), std::nullopt) << "only files under Codex's sessions";
}

TEST(CodexSessions, WithoutHomeNothingIsListed) {
    TempHome home;
    // A rollout that would otherwise be listed, so the empty result comes from the missing HOME.
    rollout(home, "x", {codex::user("hello")});
    unsetenv("HOME");
    EXPECT_TRUE(codex_sessions::list_for_cwd(kCwd).empty());
    EXPECT_EQ(codex_sessions::codex_dir(), std::nullopt);
}

} // namespace
