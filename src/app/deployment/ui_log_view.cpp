/*
 * Keeps a bounded queue of markup lines and draws the slice of it that fits the box. Text that
 * does not parse is refused on entry, so drawing can simply parse each stored line again. The
 * component on top turns wheel and page keys into changes of one offset, counted from the newest
 * line, and the next frame picks its rows from that offset. The component holds only a reference,
 * so the LogView has to outlive it.
 */
#include "app/deployment/ui_log_view.hpp"

#include <algorithm>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/box.hpp>

#include "app/ui/markdown/printable.hpp"
#include "app/ui/markup.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"

namespace tavik::deployment {
namespace {

// One stored line becomes one hbox, which lets render count rows by counting lines.
ftxui::Element render_line(std::string_view markup) {
    ftxui::Elements spans;
    for (const auto& span : app::ui::parse_markup(markup).spans) {
        spans.push_back(app::ui::apply_style(
            ftxui::text(app::ui::markdown::printable_text(span.text)), span.style));
    }
    return ftxui::hbox(std::move(spans));
}

}  // namespace

bool LogView::write(std::string_view markup) {
    if (!app::ui::parse_markup(markup).well_formed)
        return false;
    lines_.emplace_back(markup);
    // A call adds at most one line, so dropping one is enough to stay within capacity_.
    if (lines_.size() > capacity_)
        lines_.pop_front();
    else if (offset_ > 0)
        ++offset_;  // a reader scrolled up keeps looking at the same lines
    return true;
}

void LogView::clear() {
    lines_.clear();
    offset_ = 0;
}

void LogView::scroll_up(int rows) {
    // The upper bound leaves at least one line in view: with 10 lines and offset 8, three more
    // rows give 9, not 11. An empty log gives the range 0 to 0.
    offset_ = std::clamp(offset_ + rows, 0, std::max(0, static_cast<int>(lines_.size()) - 1));
}

void LogView::scroll_down(int rows) {
    offset_ = std::max(0, offset_ - rows);
}

ftxui::Element LogView::render(int height) const {
    const int total = static_cast<int>(lines_.size());
    // With 100 lines, offset 10 and height 20, end is 90 and begin 70, so indexes 70 to 89 are
    // drawn. Near the oldest line fewer than `height` rows come back.
    const int end = std::max(0, total - offset_);
    const int begin = std::max(0, end - std::max(1, height));
    ftxui::Elements rows;
    for (int i = begin; i < end; ++i)
        rows.push_back(render_line(lines_[static_cast<std::size_t>(i)]));
    return ftxui::vbox(std::move(rows));
}

namespace {

class LogViewBase : public ftxui::ComponentBase {
  public:
    explicit LogViewBase(LogView& view) : view_(view) {}

    ftxui::Element OnRender() override {
        using namespace ftxui;
        const auto& palette = app::Theme::current().palette();
        // reflect fills box_ during layout, after this call, so the height is that of the previous
        // frame.
        const int height = std::max(1, box_.y_max - box_.y_min + 1);
        Element content = view_.render(height) | yflex_shrink;
        content = vbox({filler(), content}) | flex | reflect(box_);
        return content | borderStyled(ROUNDED, Focused() ? palette.primary : palette.secondary);
    }

    bool OnEvent(ftxui::Event event) override {
        // One row less than the box shows, so a page step keeps one line of context: 20 rows move
        // by 19.
        const int page = std::max(1, box_.y_max - box_.y_min);
        if (event.is_mouse()) {
            const auto& mouse = event.mouse();
            if (!box_.Contain(mouse.x, mouse.y))
                return false;
            if (mouse.button == ftxui::Mouse::WheelUp) {
                view_.scroll_up(3);
                return true;
            }
            if (mouse.button == ftxui::Mouse::WheelDown) {
                view_.scroll_down(3);
                return true;
            }
            if (mouse.button == ftxui::Mouse::Left && mouse.motion == ftxui::Mouse::Pressed) {
                TakeFocus();
                return true;
            }
            return false;
        }
        // Mouse events are handled above, so the wheel works without focus while keys need it.
        // Home asks for as many rows as there are lines and relies on the clamp in scroll_up.
        if (!Focused())
            return false;
        // The arrows stay with focus navigation, so the buttons are one key away.
        if (event == ftxui::Event::PageUp)
            view_.scroll_up(page);
        else if (event == ftxui::Event::PageDown)
            view_.scroll_down(page);
        else if (event == ftxui::Event::Home)
            view_.scroll_up(static_cast<int>(view_.lines().size()));
        else if (event == ftxui::Event::End)
            view_.scroll_down(view_.scroll_offset());
        else
            return false;
        return true;
    }

    bool Focusable() const override { return true; }

  private:
    LogView& view_;
    ftxui::Box box_;
};

}  // namespace

ftxui::Component LogViewComponent(LogView& view) {
    return ftxui::Make<LogViewBase>(view);
}

}  // namespace tavik::deployment
