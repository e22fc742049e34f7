// Lines the installer's scripts print become log lines in console markup:
// any bytes convert, a converted line is balanced for good, and it draws in
// the progress screen's log view.

#include <string>
#include <string_view>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/deployment/ui_log_view.hpp"
#include "deployment/models.hpp"
#include "fuzz_input.hpp"

using tavik::fuzz::check;
namespace deployment = tavik::deployment;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string line = deployment::convert_log_message(text);
    // Converting may join the bytes around a dropped tag into an escape
    // code, which converting again would take; the balance itself holds.
    check(deployment::balance_colour_tags(line) == line, "a balanced line changes again");

    deployment::LogView view(4);
    view.write(line);
    view.write(text);
    if (size <= 256) {
        auto screen =
            ftxui::Screen::Create(ftxui::Dimension::Fixed(40), ftxui::Dimension::Fixed(6));
        ftxui::Render(screen, view.render(6));
    }
    return 0;
}
