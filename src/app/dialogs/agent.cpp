/*
 * Lets the user pick one agent from a scrolling list and returns the choice as the result of a
 * modal screen. AgentSelectionDialog holds the list, the cursor and the window of rows without
 * drawing. The screen component shares that object with its event handler, gives it the terminal's
 * height before each draw, and turns keys, wheel and clicks into cursor moves. Moves and height
 * changes pass through keep_cursor_in_view(), so rows() can simply cut out the window.
 */
#include "app/dialogs/agent.hpp"

#include <algorithm>
#include <memory>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/terminal.hpp>

#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"

namespace tavik::app::dialogs {
namespace {

// The rows the modal layer leaves around a dialog.
constexpr int SCREEN_MARGIN_ROWS = 2;

// The list the dialog shows: the plain entry first, then the current agent
// when the service still lists it, then everything else in its order.
std::vector<AgentEntry> reorder(const std::vector<AgentEntry>& given, const AgentEntry& current) {
    std::vector<AgentEntry> ordered{plain_agent_entry()};
    // An empty list leaves only the plain entry, even when another agent is in use; the
    // constructor then finds no match and the cursor stays on row 0.
    if (given.empty())
        return ordered;
    // An agent in use that is missing from the list is not offered, though current_ still holds
    // it.
    const bool current_listed =
        !current.id.empty() && std::any_of(given.begin(), given.end(),
                                           [&](const AgentEntry& e) { return e.id == current.id; });
    if (current_listed)
        ordered.push_back(current);
    // Given plain, A, B, C with B in use, the result is plain, B, A, C. Entries with an empty id
    // and B's own are passed over because the front of the list already covers them.
    for (const auto& entry : given) {
        if (entry.id.empty() || (current_listed && entry.id == current.id))
            continue;
        ordered.push_back(entry);
    }
    return ordered;
}

ftxui::Decorator row_style(AgentSelectionDialog::RowKind kind) {
    using namespace ftxui;
    switch (kind) {
        case AgentSelectionDialog::RowKind::cursor_current:
            return color(Color::White) | bgcolor(Color::Green);
        case AgentSelectionDialog::RowKind::cursor:
            return color(Color::White) | bgcolor(Color::Blue);
        case AgentSelectionDialog::RowKind::current:
            return color(Color::GreenLight);
        case AgentSelectionDialog::RowKind::plain:
            break;
    }
    return color(Color::White);
}

}  // namespace

// agents_ is never empty, because reorder() starts with the plain entry, so selected() can index
// it without a check. container_height_ is still 0 here, which gives a window of MIN_VISIBLE_ITEMS
// rows until set_container_height() is called.
AgentSelectionDialog::AgentSelectionDialog(std::vector<AgentEntry> agents,
                                           std::optional<AgentEntry> current)
    : current_(current.value_or(plain_agent_entry())) {
    // The plain entry always carries its own name, whatever the opener had.
    if (current_.id.empty())
        current_ = plain_agent_entry();
    agents_ = reorder(agents, current_);
    for (std::size_t i = 0; i < agents_.size(); ++i) {
        if (agents_[i].id == current_.id) {
            selected_index_ = i;
            break;
        }
    }
    keep_cursor_in_view();
}

// A height of 22 leaves 22 - 5 - 5 - 4 = 8 rows, so 20 agents show 8 at a time. The minimum wins
// over both limits: a height of 0 gives 3, and so does a list of 2, so rows() has to cap the
// window at the list's end.
int AgentSelectionDialog::visible_items(int height) const {
    const int free_rows = height - TITLE_ROWS - HELP_ROWS - MARGIN_ROWS;
    const int count = static_cast<int>(agents_.size());
    return std::max(MIN_VISIBLE_ITEMS, std::min(free_rows, count));
}

void AgentSelectionDialog::set_container_height(int height) {
    container_height_ = height;
    keep_cursor_in_view();
}

bool AgentSelectionDialog::move_up() {
    if (selected_index_ == 0)
        return false;
    --selected_index_;
    keep_cursor_in_view();
    return true;
}

bool AgentSelectionDialog::move_down() {
    if (selected_index_ + 1 >= agents_.size())
        return false;
    ++selected_index_;
    keep_cursor_in_view();
    return true;
}

bool AgentSelectionDialog::select_visible_row(int row) {
    const int shown = static_cast<int>(rows().size());
    if (row < 0 || row >= shown)
        return false;
    // The row is already in the window, so view_start_ can stay. With view_start_ at 3, row 2 is
    // entry 5.
    selected_index_ = view_start_ + static_cast<std::size_t>(row);
    return true;
}

void AgentSelectionDialog::keep_cursor_in_view() {
    const auto visible = static_cast<std::size_t>(visible_items(container_height_));
    if (agents_.size() <= visible) {
        view_start_ = 0;
        return;
    }
    // The window moves by the least that shows the cursor. With 4 visible rows and view_start_ at
    // 0, a cursor on 6 gives 6 + 1 - 4 = 3, so entries 3 to 6 show.
    if (selected_index_ < view_start_)
        view_start_ = selected_index_;
    else if (selected_index_ >= view_start_ + visible)
        view_start_ = selected_index_ + 1 - visible;
    // When the window grows near the end of the list, this pulls it back so that no row stays
    // empty: 10 agents, start 6 and 8 visible rows give 2. The subtraction cannot wrap, since
    // lists that fit have returned above.
    view_start_ = std::min(view_start_, agents_.size() - visible);
}

std::vector<AgentSelectionDialog::Row> AgentSelectionDialog::rows() const {
    const auto visible = static_cast<std::size_t>(visible_items(container_height_));
    const std::size_t end = std::min(agents_.size(), view_start_ + visible);
    std::vector<Row> shown;
    for (std::size_t i = view_start_; i < end; ++i) {
        const bool cursor = i == selected_index_;
        const bool current = agents_[i].id == current_.id;
        RowKind kind = cursor && current ? RowKind::cursor_current
                       : cursor          ? RowKind::cursor
                       : current         ? RowKind::current
                                         : RowKind::plain;
        // The markers are all four characters long, so the names line up.
        std::string marker = cursor && current ? "► ✓ "
                             : cursor          ? "►   "
                             : current         ? "  ✓ "
                                               : "    ";
        shown.push_back({kind, marker + ui::markdown::printable_text(agents_[i].name)});
    }
    return shown;
}

// The drawing and the event handler own the dialog and list_box together, but hold screens only by
// reference, so it has to outlive the component.
ftxui::Component AgentSelectionScreen(ui::ScreenStack& screens, std::vector<AgentEntry> agents,
                                      std::optional<AgentEntry> current) {
    using namespace ftxui;
    auto dialog = std::make_shared<AgentSelectionDialog>(std::move(agents), std::move(current));
    auto list_box = std::make_shared<Box>();
    auto container_height = [] { return Terminal::Size().dimy - SCREEN_MARGIN_ROWS; };
    dialog->set_container_height(container_height());

    auto view = Renderer([dialog, list_box, container_height] {
        // Follows the terminal's height: a resize redraws, and the window
        // of rows is fitted again before it is drawn.
        dialog->set_container_height(container_height());
        const Theme& theme = Theme::current();
        Elements lines;
        for (const auto& row : dialog->rows())
            lines.push_back(text(row.text) | row_style(row.kind) | xflex);
        return vbox({
                   text(_("OS 智能助手")) | bold | center | theme.style("dialog-title"),
                   text(""),
                   vbox(std::move(lines)) | reflect(*list_box),
                   text(""),
                   text(_("使用上下键选择，回车确认，ESC取消 | ✓ 表示当前选中")) | dim | center,
               }) |
               size(WIDTH, GREATER_THAN, 50) | theme.style("dialog");
    });
    return CatchEvent(view, [dialog, list_box, &screens](Event event) {
        // Every mouse event counts as handled, including moves and clicks outside the list.
        if (event.is_mouse()) {
            const Mouse& mouse = event.mouse();
            if (mouse.button == Mouse::WheelUp)
                dialog->move_up();
            else if (mouse.button == Mouse::WheelDown)
                dialog->move_down();
            else if (mouse.button == Mouse::Left && mouse.motion == Mouse::Pressed &&
                     list_box->Contain(mouse.x, mouse.y)) {
                // The first click puts the cursor on a row, a click on the
                // row under the cursor chooses it.
                const std::size_t before = dialog->selected_index();
                // The row counts from the top of the drawn list: y 9 with y_min 7 is row 2. On the
                // row where the cursor stands at opening, one click is enough to choose.
                if (dialog->select_visible_row(mouse.y - list_box->y_min) &&
                    dialog->selected_index() == before)
                    screens.dismiss(dialog->selected());
            }
            return true;
        }
        if (event == Event::ArrowUp) {
            dialog->move_up();
        } else if (event == Event::ArrowDown) {
            dialog->move_down();
        } else if (event == Event::Return) {
            screens.dismiss(dialog->selected());
        } else if (event == Event::Escape) {
            screens.dismiss();
        } else {
            return false;
        }
        return true;
    });
}

ui::ScreenId open_agent_selection_dialog(ui::ScreenStack& screens, std::vector<AgentEntry> agents,
                                         std::optional<AgentEntry> current,
                                         std::function<void(std::optional<AgentEntry>)> on_result) {
    return screens.push_for<AgentEntry>(
        AgentSelectionScreen(screens, std::move(agents), std::move(current)), std::move(on_result),
        {.name = AGENT_DIALOG_NAME});
}

}  // namespace tavik::app::dialogs
