#include "app/ui/screen_stack.hpp"

#include <algorithm>
#include <utility>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/dom/elements.hpp>

#include "app/ui/timers.hpp"

namespace tavik::app::ui {
namespace {

struct Entry {
    ScreenId id = 0;
    ftxui::Component component;  // the screen with its own bindings around it
    ScreenStack::ResultCallback on_result;
    ScreenOptions options;
};

}  // namespace

// The stack as one FTXUI component: its children are the base and the pushed
// screens, and the active child is the top one, so focus (and with it the
// terminal cursor) belongs to the top screen only.
class ScreenStack::View : public ftxui::ComponentBase {
  public:
    explicit View(std::function<void()> request_redraw)
        : request_redraw_(std::move(request_redraw)) {}

    // Detaches the old base so that it does not stay behind as a child. Screens may be open
    // meanwhile: the active child is chosen from entries_, not from the order in which children
    // were added.
    void set_base(ftxui::Component base) {
        if (base_)
            base_->Detach();
        base_ = std::move(base);
        Add(base_);
        changed();
    }

    ScreenId push(ftxui::Component screen, ResultCallback on_result, ScreenOptions options) {
        // Wrapped before it is stored, so events, drawing and the later Detach all deal with the
        // same outer component. The keys also stay in the options, where active_bindings reads
        // them.
        if (options.keys)
            screen = with_keys(std::move(screen), options.keys);
        // Ids count up from 1 and are not reused when a screen closes, so a late dismiss_screen
        // for it finds nothing and returns false.
        const ScreenId id = ++last_id_;
        Add(screen);
        entries_.push_back({id, std::move(screen), std::move(on_result), std::move(options)});
        changed();
        return id;
    }

    bool dismiss(std::optional<ScreenId> id, std::any result) {
        // Without an id the top screen is meant. With one, a screen further down can be removed
        // while those above it stay.
        auto it = id ? std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.id == *id; })
                     : (entries_.empty() ? entries_.end() : std::prev(entries_.end()));
        if (it == entries_.end())
            return false;
        // Kept alive until the callback has run: the screen may be dismissing
        // itself from inside its own event handler.
        Entry entry = std::move(*it);
        entries_.erase(it);
        entry.component->Detach();
        changed();
        // Runs after the screen has left the stack, so a callback that asks for the top or pushes
        // another screen sees the new state. Without a callback the result is dropped.
        if (entry.on_result)
            run_guarded([&] { entry.on_result(std::move(result)); }, "界面结果回调出错");
        return true;
    }

    const std::vector<Entry>& entries() const { return entries_; }

    ftxui::Component ActiveChild() override {
        return entries_.empty() ? base_ : entries_.back().component;
    }

    bool Focusable() const override {
        const auto& top = entries_.empty() ? base_ : entries_.back().component;
        return top && top->Focusable();
    }

    bool OnEvent(ftxui::Event event) override {
        if (event.is_mouse() && rest_of_click(event.mouse()))
            return true;
        const auto target = ActiveChild();  // a copy keeps it alive meanwhile
        const bool handled = target && target->OnEvent(event);
        // A press that opened or closed a screen (buttons act on the press)
        // is one click: its drag and release belong to the screen it was
        // meant for, never to the one now on top, which would take the
        // release as a click of its own and move the focus to where it
        // landed.
        if (event.is_mouse() && is_press(event.mouse()) && ActiveChild() != target)
            click_changed_screens_ = true;
        return handled;
    }

    ftxui::Element OnRender() override {
        // Draw from the topmost full screen (or the base) upwards.
        auto first = std::find_if(entries_.rbegin(), entries_.rend(), [](const Entry& e) {
                         // base() turns the reverse hit into the forward position just after it.
                         // With a full screen A and a dialog B on top, `first` is B and
                         // std::prev(first) is A; with no full screen it equals begin() and the
                         // base is the bottom layer.
                         return e.options.kind == ScreenKind::full;
                     }).base();
        ftxui::Elements layers;
        if (first == entries_.begin()) {
            layers.push_back(base_ ? base_->Render() : ftxui::emptyElement());
        } else {
            layers.push_back(std::prev(first)->component->Render());
        }
        // The remaining layers are not full screens; each is centred and clears the area under it
        // so that lower layers do not show through.
        for (auto it = first; it != entries_.end(); ++it)
            layers.push_back(it->component->Render() | ftxui::clear_under | ftxui::center);
        return ftxui::dbox(std::move(layers));
    }

  private:
    static bool is_press(const ftxui::Mouse& mouse) {
        return mouse.motion == ftxui::Mouse::Pressed && mouse.button != ftxui::Mouse::WheelUp &&
               mouse.button != ftxui::Mouse::WheelDown && mouse.button != ftxui::Mouse::WheelLeft &&
               mouse.button != ftxui::Mouse::WheelRight;
    }

    // True for the drag and release of a click that changed the screens;
    // the next press is a click of its own again (a terminal may report
    // no release at all).
    bool rest_of_click(const ftxui::Mouse& mouse) {
        if (!click_changed_screens_)
            return false;
        if (is_press(mouse)) {
            click_changed_screens_ = false;
            return false;
        }
        if (mouse.motion == ftxui::Mouse::Released)
            click_changed_screens_ = false;
        return true;
    }

    void changed() {
        if (request_redraw_)
            request_redraw_();
    }

    std::function<void()> request_redraw_;
    ftxui::Component base_;
    std::vector<Entry> entries_;
    ScreenId last_id_ = 0;
    bool click_changed_screens_ = false;
};

