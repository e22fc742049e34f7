#pragma once

#include <string>
#include <string_view>

namespace tavik::app::ui::markdown {

// The character an HTML entity such as "&amp;" or "&#x4E2D;" stands for.
// Unknown names stay as written; numbers outside Unicode give U+FFFD.
std::string decode_entity(std::string_view entity);

}  // namespace tavik::app::ui::markdown
