// What the screen does around the output of its conversation: scrolling
// and dropping renders that a new generation has overtaken.

#include "app/tui.hpp"

namespace tavik::app {

void IntelligentTerminal::scroll_output_to_end() {
    int generation = conversation_.render_generation();
    loop_.after_refresh([this, generation] {
        if (generation == conversation_.render_generation())
            output_.scroll_to_end();
    });
    request_redraw();
}

void IntelligentTerminal::cancel_pending_output_renders() {
    for (auto& view : markdown_outputs_)
        view->cancel_pending_render();
}

}  // namespace tavik::app