// Members are initialised in the order the class declares them, and root_ is built from view_ and
// global_keys_, so it has to be declared after both.
ScreenStack::ScreenStack(std::function<void()> request_redraw)
    : global_keys_(std::make_shared<KeyMap>()),
      view_(std::make_shared<View>(std::move(request_redraw))),
      root_(with_keys(view_, global_keys_)) {}

ScreenStack::~ScreenStack() = default;

void ScreenStack::set_base(ftxui::Component base) {
    view_->set_base(std::move(base));
}

ScreenId ScreenStack::push(ftxui::Component screen, ResultCallback on_result,
                           ScreenOptions options) {
    return view_->push(std::move(screen), std::move(on_result), std::move(options));
}

bool ScreenStack::dismiss(std::any result) {
    return view_->dismiss(std::nullopt, std::move(result));
}

bool ScreenStack::dismiss_screen(ScreenId id, std::any result) {
    return view_->dismiss(id, std::move(result));
}

// Counts pushed screens only; with just the base showing it is 0, and top() is then empty.
size_t ScreenStack::depth() const {
    return view_->entries().size();
}

std::optional<ScreenId> ScreenStack::top() const {
    const auto& entries = view_->entries();
    return entries.empty() ? std::nullopt : std::optional<ScreenId>(entries.back().id);
}

bool ScreenStack::top_is(std::string_view name) const {
    const auto& entries = view_->entries();
    return !entries.empty() && entries.back().options.name == name;
}

// Lists the top screen's bindings first, then the global ones whose key it does not use. The
// pointers are borrowed and must not be kept once a key map changes or the screen is dismissed.
std::vector<const KeyBinding*> ScreenStack::active_bindings() const {
    std::vector<const KeyBinding*> active;
    const auto& entries = view_->entries();
    if (!entries.empty() && entries.back().options.keys) {
        for (const auto& binding : entries.back().options.keys->bindings())
            active.push_back(&binding);
    }
    // Fixed before global bindings are added, so they are compared with the screen's keys and not
    // with each other. It is a count and not an iterator because push_back may move the vector's
    // storage.
    const auto screen_keys = active.size();
    for (const auto& binding : global_keys_->bindings()) {
        const bool taken = std::any_of(active.begin(), active.begin() + screen_keys,
                                       [&](const KeyBinding* b) { return b->key == binding.key; });
        if (!taken)
            active.push_back(&binding);
    }
    return active;
}

}  // namespace tavik::app::ui
