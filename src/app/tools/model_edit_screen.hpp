#pragma once

// The form that edits one model. It ends with a ModelEditResult (save the
// record, or delete the model) or with nothing (cancelled); it never talks
// to the service itself.

#include <functional>
#include <optional>
#include <string>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/screen_stack.hpp"
#include "tool/noska_llm_config.hpp"

namespace tavik::app::ui {
class AppLoop;
}  // namespace tavik::app::ui

namespace tavik::app::tools {

struct ModelEditResult {
    tool::EditableModelConfig record;
    bool delete_requested = false;
};

// The form's fields as the user typed them.
struct ModelEditFields {
    std::string llm_id;
    std::string llm_description;
    bool has_chat = true;
    bool has_function = false;
    bool has_embedding = false;
    bool has_vision = false;
    bool has_thinking = false;
    int provider = 0;  // index into model_providers()
    std::string base_url;
    std::string api_key;
    std::string model_name;
    std::string ctx_length;
    std::string max_tokens;
    std::string extra_data;

    static ModelEditFields from_record(const tool::EditableModelConfig& record);
    // Writes the fields into `record`; the error to show when the form must
    // stay open, nothing when it may close with the record.
    std::optional<std::string> collect_into(tool::EditableModelConfig& record) const;
};

struct ProviderChoice {
    const char* label;
    backend::LLMProvider provider;
};
const std::vector<ProviderChoice>& model_providers();

// The advice line above the extra-data editor.
struct JsonStatus {
    std::string text;
    bool error = false;
};
JsonStatus json_status(const std::string& text);

inline constexpr const char* MODEL_EDIT_SCREEN_NAME = "model-edit";

// The form as a screen, ended with a ModelEditResult or nothing.
ftxui::Component ModelEditScreen(ui::AppLoop& loop, tool::EditableModelConfig config);
// The form pushed on the loop's screens, Escape cancelling it.
ui::ScreenId open_model_edit_screen(ui::AppLoop& loop, tool::EditableModelConfig config,
                                    std::function<void(std::optional<ModelEditResult>)> on_result);

}  // namespace tavik::app::tools
