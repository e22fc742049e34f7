/*
 * Tests the agent selection dialog at two levels. Most tests build an AgentSelectionDialog
 * directly and check its entry order, cursor, scroll window and row texts after moves and height
 * changes. The last one opens it on a ScreenStack and sends key events, checking what reaches the
 * callback and that the dialog leaves the stack.
 */
#include "app/dialogs/agent.hpp"

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "i18n/manager.hpp"

namespace tavik::app::dialogs {
namespace {

using Entries = std::vector<AgentEntry>;

// The empty id marks the plain entry, which belongs to no agent and is expected at the front of
// each list.
const AgentEntry PLAIN = {"", "智能问答"};
const AgentEntry A = {"a", "Agent A"};
const AgentEntry B = {"b", "Agent B"};
const AgentEntry C = {"c", "Agent C"};

class AgentDialogTest : public ::testing::Test {
  protected:
    // The language is fixed because the dialog supplies the plain entry's name itself when the
    // list lacks one, and the tests compare it with the Chinese text.
    void SetUp() override { i18n::init_i18n("zh_CN"); }
};

std::vector<std::string> ids(const Entries& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.id);
    return out;
}

TEST_F(AgentDialogTest, ListIsReorderedAroundTheCurrentAgent) {
    struct Case {
        const char* what;
        Entries given;
        std::optional<AgentEntry> current;
        std::vector<std::string> order;
        std::size_t cursor;
    };
    // The current agent moves to second place, right behind the plain entry, and the cursor starts
    // on it: with C current, a, b, c becomes c, a, b. A current agent that is not listed is not
    // added, and the cursor starts at 0. Of several entries with an empty id only one stays.
    const std::vector<Case> cases = {
        {"empty list", {}, C, {""}, 0},
        {"no current agent", {PLAIN, A, B, C}, std::nullopt, {"", "a", "b", "c"}, 0},
        {"current comes second", {PLAIN, A, B, C}, C, {"", "c", "a", "b"}, 1},
        {"current no longer listed", {PLAIN, A, B}, C, {"", "a", "b"}, 0},
        {"second plain entry dropped", {PLAIN, A, {"", "other"}, B}, B, {"", "b", "a"}, 1},
        {"plain entry missing from the list", {A, B}, PLAIN, {"", "a", "b"}, 0},
    };
    for (const auto& c : cases) {
        AgentSelectionDialog dialog(c.given, c.current);
        EXPECT_EQ(ids(dialog.agents()), c.order) << c.what;
        EXPECT_EQ(dialog.selected_index(), c.cursor) << c.what;
        EXPECT_EQ(dialog.agents().front().name, "智能问答") << c.what;
    }
}

TEST_F(AgentDialogTest, CurrentAgentKeepsTheNameTheOpenerGave) {
    // The entry is matched by id alone, so "b" is found although the names differ, and the
    // opener's name replaces the listed one.
    AgentSelectionDialog dialog({PLAIN, A, B}, AgentEntry{"b", "Renamed B"});
    EXPECT_EQ(dialog.agents()[1], (AgentEntry{"b", "Renamed B"}));
    EXPECT_EQ(dialog.selected(), (AgentEntry{"b", "Renamed B"}));
}

// `count` includes the plain entry, so 20 gives agent-1 to agent-19.
Entries many_agents(int count) {
    Entries entries{PLAIN};
    for (int i = 1; i < count; ++i)
        entries.push_back({"agent-" + std::to_string(i), "Agent " + std::to_string(i)});
    return entries;
}

// Rows of entries for a container height: the height less 14 rows of
// title, help and margins, never below 3, never above the entries.
TEST_F(AgentDialogTest, VisibleRowsFollowTheContainerHeight) {
    struct Case {
        int entries;
        int height;
        int rows;
    };
    // 18 rows of height leave 18 - 14 = 4, and 17 gives the minimum of 3. With two entries the
    // result is still 3, so the minimum wins over the number of entries.
    for (const auto& c : std::vector<Case>{
             {20, 20, 6}, {20, 5, 3}, {20, 40, 20}, {2, 40, 3}, {20, 17, 3}, {20, 18, 4}}) {
        AgentSelectionDialog dialog(many_agents(c.entries));
        EXPECT_EQ(dialog.visible_items(c.height), c.rows) << c.entries << " at " << c.height;
    }
}

TEST_F(AgentDialogTest, WindowFollowsTheCursorAndTheHeight) {
    struct Step {
        const char* what;
        int height;
        int downs;  // negative: ups
        std::size_t cursor;
        std::size_t view_start;
        std::size_t rows_shown;
    };
    AgentSelectionDialog dialog(many_agents(20));
    dialog.set_container_height(20);  // six rows
    // The steps build on each other, as one dialog keeps its cursor and window throughout. The
    // window moves only as far as needed: with six rows and the cursor at 7 it starts at 7 - 6 + 1
    // = 2, and going up to 4 leaves it there. At height 17 three rows are left, so with the cursor
    // at 19 it starts at 17.
    const std::vector<Step> steps = {
        {"seven downs: third to eighth entry", 20, 7, 7, 2, 6},
        {"up within the window keeps it", 20, -3, 4, 2, 6},
        {"up above the window moves its start", 20, -3, 1, 1, 6},
        {"up on the first entry changes nothing", 20, -5, 0, 0, 6},
        {"down to the last entry", 20, 30, 19, 14, 6},
        {"a taller terminal shows everything", 40, 0, 19, 0, 20},
        {"a shorter one ends the window at the cursor", 17, 0, 19, 17, 3},
    };
    for (const auto& s : steps) {
        dialog.set_container_height(s.height);
        for (int i = 0; i < s.downs; ++i)
            dialog.move_down();
        for (int i = 0; i > s.downs; --i)
            dialog.move_up();
        EXPECT_EQ(dialog.selected_index(), s.cursor) << s.what;
        EXPECT_EQ(dialog.view_start(), s.view_start) << s.what;
        EXPECT_EQ(dialog.rows().size(), s.rows_shown) << s.what;
    }
    // The return value tells whether the cursor moved.
    EXPECT_FALSE(dialog.move_down()) << "down on the last entry";
}

TEST_F(AgentDialogTest, RowsMarkTheCursorAndTheCurrentAgent) {
    AgentSelectionDialog dialog({PLAIN, A, B}, A);
    dialog.set_container_height(40);
    using Kind = AgentSelectionDialog::RowKind;
    auto rows = dialog.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, Kind::plain);
    // Both marks keep their columns when absent, so names line up: four spaces here stand for the
    // arrow, the tick and the space after each.
    EXPECT_EQ(rows[0].text, "    智能问答");
    EXPECT_EQ(rows[1].kind, Kind::cursor_current);
    EXPECT_EQ(rows[1].text, "► ✓ Agent A");
    dialog.move_down();
    // rows() returned a list made before the move, so it has to be fetched again.
    rows = dialog.rows();
    EXPECT_EQ(rows[1].kind, Kind::current);
    EXPECT_EQ(rows[1].text, "  ✓ Agent A");
    EXPECT_EQ(rows[2].kind, Kind::cursor);
    EXPECT_EQ(rows[2].text, "►   Agent B");
}

