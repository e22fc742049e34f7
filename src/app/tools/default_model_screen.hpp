#pragma once

// The form that chooses the service's default function-calling and
// embedding models from the loaded list. It ends with the chosen setting or
// with nothing (cancelled).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/screen_stack.hpp"
#include "backend/models.hpp"

namespace tavik::app::ui {
class AppLoop;
}  // namespace tavik::app::ui

namespace tavik::app::tools {

// The identifiers offered in each select, after the blank choice, in the
// list's order: models with chat or function for the function model, models
// with embedding for the embedding model. A model without an id is offered
// by its model name.
std::vector<std::string> function_model_choices(const std::vector<backend::ModelInfo>& models);
std::vector<std::string> embedding_model_choices(const std::vector<backend::ModelInfo>& models);

// The setting for what the two selects show: index 0 is the blank choice
// and gives an absent member.
backend::LLMGlobalSetting chosen_setting(const std::vector<std::string>& function_choices,
                                         int function_index,
                                         const std::vector<std::string>& embedding_choices,
                                         int embedding_index);

inline constexpr const char* DEFAULT_MODEL_SCREEN_NAME = "default-model";

ui::ScreenId open_default_model_screen(
    ui::AppLoop& loop, const std::vector<backend::ModelInfo>& models,
    std::optional<std::string> current_function_llm,
    std::optional<std::string> current_embedding_llm,
    std::function<void(std::optional<backend::LLMGlobalSetting>)> on_result);

}  // namespace tavik::app::tools
