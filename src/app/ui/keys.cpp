/*
 * Turns key names into FTXUI events and back, and runs the actions bound to them. Both directions
 * search one table of names and fall back to single characters. A key map resolves each name when
 * it is bound, so handling a key only compares events. The component wrapped around a child asks
 * the map twice per event, before and after the child, and stops at the first taker.
 */
#include "app/ui/keys.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include <ftxui/component/component.hpp>
#include <ftxui/screen/string.hpp>

namespace tavik::app::ui {
namespace {

using ftxui::Event;

// Built once, on the first call. Both lookups scan it from the front, so where two names share an
// event, the order decides which name comes back.
const std::vector<std::pair<std::string, Event>>& named_keys() {
    static const std::vector<std::pair<std::string, Event>> keys = [] {
        // Tab, enter and backspace come first: they share their bytes with
        // ctrl+i, ctrl+j and ctrl+h, and the first name wins.
        std::vector<std::pair<std::string, Event>> k{
            {"tab", Event::Tab},
            {"shift+tab", Event::TabReverse},
            {"enter", Event::Return},
            {"backspace", Event::Backspace},
            {"escape", Event::Escape},
            {"delete", Event::Delete},
            {"insert", Event::Insert},
            {"home", Event::Home},
            {"end", Event::End},
            {"pageup", Event::PageUp},
            {"pagedown", Event::PageDown},
            {"up", Event::ArrowUp},
            {"down", Event::ArrowDown},
            {"left", Event::ArrowLeft},
            {"right", Event::ArrowRight},
            {"ctrl+up", Event::ArrowUpCtrl},
            {"ctrl+down", Event::ArrowDownCtrl},
            {"ctrl+left", Event::ArrowLeftCtrl},
            {"ctrl+right", Event::ArrowRightCtrl},
            {"space", Event::Character(' ')},
        };
        const std::array<Event, 12> function_keys{Event::F1, Event::F2,  Event::F3,  Event::F4,
                                                  Event::F5, Event::F6,  Event::F7,  Event::F8,
                                                  Event::F9, Event::F10, Event::F11, Event::F12};
        // The index starts at 0 and the names at 1: function_keys[0] is "f1".
        for (size_t i = 0; i < function_keys.size(); ++i)
            k.emplace_back("f" + std::to_string(i + 1), function_keys[i]);
        for (char c = 'a'; c <= 'z'; ++c) {
            // Ctrl with a letter sends the letter's place in the alphabet as one byte: "ctrl+q" is
            // 'q' - 'a' + 1 = 17. Alt sends ESC and then the letter.
            k.emplace_back(std::string("ctrl+") + c, Event::Special(std::string(1, c - 'a' + 1)));
            k.emplace_back(std::string("alt+") + c, Event::Special(std::string("\x1b") + c));
        }
        return k;
    }();
    return keys;
}

bool is_single_glyph(std::string_view name) {
    // Without the cast, the lead byte of a multibyte character could be negative where char is
    // signed, and would be rejected as a control byte.
    if (name.empty() || static_cast<unsigned char>(name[0]) < 0x20 || name[0] == 0x7f)
        return false;
    int glyphs = 0;
    // FTXUI puts an empty string after a glyph two columns wide, so only the non-empty entries
    // count.
    for (const auto& glyph : ftxui::Utf8ToGlyphs(std::string(name)))
        glyphs += glyph.empty() ? 0 : 1;
    return glyphs == 1;
}

}  // namespace

std::optional<Event> key_event(std::string_view name) {
    for (const auto& [key, event] : named_keys()) {
        if (key == name)
            return event;
    }
    if (is_single_glyph(name))
        return Event::Character(std::string(name));
    return std::nullopt;
}

std::string key_name(const Event& event) {
    // The table goes first so that a space is named "space" and not " ". The event of "ctrl+i"
    // comes back as "tab".
    for (const auto& [key, known] : named_keys()) {
        if (known == event)
            return std::string(key);
    }
    if (event.is_character())
        return event.character();
    return {};
}

Event uniform_key(Event event) {
    // Only the differing forms are listed; a sequence not found here is returned unchanged.
    static const std::array<std::pair<std::string_view, const Event*>, 6> other_forms{{
        {"\x1bOH", &Event::Home},
        {"\x1bOF", &Event::End},
        {"\x1b[1~", &Event::Home},
        {"\x1b[4~", &Event::End},
        {"\x1b[7~", &Event::Home},
        {"\x1b[8~", &Event::End},
    }};
    if (event.is_mouse() || event.is_character())
        return event;
    for (const auto& [bytes, uniform] : other_forms) {
        if (event.input() == bytes)
            return *uniform;
    }
    return event;
}

void KeyMap::bind(KeyBinding binding) {
    // The name is resolved before either list is touched, so a throw leaves the map as it was.
    auto event = key_event(binding.key);
    if (!event)
        throw std::invalid_argument("unknown key name: " + binding.key);
    // The two lists run in parallel: events_[i] is the key of bindings_[i], and handle relies on
    // that.
    events_.push_back(*event);
    bindings_.push_back(std::move(binding));
}

// The first match in binding order wins, so a second binding of the same key and priority never
// runs. Since priority must equal the pass, one binding cannot run in both passes.
bool KeyMap::handle(const Event& event, bool priority_pass) const {
    for (size_t i = 0; i < bindings_.size(); ++i) {
        const auto& binding = bindings_[i];
        if (binding.priority == priority_pass && events_[i] == event) {
            // A copy: the action may rebind keys and so reallocate the list.
            const auto run = binding.run;
            // A binding with nothing to run still takes the key.
            if (run)
                run();
            return true;
        }
    }
    return false;
}

ftxui::Component with_keys(ftxui::Component child, std::shared_ptr<const KeyMap> keys) {
    class WithKeys : public ftxui::ComponentBase {
      public:
        WithKeys(ftxui::Component child, std::shared_ptr<const KeyMap> keys)
            : keys_(std::move(keys)) {
            // As a child of this component, it gets its events through ComponentBase::OnEvent
            // below.
            Add(std::move(child));
        }
        bool OnEvent(Event event) override {
            if (keys_->handle(event, true))
                return true;
            if (ComponentBase::OnEvent(event))
                return true;
            return keys_->handle(event, false);
        }

      private:
        std::shared_ptr<const KeyMap> keys_;
    };
    return ftxui::Make<WithKeys>(std::move(child), std::move(keys));
}

}  // namespace tavik::app::ui
