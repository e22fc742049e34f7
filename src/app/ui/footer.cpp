#include "app/ui/footer.hpp"

#include <ftxui/dom/elements.hpp>

namespace tavik::app::ui {

ftxui::Element footer(const std::vector<const KeyBinding*>& bindings, const Theme& theme) {
    ftxui::Elements pairs;
    for (const auto* binding : bindings) {
        if (!binding->show)
            continue;
        pairs.push_back(ftxui::text(" " + binding->key + " ") | theme.style("footer-key"));
        pairs.push_back(ftxui::text(binding->description + " ") |
                        theme.style("footer-description"));
    }
    pairs.push_back(ftxui::filler());
    // An overlong bar is clipped at the right edge: it stays one line.
    return ftxui::hbox(std::move(pairs)) | ftxui::xframe |
           ftxui::size(ftxui::HEIGHT, ftxui::EQUAL, 1) | theme.style("footer");
}

}  // namespace tavik::app::ui
