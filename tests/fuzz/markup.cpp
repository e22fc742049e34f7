// Console markup: any text parses without throwing, stripping agrees with
// the parse, and outside text quoted with escape_markup comes back as it
// was, alone or beside a tag.

#include <string>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/ui/markup.hpp"
#include "fuzz_input.hpp"

using tavik::fuzz::check;
namespace ui = tavik::app::ui;

namespace {

std::string text_of(const ui::ParsedMarkup& parsed) {
    std::string text;
    for (const auto& span : parsed.spans)
        text += span.text;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view markup(reinterpret_cast<const char*>(data), size);
    auto parsed = ui::parse_markup(markup);
    check(ui::strip_markup(markup) == text_of(parsed), "strip_markup disagrees with the parse");

    std::string quoted = ui::escape_markup(markup);
    check(text_of(ui::parse_markup(quoted)) == markup, "quoted text does not come back");
    auto styled = ui::parse_markup("[bold]" + quoted + "[/bold]");
    check(text_of(styled) == markup, "quoted text inside a tag does not come back");

    // Drawing is where a style reaches the terminal; small inputs only, as a
    // screen per input is slow.
    if (size <= 256) {
        auto screen =
            ftxui::Screen::Create(ftxui::Dimension::Fixed(40), ftxui::Dimension::Fixed(8));
        ftxui::Render(screen, ui::render_markup(markup));
    }
    return 0;
}
