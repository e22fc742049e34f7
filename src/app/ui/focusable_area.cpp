/*
 * Wraps a render function in a component that can be focused. Each render records where the area
 * landed on screen, and the mouse handler tests presses against that box to decide whether to take
 * the focus.
 */
#include "app/ui/focusable_area.hpp"

#include <utility>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>

namespace tavik::app::ui {
namespace {

class FocusableArea : public ftxui::ComponentBase {
  public:
    explicit FocusableArea(std::function<ftxui::Element(bool)> render)
        : render_(std::move(render)) {}

    ftxui::Element OnRender() override { return render_(Focused()) | ftxui::reflect(box_); }

    // Without children the base class would answer false, and the focus could never land here.
    bool Focusable() const override { return true; }

    bool OnEvent(ftxui::Event event) override {
        if (!event.is_mouse())
            return false;
        const ftxui::Mouse& mouse = event.mouse();
        const bool click =
            mouse.button == ftxui::Mouse::Left && mouse.motion == ftxui::Mouse::Pressed;
        // CaptureMouse yields nothing while another component holds the mouse. The capture gained
        // here is a temporary, released before TakeFocus runs.
        if (click && box_.Contain(mouse.x, mouse.y) && CaptureMouse(event))
            TakeFocus();
        // The event goes on: a drag that starts here still selects text.
        return false;
    }

  private:
    std::function<ftxui::Element(bool)> render_;
    ftxui::Box box_;
};

}  // namespace

ftxui::Component focusable_area(std::function<ftxui::Element(bool focused)> render) {
    return ftxui::Make<FocusableArea>(std::move(render));
}

}  // namespace tavik::app::ui
