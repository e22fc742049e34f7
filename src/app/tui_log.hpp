#pragma once

// The log of the assistant's screen, shared by the files that make it up.

#include "log/manager.hpp"

namespace tavik::app {

log::Logger tui_logger();

}  // namespace tavik::app
