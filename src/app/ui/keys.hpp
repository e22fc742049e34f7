#pragma once

// Key bindings. A binding names a key ("ctrl+q"), an action, a translated
// description for the footer and what to run. A priority binding sees the
// key before the focused widget does; any other binding only gets the keys
// the widget left unhandled. A key a binding ran for goes no further.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ftxui/component/event.hpp>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::ui {

struct KeyBinding {
    std::string key;          // a key name, see key_event
    std::string action;       // what the binding does, e.g. "request_quit"
    std::string description;  // already translated
    std::function<void()> run;
    bool show = true;  // listed in the footer
    bool priority = false;
};

// The event a key name stands for: "ctrl+a" … "ctrl+z", "alt+a" … "alt+z",
// "tab", "shift+tab", "enter", "escape", "backspace", "delete", "insert",
// "home", "end", "pageup", "pagedown", "up", "down", "left", "right",
// "ctrl+up" …, "f1" … "f12", "space", or a single character.
std::optional<ftxui::Event> key_event(std::string_view name);

// The name of a key event, the inverse of key_event; for other events
// (mouse, cursor reports) an empty string.
std::string key_name(const ftxui::Event& event);

// `event` with the other encodings terminals send for a key turned into the
// one FTXUI's widgets know. Home and End come as ESC [ H / ESC [ F, in
// application cursor mode as ESC O H / ESC O F, and from tmux, screen and
// the Linux console in the VT220 forms ESC [ 1 ~ / ESC [ 4 ~ or
// ESC [ 7 ~ / ESC [ 8 ~; every input edits the same way whichever arrives.
ftxui::Event uniform_key(ftxui::Event event);

class KeyMap {
  public:
    // Throws std::invalid_argument for a key name key_event does not know:
    // a binding that can never fire is a programming mistake.
    void bind(KeyBinding binding);

    // Runs the binding for `event` in the given pass; true when one ran.
    bool handle(const ftxui::Event& event, bool priority_pass) const;

    const std::vector<KeyBinding>& bindings() const { return bindings_; }

  private:
    std::vector<KeyBinding> bindings_;
    std::vector<ftxui::Event> events_;
};

// `child` with `keys` around it: priority bindings before the child,
// the others after it.
ftxui::Component with_keys(ftxui::Component child, std::shared_ptr<const KeyMap> keys);

}  // namespace tavik::app::ui
