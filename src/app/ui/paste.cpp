/*
 * Wraps a component so that a bracketed paste reaches it as one character event. Between the start
 * and end markers input is held back from the child and gathered raw; it is cleaned in one go at
 * the end, so a CRLF that arrived as two events still becomes one line break. Outside a paste
 * events pass through unchanged.
 */
#include "app/ui/paste.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "app/ui/markdown/printable.hpp"

namespace tavik::app::ui {
namespace {

const ftxui::Event PASTE_START = ftxui::Event::Special("\x1b[200~");
const ftxui::Event PASTE_END = ftxui::Event::Special("\x1b[201~");

class PasteCollector : public ftxui::ComponentBase {
  public:
    explicit PasteCollector(ftxui::Component child) { Add(std::move(child)); }

    bool OnEvent(ftxui::Event event) override {
        if (event == PASTE_START) {
            // A second start marker before the end discards what was gathered and begins again.
            pasting_ = true;
            pasted_.clear();
            return true;
        }
        if (!pasting_)
            return ComponentBase::OnEvent(event);
        if (event == PASTE_END) {
            pasting_ = false;
            const std::string text = markdown::printable_text(pasted_);
            pasted_.clear();
            // A paste with nothing left to show sends the child no event.
            if (!text.empty())
                ComponentBase::OnEvent(ftxui::Event::Character(text));
            return true;
        }
        const std::string& input = event.input();
        if (event.is_character() || input == "\n" || input == "\r" || input == "\t")
            pasted_ += input;
        // Anything else inside a paste (a mouse report, an escape sequence
        // that was part of the pasted text) is dropped.
        return true;
    }

  private:
    bool pasting_ = false;
    std::string pasted_;
};

}  // namespace

ftxui::Component with_bracketed_paste(ftxui::Component child) {
    return ftxui::Make<PasteCollector>(std::move(child));
}

}  // namespace tavik::app::ui
