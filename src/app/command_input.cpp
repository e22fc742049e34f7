#include "app/command_input.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

namespace tavik::app {
namespace {

using ftxui::Event;

// alt+Enter: ESC CR from every terminal, ESC LF from a few.
bool is_line_break_key(const Event& event) {
    return event == Event::Special("\x1b\r") || event == Event::Special("\x1b\n");
}

class CommandInput : public ftxui::ComponentBase {
  public:
    CommandInput(std::string& text, CommandInputOptions options)
        : text_(text),
          options_(std::move(options)),
          history_(options_.history_file),
          walk_(history_) {
        ftxui::InputOption input;
        input.content = &text_;
        input.placeholder = options_.placeholder;
        // Enter submits here; a line break comes from alt+Enter or a paste.
        input.multiline = false;
        input.cursor_position = &caret_;
        Add(ftxui::Input(std::move(input)));
    }

    ftxui::Element OnRender() override {
        return ComponentBase::OnRender() |
               ftxui::size(ftxui::HEIGHT, ftxui::LESS_THAN, COMMAND_INPUT_MAX_ROWS);
    }

    bool OnEvent(Event event) override {
        if (event == Event::Return) {
            submit();
            return true;
        }
        if (is_line_break_key(event)) {
            // The input itself takes a line break only inside a longer text
            // (a paste), never on its own.
            text_.insert(caret(), "\n");
            caret_ = static_cast<int>(caret()) + 1;
            return true;
        }
        if (event == Event::ArrowUp)
            return up();
        if (event == Event::ArrowDown)
            return down();
        if (event == Event::Escape)
            return leave_walk();
        return ComponentBase::OnEvent(std::move(event));
    }

  private:
    // The caret as the input keeps it: a byte offset, which it may leave past
    // the end when the text is replaced from outside.
    std::size_t caret() const { return std::min<std::size_t>(std::max(caret_, 0), text_.size()); }
    bool on_first_row() const {
        return std::string_view(text_).substr(0, caret()).find('\n') == std::string_view::npos;
    }
    bool on_last_row() const { return text_.find('\n', caret()) == std::string::npos; }

    // Up and Down never leave the input: the focus stays where the user types.
    bool up() {
        if (walk_.showing(text_) || on_first_row()) {
            show(walk_.older(text_));
            return true;
        }
        return ComponentBase::OnEvent(Event::ArrowUp);
    }

    bool down() {
        if (walk_.showing(text_) || on_last_row()) {
            show(walk_.newer(text_));
            return true;
        }
        return ComponentBase::OnEvent(Event::ArrowDown);
    }

    bool leave_walk() {
        auto draft = walk_.leave();
        if (!draft)
            return false;
        show(std::move(draft));
        return true;
    }

    void show(std::optional<std::string> text) {
        if (!text)
            return;
        text_ = std::move(*text);
        caret_ = static_cast<int>(text_.size());
    }

    void submit() {
        const std::string line = text_;
        if (!options_.on_submit || !options_.on_submit(line))
            return;
        history_.add(line);
        walk_.reset();
    }

    std::string& text_;
    CommandInputOptions options_;
    tool::InputHistory history_;
    tool::HistoryCursor walk_;
    int caret_ = 0;
};

}  // namespace

ftxui::Component command_input(std::string& text, CommandInputOptions options) {
    return ftxui::Make<CommandInput>(text, std::move(options));
}

}  // namespace tavik::app
