// Notes between workspaces, delivered once with the next prompt of the workspace they are for,
// through a real socket.
#include "mcp_notes.hpp"
#include "support/bridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

using Json = nlohmann::json;
using testing_support::BridgeFixture;
using testing_support::kNullContext;

namespace {

// Seeds notes straight into the database of a bridge fixture, submits UserPromptSubmit hooks for
// tabs of the addressed workspace and checks the text that comes back. The first test sends its
// hooks one after another and follows the notes from insertion to an empty pending list. The
// second sends two hooks from separate threads and requires that one reply, and not both, carries
// the note.
TEST(HookEvents, NotesArriveOnceWithTheNextPrompt) {
    BridgeFixture f;
    {
        auto conn = f.db();
        ASSERT_TRUE(mcp_notes::insert_note(*conn, f.rows.docs_agent, "Docs · main", f.rows.shop_feature,
                                           "first\nline"));
        ASSERT_TRUE(
            mcp_notes::insert_note(*conn, f.rows.child, "Shop · main", f.rows.shop_feature, "second"));
        // A note for another workspace acts as the control: it must be absent from the delivered
        // text and still be pending at the end.
        ASSERT_TRUE(
            mcp_notes::insert_note(*conn, f.rows.agent, "Shop · feat/cart", f.rows.docs_main, "elsewhere"));
    }
    // The shell tab is in the same workspace: any prompt there takes the workspace's notes.
    auto reply = Json::parse(f.hook(f.rows.shell, "UserPromptSubmit"));
    auto text = reply["additionalContext"].get<std::string>();
    std::vector<std::string> created;
    {
        auto conn = f.db();
        created = conn->rows("SELECT created_at FROM notes WHERE to_workspace_id = ?1 ORDER BY id",
                             {f.rows.shop_feature}, [](const db::Row& r) { return r.text(0); })
                      .value();
    }
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(text, fmt::format(
                        "Notes left for this workspace by other Vantorel Tavrick sessions (delivered once):\n"
                        "- [{} UTC] from Docs · main: first\nline\n- [{} UTC] from Shop · main: second\n",
                        created[0], created[1]));
    // The notes were inserted through a bare connection, so the single event comes from their
    // delivery. The next hook finds nothing to deliver and must leave the count at 1.
    EXPECT_EQ(f.app().events("notes-changed").size(), 1u);
    EXPECT_EQ(f.hook(f.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");
    EXPECT_EQ(f.app().events("notes-changed").size(), 1u);
    EXPECT_EQ(f.call("notes_pending", {{"workspaceId", f.rows.shop_feature}}).json(), Json::array());
    EXPECT_EQ(f.call("notes_pending", {{"workspaceId", f.rows.docs_main}}).json().size(), 1u);
}

TEST(HookEvents, TwoPromptsAtOnceDeliverTheNotesOnce) {
    BridgeFixture f;
    {
        auto conn = f.db();
        ASSERT_TRUE(mcp_notes::insert_note(*conn, f.rows.docs_agent, "Docs · main", f.rows.shop_feature,
                                           "only once"));
    }
    std::string a, b;
    std::thread t1([&] { a = f.hook(f.rows.agent, "UserPromptSubmit"); });
    std::thread t2([&] { b = f.hook(f.rows.shell, "UserPromptSubmit"); });
    t1.join();
    t2.join();
    // Each comparison yields 0 or 1, so a sum of 0 means the note was lost and 2 means it was
    // delivered twice.
    auto delivered = (a != std::string(kNullContext) + "\n") + (b != std::string(kNullContext) + "\n");
    EXPECT_EQ(delivered, 1) << a << b;
}

} // namespace
