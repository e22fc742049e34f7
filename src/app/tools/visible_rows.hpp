#pragma once

// A list that builds only the rows its box can show, so that a listing of
// any length lays out in its box and costs a frame no more than a screenful.

#include <cstddef>
#include <functional>

#include <ftxui/screen/box.hpp>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::tools {

// The first of `count` rows shown in `height` lines: the view follows the
// row `cursor`, which stays in the middle except near either end.
std::size_t first_visible_row(std::size_t count, std::size_t cursor, int height);

// `count` rows, `row(i)` building row i, of which only those that fit the
// box are built, from `first_visible_row` on; a bar on the right shows where
// they are when not all fit. The box given is written to `box`.
ftxui::Element visible_rows(std::size_t count, std::size_t cursor,
                            std::function<ftxui::Element(std::size_t)> row, ftxui::Box* box);

}  // namespace tavik::app::tools
