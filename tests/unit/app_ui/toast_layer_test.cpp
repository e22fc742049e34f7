// Mouse clicks on themed buttons while toasts are on screen, and on the
// toasts themselves, drawn off-screen as the application loop draws them.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/ui/button.hpp"
#include "app/ui/toasts.hpp"

namespace tavik::app::ui {
namespace {

struct Cell {
    int x = 0;
    int y = 0;
};

// Puts Save and Cancel side by side under the toast layer. Frames and mouse events both enter
// through `layer`, so the counters show whether a click reached a button or was taken by a toast
// on the way. The io_context is never run here, so no toast times out during a test.
class ToastLayerTest : public ::testing::Test {
  protected:
    ToastLayerTest() {
        auto save = button(
            "Save", [this] { ++saves; }, "button.primary");
        auto cancel = button(
            "Cancel", [this] { ++cancels; }, "button");
        layer = toasts.layer(ftxui::Container::Horizontal({save, cancel}));
    }

    // Draws a frame, which places the buttons and toasts that clicks find.
    void draw(int width, int height) {
        screen =
            ftxui::Screen::Create(ftxui::Dimension::Fixed(width), ftxui::Dimension::Fixed(height));
        ftxui::Render(screen, layer->Render());
    }

    std::string at(int x, int y) { return screen.PixelAt(x, y).character; }

    // Every cell of the frame drawn around `label`, its border included.
    std::vector<Cell> drawn_box(const std::string& label) {
        // The first and last rows are skipped because a label needs a border row above and below
        // it. Two characters are enough to tell the labels apart, and the first match from the top
        // left wins.
        for (int y = 1; y + 1 < screen.dimy(); ++y) {
            for (int x = 0; x < screen.dimx(); ++x) {
                if (at(x, y) != label.substr(0, 1) || at(x + 1, y) != label.substr(1, 1))
                    continue;
                // Walks outwards from the label to the vertical border on each side, or to the
                // edge of the screen if there is none.
                int left = x;
                while (left > 0 && at(left, y) != "│")
                    --left;
                int right = x;
                while (right + 1 < screen.dimx() && at(right, y) != "│")
                    ++right;
                std::vector<Cell> cells;
                for (int row = y - 1; row <= y + 1; ++row) {
                    for (int column = left; column <= right; ++column)
                        cells.push_back({column, row});
                }
                return cells;
            }
        }
        // Records the failure without ending the test; the caller's check of the cell count then
        // stops it, as the list is empty.
        ADD_FAILURE() << "no " << label << " on screen";
        return {};
    }

    bool click(Cell cell) {
        bool handled = false;
        // A click is a press followed by a release at the same cell. The `|=` does not
        // short-circuit, so the release is sent even when the press was already handled.
        for (auto motion : {ftxui::Mouse::Pressed, ftxui::Mouse::Released}) {
            ftxui::Mouse mouse;
            mouse.button = ftxui::Mouse::Left;
            mouse.motion = motion;
            mouse.x = cell.x;
            mouse.y = cell.y;
            handled |= layer->OnEvent(ftxui::Event::Mouse("", mouse));
        }
        return handled;
    }

    // Declared before `toasts`, which takes its executor, so it is also destroyed after it.
    boost::asio::io_context io;
    Toasts toasts{io.get_executor(), {}};
    ftxui::Component layer;
    ftxui::Screen screen{0, 0};
    int saves = 0;
    int cancels = 0;
};

TEST_F(ToastLayerTest, EveryDrawnCellOfAButtonPressesItWhileAToastIsShown) {
    toasts.notify("Backend configuration validation failed", Severity::error,
                  "Configuration Error");
    draw(80, 12);
    ASSERT_NE(at(79, 11), " ") << "the toast is on screen, away from the buttons";
    for (const auto& [label, presses] :
         std::vector<std::pair<std::string, int*>>{{"Save", &saves}, {"Cancel", &cancels}}) {
        const auto cells = drawn_box(label);
        // Three rows, each as wide as the label plus a border and a blank on both sides: 3 * (4 +
        // 4) = 24 cells for Save and 3 * (6 + 4) = 30 for Cancel.
        ASSERT_EQ(cells.size(), 3 * (label.size() + 4)) << label << " has its border";
        *presses = 0;
        for (const Cell& cell : cells) {
            click(cell);
            // Drawn again after each click so that the next one meets the button as it now stands.
            draw(80, 12);
        }
        EXPECT_EQ(*presses, int(cells.size())) << label << ": the border is part of the button";
    }
    saves = cancels = 0;
    // Save takes 8 columns and Cancel 10, so together they end at column 17, well short of column
    // 30.
    click({30, 1});
    EXPECT_EQ(saves + cancels, 0) << "beside the buttons nothing is pressed";
    EXPECT_EQ(toasts.visible().size(), 1u);
}

TEST_F(ToastLayerTest, AClickOnAToastDismissesItAndNotWhatItCovers) {
    toasts.notify("hi");
    draw(20, 4);  // the toast's corner lies over the Cancel button
    // Column 17 is Cancel's right border, which would show "│" in this middle row; a "─" can only
    // come from the toast above it.
    ASSERT_EQ(at(17, 1), "─") << "the toast's border, not Cancel's";
    EXPECT_FALSE(click({19, 0})) << "beside the toast and the buttons the click goes on";
    EXPECT_TRUE(click({17, 1}));
    EXPECT_TRUE(toasts.visible().empty());
    EXPECT_EQ(cancels, 0) << "the hidden button is not pressed";

    // The click below needs a new frame, in which the dismissed toast no longer takes up this
    // cell.
    draw(20, 4);
    click({17, 1});
    EXPECT_EQ(cancels, 1) << "with the toast gone the button is there again";
}

}  // namespace
}  // namespace tavik::app::ui
