/*
 * Keeps the list of live notifications and draws them over other content. Each entry owns the
 * timer that dismisses it, so removing an entry by click or by call also cancels its expiry.
 * Drawing records where each toast landed, and clicks are tested against those boxes, so hit
 * testing follows the last rendered frame. The layer component joins the two by overlaying toasts
 * on render and offering them mouse events first.
 */
#include "app/ui/toasts.hpp"

#include <algorithm>
#include <utility>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "app/ui/markdown/printable.hpp"

namespace tavik::app::ui {
namespace {

const char* severity_selector(Severity severity) {
    switch (severity) {
        case Severity::warning:
            return "toast.warning";
        case Severity::error:
            return "toast.error";
        case Severity::information:
            break;
    }
    return "toast.information";
}

// The title row appears only when there is a title. Clearing what lies under the toast keeps the
// screen's own text from showing through.
ftxui::Element render_toast(const Toast& toast, const Theme& theme) {
    ftxui::Elements rows;
    if (!toast.title.empty())
        rows.push_back(ftxui::paragraph(markdown::printable_text(toast.title)) |
                       theme.style("toast-title"));
    rows.push_back(ftxui::paragraph(markdown::printable_text(toast.message)));
    return ftxui::vbox(std::move(rows)) |
           ftxui::size(ftxui::WIDTH, ftxui::LESS_THAN, Toasts::MAX_WIDTH) |
           theme.style(severity_selector(toast.severity)) | ftxui::clear_under;
}

}  // namespace

Toasts::Toasts(boost::asio::any_io_executor executor, std::function<void()> request_redraw)
    : executor_(std::move(executor)), request_redraw_(std::move(request_redraw)) {}

ToastId Toasts::notify(std::string message, Severity severity, std::string title,
                       std::chrono::steady_clock::duration timeout) {
    const ToastId id = ++last_id_;
    // The entry goes in without a timer, which is set once the id is known to be in the list. Its
    // box starts out empty, so no click can match before the first drawing.
    auto& entry =
        entries_.emplace_back(Entry{{id, std::move(message), std::move(title), severity}, {}});
    // Capturing this is sound because the timer lives in the entry: destroying the list cancels
    // it. The id, unlike an iterator, stays valid to look up after the entry is gone.
    entry.expiry = set_timer(executor_, timeout, [this, id] { dismiss(id); });
    if (request_redraw_)
        request_redraw_();
    return id;
}

void Toasts::dismiss(ToastId id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const Entry& e) { return e.toast.id == id; });
    // An id that is unknown or already dismissed changes nothing and asks for no redraw.
    if (it == entries_.end())
        return;
    // This may run inside the entry's own expiry callback; the timer's handler holds its state
    // until the callback returns.
    entries_.erase(it);
    if (request_redraw_)
        request_redraw_();
}

std::vector<Toast> Toasts::visible() const {
    std::vector<Toast> toasts;
    for (const auto& entry : entries_)
        toasts.push_back(entry.toast);
    return toasts;
}

ftxui::Element Toasts::overlay(ftxui::Element screen, const Theme& theme) {
    if (entries_.empty())
        return screen;
    // The leading filler takes the spare height and pushes the toasts to the bottom; the one in
    // each row pushes them right.
    ftxui::Elements column{ftxui::filler()};
    for (auto& entry : entries_) {
        // The box is filled in when the element is laid out, so the entry must still exist then.
        column.push_back(ftxui::hbox(
            {ftxui::filler(), render_toast(entry.toast, theme) | ftxui::reflect(entry.box)}));
    }
    return ftxui::dbox({std::move(screen), ftxui::vbox(std::move(column))});
}

bool Toasts::take_click(const ftxui::Mouse& mouse) {
    if (mouse.button != ftxui::Mouse::Left || mouse.motion != ftxui::Mouse::Pressed)
        return false;
    // The newest is drawn last, on top of any it overlaps.
    const auto hit = std::find_if(entries_.rbegin(), entries_.rend(),
                                  [&](const Entry& e) { return e.box.Contain(mouse.x, mouse.y); });
    if (hit == entries_.rend())
        return false;
    dismiss(hit->toast.id);
    return true;
}

namespace {

class ToastLayer : public ftxui::ComponentBase {
  public:
    // Only a reference is kept, so the toasts must outlive this component.
    ToastLayer(ftxui::Component content, Toasts& toasts) : toasts_(toasts) {
        Add(std::move(content));
    }

    bool OnEvent(ftxui::Event event) override {
        // A click that hit a toast ends here; other events, and clicks that missed, go on to the
        // content.
        if (event.is_mouse() && toasts_.take_click(event.mouse()))
            return true;
        return ComponentBase::OnEvent(std::move(event));
    }

    ftxui::Element OnRender() override { return toasts_.overlay(ComponentBase::OnRender()); }

  private:
    Toasts& toasts_;
};

}  // namespace

ftxui::Component Toasts::layer(ftxui::Component content) {
    return ftxui::Make<ToastLayer>(std::move(content), *this);
}

}  // namespace tavik::app::ui
