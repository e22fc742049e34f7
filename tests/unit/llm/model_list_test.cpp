// The model list of the configuration tool drawn off-screen: any length
// lays out inside its box, and the highlighted row is always in view.
#include <gtest/gtest.h>

#include <sstream>

#include <ftxui/dom/elements.hpp>

#include "../app_ui/render.hpp"
#include "app/tools/llm_config_app.hpp"
#include "app/tools/visible_rows.hpp"

namespace tavik::app::tools {
namespace {

// Sets both fields of entry i to "model-i", so a row's text on the screen gives away its index in
// the list; a count of 0 gives an empty list.
std::vector<backend::ModelInfo> numbered_models(std::size_t count) {
    std::vector<backend::ModelInfo> models(count);
    for (std::size_t i = 0; i < count; ++i) {
        models[i].llm_id = "model-" + std::to_string(i);
        models[i].model_name = *models[i].llm_id;
    }
    return models;
}

// The three cursors cover both ends and the middle. With 9 rows on view, cursor 50000 sits 9/2 = 4
// rows below the top, hence model-49996; cursor 99999 is held at the last full page, 100000 - 9 =
// 99991.
TEST(ModelList, HugeListStaysInItsBoxWithTheHighlightInView) {
    const auto models = numbered_models(100000);
    struct Case {
        std::size_t cursor;
        const char* first_shown;
    };
    for (const Case& c :
         {Case{0, "model-0"}, Case{50000, "model-49996"}, Case{99999, "model-99991"}}) {
        SCOPED_TRACE(c.cursor);
        ftxui::Box box;
        // Of the 14 rows, title, count line and buttons take three and the border two, which
        // leaves 9 for models.
        const std::string screen = ui::draw(
            ftxui::vbox({ftxui::text("title"),
                         model_list(models, c.cursor, 58, &box) | ftxui::border | ftxui::flex,
                         ftxui::text("count line"), ftxui::text("buttons")}),
            60, 14);
        const auto rows = [&] {
            std::vector<std::string> out;
            std::stringstream lines(screen);
            for (std::string line; std::getline(lines, line);)
                out.push_back(line);
            return out;
        }();
        ASSERT_EQ(rows.size(), 14u) << screen;
        EXPECT_EQ(rows[12], "count line") << screen;
        EXPECT_EQ(rows[13], "buttons") << screen;
        // Row 0 is the title and row 1 the border's top edge, so the first model is on row 2.
        EXPECT_NE(rows[2].find(c.first_shown), std::string::npos) << screen;
        EXPECT_NE(screen.find("model-" + std::to_string(c.cursor) + " "), std::string::npos)
            << screen;
        // Both box bounds are inclusive, hence the + 1.
        EXPECT_EQ(box.y_max - box.y_min + 1, 9) << "the box the rows got";
        EXPECT_NE(screen.find("┃"), std::string::npos) << "a scroll bar: " << screen;
    }
}

TEST(ModelList, FirstVisibleRowFollowsTheCursor) {
    struct Case {
        std::size_t count, cursor;
        int height;
        std::size_t first;
    };
    // The cursor is centred, then clamped: 12 - 10/2 = 7, while 19 - 5 = 14 is cut to 20 - 10 =
    // 10. Height 0 yields row 0.
    const std::vector<Case> cases = {
        {5, 4, 10, 0},     {20, 3, 10, 0}, {20, 12, 10, 7},
        {20, 19, 10, 10},  {20, 5, 0, 0},  {100000, 99999, 1, 99999},
        {100000, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_visible_row(c.count, c.cursor, c.height), c.first)
            << c.count << " rows, cursor " << c.cursor << ", height " << c.height;
}

}  // namespace
}  // namespace tavik::app::tools