TEST_F(AgentDialogTest, EnterReturnsTheEntryUnderTheCursorAndEscapeNothing) {
    ui::ScreenStack screens;
    screens.set_base(ftxui::Renderer([] { return ftxui::text("base"); }));
    std::vector<std::optional<AgentEntry>> results;
    auto record = [&](std::optional<AgentEntry> chosen) { results.push_back(chosen); };

    // B is current, so the dialog shows plain, B, A with the cursor on B. Return gives B at once,
    // and one step down leads to A.
    open_agent_selection_dialog(screens, {PLAIN, A, B}, B, record);
    EXPECT_TRUE(screens.top_is(AGENT_DIALOG_NAME));
    screens.component()->OnEvent(ftxui::Event::Return);  // on the current agent
    open_agent_selection_dialog(screens, {PLAIN, A, B}, B, record);
    screens.component()->OnEvent(ftxui::Event::ArrowDown);
    screens.component()->OnEvent(ftxui::Event::Return);
    open_agent_selection_dialog(screens, {PLAIN, A, B}, B, record);
    screens.component()->OnEvent(ftxui::Event::ArrowDown);
    // Escape reports an empty optional even though the cursor had moved to A. The callback still
    // runs, which is why three results are expected.
    screens.component()->OnEvent(ftxui::Event::Escape);

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], B);
    EXPECT_EQ(results[1], A);
    EXPECT_EQ(results[2], std::nullopt);
    // The base screen does not count towards the depth, so 0 means that all three dialogs closed
    // themselves.
    EXPECT_EQ(screens.depth(), 0u);
}

}  // namespace
}  // namespace tavik::app::dialogs
