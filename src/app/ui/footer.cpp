/*
 * Draws a one-line bar of key bindings that sheds detail as it gets narrower. The bindings to show
 * are copied into a node, which on layout learns its width, picks a plan and builds a row of text
 * from it. Measuring and drawing are separate functions that must agree on every blank, or the
 * chosen plan would not fit.
 */
#include "app/ui/footer.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/node.hpp>

#include "app/ui/text.hpp"

namespace tavik::app::ui {
namespace {

struct ShownKey {
    std::string key;
    std::string description;
};

// How the pairs are laid out: the roomy form pads each key, the compact
// one puts single blanks between everything, and only the first
// `described` pairs of `shown` keep their description.
struct FooterPlan {
    bool roomy = true;
    std::size_t shown = 0;
    std::size_t described = 0;
};

// Must count exactly what draw_plan emits. For a key of 1 cell with a description of 4, the roomy
// form takes 1 + 2 + 4 + 1 = 8 cells and the compact one, when first in the row, 1 + 1 + 4 = 6.
int plan_width(const std::vector<ShownKey>& keys, const FooterPlan& plan) {
    int width = 0;
    for (std::size_t i = 0; i < plan.shown; ++i) {
        const bool described = i < plan.described && !keys[i].description.empty();
        const int description = described ? display_width(keys[i].description) : 0;
        if (plan.roomy) {
            width += display_width(keys[i].key) + 2 + description + 1;
        } else {
            width +=
                (i > 0 ? 1 : 0) + display_width(keys[i].key) + (described ? 1 + description : 0);
        }
    }
    return width;
}

// The roomiest plan that fits `width`.
FooterPlan plan_for(const std::vector<ShownKey>& keys, int width) {
    FooterPlan plan{true, keys.size(), keys.size()};
    if (plan_width(keys, plan) <= width)
        return plan;
    plan.roomy = false;
    // Descriptions go first, from the last pair backwards, and keys only once no description is
    // left. With "q Quit" and "^s Save", 17 cells hold the roomy form, 14 the compact one, 9 lose
    // "Save", 4 hold just the keys, and 3 only "q".
    while (plan.described > 0 && plan_width(keys, plan) > width)
        --plan.described;
    while (plan.shown > 0 && plan_width(keys, plan) > width)
        --plan.shown;
    return plan;
}

ftxui::Element draw_plan(const std::vector<ShownKey>& keys, const FooterPlan& plan,
                         const Theme& theme) {
    ftxui::Elements cells;
    for (std::size_t i = 0; i < plan.shown; ++i) {
        const bool described = i < plan.described && !keys[i].description.empty();
        if (plan.roomy) {
            cells.push_back(ftxui::text(" " + keys[i].key + " ") | theme.style("footer-key"));
            cells.push_back(ftxui::text((described ? keys[i].description : "") + " ") |
                            theme.style("footer-description"));
            continue;
        }
        if (i > 0)
            cells.push_back(ftxui::text(" "));
        cells.push_back(ftxui::text(keys[i].key) | theme.style("footer-key"));
        if (described)
            cells.push_back(ftxui::text(" " + keys[i].description) |
                            theme.style("footer-description"));
    }
    // Takes up the leftover width, so the pairs stay at the left.
    cells.push_back(ftxui::filler());
    return ftxui::hbox(std::move(cells));
}

// The bar learns its width only when it is given its box, so it picks its
// plan there.
class FooterNode : public ftxui::Node {
  public:
    FooterNode(std::vector<ShownKey> keys, const Theme& theme)
        : keys_(std::move(keys)), theme_(theme) {}

    // The minimum width stays 0, so the bar never forces its container wider; it grows and shrinks
    // with the space given.
    void ComputeRequirement() override {
        requirement_ = {};
        requirement_.min_y = 1;
        requirement_.flex_grow_x = 1;
        requirement_.flex_shrink_x = 1;
    }

    void SetBox(ftxui::Box box) override {
        Node::SetBox(box);
        // Box edges are inclusive: 0 to 79 is 80 cells. An empty box is clamped to 0.
        const int width = std::max(0, box.x_max - box.x_min + 1);
        children_ = {draw_plan(keys_, plan_for(keys_, width), theme_)};
        // The row is created after the layout's requirement pass, so it has to be measured here
        // before it gets its box.
        children_.front()->ComputeRequirement();
        children_.front()->SetBox(box);
    }

  private:
    std::vector<ShownKey> keys_;
    // Held by reference: the theme must outlive the element.
    const Theme& theme_;
};

}  // namespace

ftxui::Element footer(const std::vector<const KeyBinding*>& bindings, const Theme& theme) {
    std::vector<ShownKey> keys;
    for (const auto* binding : bindings) {
        if (binding->show)
            keys.push_back({binding->key, binding->description});
    }
    return std::make_shared<FooterNode>(std::move(keys), theme) |
           ftxui::size(ftxui::HEIGHT, ftxui::EQUAL, 1) | theme.style("footer");
}

}  // namespace tavik::app::ui
