#pragma once

// The assistant's command input: a line, or several, and the history of the
// lines submitted before.
//
// Enter submits the whole text; alt+Enter (ESC CR) starts a new row in it,
// and a paste keeps its line breaks. The input grows to MAX_ROWS rows, then
// scrolls with the caret.
//
// Up on the first row and Down on the last walk the history, newest first;
// with text typed, only earlier lines that start with it come back, and Down
// past the newest gives the typed text back, as Escape does at any point of
// the walk. Inside a multi-line text Up and Down move between its rows,
// except while a recalled entry is shown unedited: then they go on walking.

#include <filesystem>
#include <functional>
#include <string>

#include "app/ui/ftxui_fwd.hpp"
#include "tool/input_history.hpp"

namespace tavik::app {

struct CommandInputOptions {
    std::string placeholder;
    std::filesystem::path history_file = tool::default_history_file();
    // Called on Enter with the whole text; true when the line was taken,
    // and then the history keeps it.
    std::function<bool(const std::string& line)> on_submit;
};

inline constexpr int COMMAND_INPUT_MAX_ROWS = 8;

// An input editing `text`, which must outlive it.
ftxui::Component command_input(std::string& text, CommandInputOptions options);

}  // namespace tavik::app
