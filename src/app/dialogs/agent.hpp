#pragma once

// The agent selection dialog: a list of agents (the service's apps) with
// plain question answering first, a cursor, and a window of rows that
// follows the cursor and the terminal's height. Enter ends the screen with
// the entry under the cursor as its result; Escape ends it with none.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/screen_stack.hpp"
#include "tool/agent_entry.hpp"

namespace tavik::app::dialogs {

using tool::AgentEntry;
using tool::plain_agent_entry;

inline constexpr const char* AGENT_DIALOG_NAME = "agent-dialog";

// The list, cursor and visible window, without any drawing, so that the
// behaviour can be checked off-screen.
class AgentSelectionDialog {
  public:
    static constexpr int MIN_VISIBLE_ITEMS = 3;
    // Rows of the dialog's container that never show entries: the title,
    // the help line and the container's inner margins.
    static constexpr int TITLE_ROWS = 5;
    static constexpr int HELP_ROWS = 5;
    static constexpr int MARGIN_ROWS = 4;

    enum class RowKind { cursor_current, cursor, current, plain };
    struct Row {
        RowKind kind;
        std::string text;  // the marker and the name
    };

    // `agents` as the opener collected them (plain entry first, then the
    // service's agents in order); `current` is the agent in use now.
    AgentSelectionDialog(std::vector<AgentEntry> agents, std::optional<AgentEntry> current = {});

    const std::vector<AgentEntry>& agents() const { return agents_; }
    const AgentEntry& current() const { return current_; }
    std::size_t selected_index() const { return selected_index_; }
    std::size_t view_start() const { return view_start_; }
    const AgentEntry& selected() const { return agents_[selected_index_]; }

    // The rows shown for a container of `height` rows.
    int visible_items(int height) const;
    // A new container height (on opening and on every resize).
    void set_container_height(int height);
    // False when the cursor is already at that end.
    bool move_up();
    bool move_down();
    // Puts the cursor on a visible row (a mouse click); false outside.
    bool select_visible_row(int row);

    // The visible rows, top to bottom.
    std::vector<Row> rows() const;

  private:
    void keep_cursor_in_view();

    std::vector<AgentEntry> agents_;
    AgentEntry current_;
    std::size_t selected_index_ = 0;
    std::size_t view_start_ = 0;
    int container_height_ = 0;
};

// The dialog as a modal screen on `screens`. `on_result` gets the chosen
// entry, or nothing after Escape. The terminal's height sets the window.
ui::ScreenId open_agent_selection_dialog(ui::ScreenStack& screens, std::vector<AgentEntry> agents,
                                         std::optional<AgentEntry> current,
                                         std::function<void(std::optional<AgentEntry>)> on_result);

// The screen component itself, for callers that push it themselves; it
// dismisses the top screen of `screens` with an AgentEntry or nothing.
ftxui::Component AgentSelectionScreen(ui::ScreenStack& screens, std::vector<AgentEntry> agents,
                                      std::optional<AgentEntry> current);

}  // namespace tavik::app::dialogs
