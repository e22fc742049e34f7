#pragma once

// Screens stacked over the application's base screen. The screen on top
// gets every key and mouse event; one that is dismissed hands its result
// to the callback given when it was pushed. A modal screen is drawn centred
// over the screens beneath it, a full screen hides them.
//
// Bindings: the stack's global key map applies on every screen (after the
// screen's own bindings); each pushed screen may bring a key map of its own.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/keys.hpp"

namespace tavik::app::ui {

using ScreenId = std::uint64_t;

enum class ScreenKind { modal, full };

struct ScreenOptions {
    std::string name;  // lets callers ask what is on top, e.g. "exit-dialog"
    ScreenKind kind = ScreenKind::modal;
    std::shared_ptr<const KeyMap> keys;
};

class ScreenStack {
  public:
    using ResultCallback = std::function<void(std::any result)>;

    // `request_redraw` is called whenever the stack changes.
    explicit ScreenStack(std::function<void()> request_redraw = {});
    ~ScreenStack();
    ScreenStack(const ScreenStack&) = delete;
    ScreenStack& operator=(const ScreenStack&) = delete;

    void set_base(ftxui::Component base);

    ScreenId push(ftxui::Component screen, ResultCallback on_result = {},
                  ScreenOptions options = {});

    // push() for a screen whose result is a T; the callback gets nothing
    // when the screen was dismissed without a T.
    template <class T>
    ScreenId push_for(ftxui::Component screen, std::function<void(std::optional<T>)> on_result,
                      ScreenOptions options = {}) {
        return push(
            std::move(screen),
            [on_result = std::move(on_result)](std::any result) {
                const T* value = std::any_cast<T>(&result);
                on_result(value ? std::optional<T>(*value) : std::nullopt);
            },
            std::move(options));
    }

    // Removes the top screen; false when only the base is left.
    bool dismiss(std::any result = {});
    // Removes that screen wherever it is; false when it is gone already.
    // (Named apart from dismiss: a result that is a number must never be
    // taken for a screen id.)
    bool dismiss_screen(ScreenId id, std::any result = {});

    // Screens above the base.
    size_t depth() const;
    std::optional<ScreenId> top() const;
    // True when the top screen was pushed with that name.
    bool top_is(std::string_view name) const;

    KeyMap& global_keys() { return *global_keys_; }

    // The bindings that apply now: the top screen's, then the global ones
    // whose key the screen does not take.
    std::vector<const KeyBinding*> active_bindings() const;

    // The component to mount: the stack with the global bindings around it.
    ftxui::Component component() const { return root_; }

  private:
    class View;

    std::shared_ptr<KeyMap> global_keys_;
    std::shared_ptr<View> view_;
    ftxui::Component root_;
};

}  // namespace tavik::app::ui
