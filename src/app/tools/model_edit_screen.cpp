/*
 * Turns a model record into an editable form and the user's input back into a record. The record
 * is copied into plain text, flag and index fields, the widgets edit those fields through
 * pointers, and saving trims, parses and checks them into a fresh copy of the record. One shared
 * state object holds the record, the fields and the JSON status line; the form's callbacks and its
 * renderer share ownership of it, so it lives as long as they do. The form ends by dismissing the
 * top screen with a result or with none, and an input error keeps it open with a toast.
 */
#include "app/tools/model_edit_screen.hpp"

#include <memory>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "app/focus_cycle.hpp"
#include "app/tools/form_layout.hpp"
#include "app/tools/json_text_area.hpp"
#include "app/tui_header.hpp"
#include "app/ui/app_loop.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "sys/text.hpp"

namespace tavik::app::tools {
namespace {

constexpr int MODEL_FORM_LABEL_WIDTH = 16;
constexpr int SHORT_INPUT_WIDTH = 30;
constexpr int JSON_ROWS = 12;
constexpr int MIN_BODY_ROWS = 10;
// The OpenAI-compatible address of a model server on this host, as a hint.
constexpr const char* LOCAL_MODEL_SERVER_URL = "http://127.0.0.1:11434/v1";

log::Logger model_edit_screen_logger() {
    return log::get_logger("tavik.app.tools.model_edit");
}

std::string trimmed(const std::string& text) {
    return std::string(sys::trim(text));
}

// What the form's widgets edit, shared by their callbacks.
struct EditState {
    // Members are initialised in the order they are declared, not in the order of this list. The
    // fields are read from the record and the status from the fields, so the three declarations
    // below must keep the order record, fields, status.
    explicit EditState(tool::EditableModelConfig config)
        : record(std::move(config)),
          fields(ModelEditFields::from_record(record)),
          status(json_status(fields.extra_data)) {}

    // The record as it was when the form opened; editing changes the fields and not this. Saving
    // starts from a copy of it, so values the form has no widget for, such as is_new, pass through
    // unchanged.
    tool::EditableModelConfig record;
    ModelEditFields fields;
    JsonStatus status;
    // Kept here and not in a local of the form function, because the provider toggle holds a
    // pointer to this list and reads it whenever it draws.
    std::vector<std::string> provider_labels;
};

// The input keeps the pointer and edits the string in place, so `value` must outlive the
// component; the form passes strings inside its shared state. With multiline off, Enter adds no
// line break to the value.
ftxui::Component text_input(std::string* value, const std::string& placeholder,
                            bool masked = false) {
    ftxui::InputOption option;
    option.multiline = false;
    option.placeholder = placeholder;
    option.password = masked;
    return ftxui::Input(value, option);
}

}  // namespace

// Built on the first call and shared from then on. The position in this list is what the form
// stores as the chosen provider, so labels, toggle entries and lookups must all follow this order:
// index 1 is Ollama in each of them.
const std::vector<ProviderChoice>& model_providers() {
    static const std::vector<ProviderChoice> choices = {
        {"OpenAI", backend::LLMProvider::OPENAI},
        {"Ollama", backend::LLMProvider::OLLAMA},
        {"TEI", backend::LLMProvider::TEI},
    };
    return choices;
}

// Numbers become text so that the user can type freely; they are parsed again in collect_into(). A
// provider that is not in model_providers() matches no entry and leaves the index at its default
// of 0, the first choice.
ModelEditFields ModelEditFields::from_record(const tool::EditableModelConfig& record) {
    ModelEditFields fields;
    fields.llm_id = record.llm_id;
    fields.llm_description = record.llm_description;
    fields.has_chat = record.has_chat;
    fields.has_function = record.has_function;
    fields.has_embedding = record.has_embedding;
    fields.has_vision = record.has_vision;
    fields.has_thinking = record.has_thinking;
    const auto& providers = model_providers();
    for (std::size_t i = 0; i < providers.size(); ++i) {
        if (providers[i].provider == record.provider)
            fields.provider = static_cast<int>(i);
    }
    fields.base_url = record.base_url;
    fields.api_key = record.api_key;
    fields.model_name = record.model_name;
    fields.ctx_length = std::to_string(record.ctx_length);
    fields.max_tokens = std::to_string(record.max_tokens);
    fields.extra_data = record.extra_data_json;
    return fields;
}

// Writes straight into `record` and checks afterwards, so after an error the record is already
// partly or wholly overwritten. Callers that need the old values must pass a copy, as the save
// button does. On success the text fields are trimmed, the ID is not empty and the extra data has
// passed the record's own check.
std::optional<std::string> ModelEditFields::collect_into(tool::EditableModelConfig& record) const {
    try {
        record.llm_id = trimmed(llm_id);
        record.llm_description = trimmed(llm_description);
        record.base_url = trimmed(base_url);
        record.api_key = trimmed(api_key);
        record.model_name = trimmed(model_name);
        record.has_chat = has_chat;
        record.has_function = has_function;
        record.has_embedding = has_embedding;
        record.has_vision = has_vision;
        record.has_thinking = has_thinking;
        // at() checks the range: an index of -1 becomes a huge unsigned number and 3 is past the
        // last of the three entries, so both throw and end up as an error message from the catch
        // below instead of reading outside the list.
        record.provider = model_providers().at(static_cast<std::size_t>(provider)).provider;
        record.ctx_length = tool::parse_number_field(ctx_length, tool::DEFAULT_LLM_CTX_LENGTH);
        record.max_tokens = tool::parse_number_field(max_tokens, tool::DEFAULT_MAX_TOKENS);
        record.extra_data_json = trimmed(extra_data);
        // Input of nothing but spaces is empty after trimming and is stored as an empty object.
        // This comes before the validation below, which therefore gets "{}" and not an empty
        // string.
        if (record.extra_data_json.empty())
            record.extra_data_json = "{}";
    } catch (const std::exception& e) {
        log::log_exception(model_edit_screen_logger(), "收集配置失败");
        return _("收集配置失败: {error}", {{"error", e.what()}});
    }
    // An ID of spaces is refused too, since it was trimmed above. The checks stop at the first
    // failure: with an empty ID and broken JSON together, the user sees the ID message first and
    // the JSON message on the next attempt.
    if (record.llm_id.empty())
        return _("模型 ID 不能为空");
    if (auto error = record.validate_extra_data_json())
        return _("JSON 格式错误: {error}", {{"error", *error}});
    return std::nullopt;
}

// Runs the text through the same validator as saving does, using a throwaway record, so the advice
// line and the save button agree on what is valid. A lone "{" gives the error state, while blank
// text returns early and is no error.
JsonStatus json_status(const std::string& text) {
    tool::EditableModelConfig probe;
    probe.extra_data_json = trimmed(text);
    if (probe.extra_data_json.empty())
        return {_("空（将使用 null）"), false};
    if (auto error = probe.validate_extra_data_json())
        return {_("✗ JSON 错误: {error}", {{"error", *error}}), true};
    return {_("✓ JSON 格式正确"), false};
}

ui::ScreenId open_model_edit_screen(ui::AppLoop& loop, tool::EditableModelConfig config,
                                    std::function<void(std::optional<ModelEditResult>)> on_result) {
    auto& screens = loop.screens();
    auto keys = std::make_shared<ui::KeyMap>();
    // Dismissing without a value is how a cancel is told apart from a save or delete: `on_result`
    // then receives an empty optional. The cancel button in the form does the same.
    keys->bind({"escape", "cancel", _("取消"), [&screens] { screens.dismiss(); }});
    return screens.push_for<ModelEditResult>(ModelEditScreen(loop, std::move(config)),
                                             std::move(on_result),
                                             {.name = MODEL_EDIT_SCREEN_NAME, .keys = keys});
}

ftxui::Component ModelEditScreen(ui::AppLoop& loop, tool::EditableModelConfig config) {
    using namespace ftxui;
    // Allocated on the heap and shared because the widgets keep raw pointers into it after this
    // function has returned. The copies captured by the callbacks and the renderer keep those
    // pointers valid.
    auto state = std::make_shared<EditState>(std::move(config));
    auto& fields = state->fields;
    for (const auto& choice : model_providers())
        state->provider_labels.emplace_back(choice.label);

    auto id_input = text_input(&fields.llm_id, _("唯一标识符，如 gpt-4o"));
    auto description_input = text_input(&fields.llm_description, _("模型描述信息"));
    const Components type_boxes{
        as_choice(Checkbox("Chat", &fields.has_chat)),
        as_choice(Checkbox("Function", &fields.has_function)),
        as_choice(Checkbox("Embedding", &fields.has_embedding)),
        as_choice(Checkbox("Vision", &fields.has_vision)),
        as_choice(Checkbox("Thinking", &fields.has_thinking)),
    };
    auto types = Container::Horizontal(type_boxes);
    auto provider = as_choice(Toggle(&state->provider_labels, &fields.provider));
    auto url_input = text_input(&fields.base_url, _("如 {url}", {{"url", LOCAL_MODEL_SERVER_URL}}));
    auto key_input = text_input(&fields.api_key, _("可选"), /*masked=*/true);
    auto name_input = text_input(&fields.model_name, _("用于调用 API 的模型名称"));
    auto ctx_input = text_input(&fields.ctx_length, "128000");
    auto max_input = text_input(&fields.max_tokens, "8192");
    // The callback recomputes the status when the text area calls it, so drawing a frame just
    // shows the stored result and does not parse the JSON again.
    auto extra = JsonTextArea(
        &fields.extra_data, [state] { state->status = json_status(state->fields.extra_data); },
        JSON_ROWS);

    auto& screens = loop.screens();
    auto save = [state, &loop, &screens] {
        // The record is only handed over when it is valid; the user's input
        // stays in the form otherwise.
        tool::EditableModelConfig record = state->record;
        if (auto error = state->fields.collect_into(record)) {
            loop.toasts().notify(*error, ui::Severity::error);
            return;
        }
        screens.dismiss(ModelEditResult{std::move(record), false});
    };
    // Hands back the record the form was opened with, not the typed fields. If the form was opened
    // for "gpt-4o" and the ID box now reads "gpt-5", the delete request still names "gpt-4o", and
    // invalid input elsewhere cannot block it.
    auto remove = [state, &screens] { screens.dismiss(ModelEditResult{state->record, true}); };
    Components buttons{as_choice(styled_button(_("保存"), save, "primary"))};
    // A new record has no stored model to delete, so it gets two buttons and an existing one gets
    // three. The tab order below is built from the same list and needs no case of its own.
    if (!state->record.is_new)
        buttons.push_back(as_choice(styled_button(_("删除"), remove, "error")));
    buttons.push_back(as_choice(styled_button(_("取消"), [&screens] { screens.dismiss(); })));
    auto button_row = Container::Horizontal(buttons);

    // Tab walks every field, each checkbox and button included, and never
    // reaches a choice: FTXUI's toggle would take it as "next entry" and
    // its rows would keep it among themselves.
    Components tab_order{id_input, description_input};
    tab_order.insert(tab_order.end(), type_boxes.begin(), type_boxes.end());
    for (const auto& field :
         {provider, url_input, key_input, name_input, ctx_input, max_input, extra})
        tab_order.push_back(field);
    tab_order.insert(tab_order.end(), buttons.begin(), buttons.end());
    // The vertical container nests the checkbox row and the button row, while the tab order lists
    // their members one by one. A new field has to be added to both, or it can be drawn without
    // Tab ever reaching it.
    auto form = with_tab_focus(
        Container::Vertical({id_input, description_input, types, provider, url_input, key_input,
                             name_input, ctx_input, max_input, extra, button_row}),
        [tab_order] { return tab_order; });
    const std::string title =
        state->record.is_new ? _("新建模型") : _("编辑模型: {id}", {{"id", state->record.llm_id}});
    auto header = std::make_shared<NoskaHeader>(_("LLM Configurator"), "");

    // Captures by value, which copies shared pointers to the components, the header and the state;
    // capturing by reference would leave them dangling once this function returns. The theme is
    // looked up on each draw.
    return Renderer(form, [=] {
        const Theme& theme = Theme::current();
        auto input_field = [](const Component& input, bool short_field) {
            Element field = input_look(input);
            return short_field ? field | size(WIDTH, EQUAL, SHORT_INPUT_WIDTH) : field | flex;
        };
        Elements sections{
            section(_("基本信息"), {labelled_row(_("模型 ID:"), input_field(id_input, false),
                                                 MODEL_FORM_LABEL_WIDTH),
                                    labelled_row(_("描述:"), input_field(description_input, false),
                                                 MODEL_FORM_LABEL_WIDTH)}),
            section(_("模型能力"),
                    {labelled_row(_("类型:"), spaced(types), MODEL_FORM_LABEL_WIDTH)}),
            section(_("API 配置"),
                    {labelled_row(_("提供商:"),
                                  provider->Render() | size(WIDTH, EQUAL, SHORT_INPUT_WIDTH),
                                  MODEL_FORM_LABEL_WIDTH),
                     labelled_row(_("API 端点:"), input_field(url_input, false),
                                  MODEL_FORM_LABEL_WIDTH),
                     labelled_row(_("API 密钥:"), input_field(key_input, false),
                                  MODEL_FORM_LABEL_WIDTH),
                     labelled_row(_("模型名称:"), input_field(name_input, false),
                                  MODEL_FORM_LABEL_WIDTH)}),
            section(_("参数配置"), {labelled_row(_("上下文长度:"), input_field(ctx_input, true),
                                                 MODEL_FORM_LABEL_WIDTH),
                                    labelled_row(_("最大输出:"), input_field(max_input, true),
                                                 MODEL_FORM_LABEL_WIDTH)}),
            section(_("扩展配置 (JSON)"),
                    {text(state->status.text) | dim | italic |
                         (state->status.error ? color(theme.palette().error) : nothing),
                     extra->Render() | border}),
        };
        // The sections scroll to the focused field. The area is the one
        // part that shrinks when the terminal is short (flex after size,
        // which clears the flags).
        Element body = vbox(std::move(sections)) | vscroll_indicator | yframe |
                       size(HEIGHT, GREATER_THAN, MIN_BODY_ROWS) | flex;
        // The title and the button row sit outside the scrolling body, so they do not scroll away
        // with the sections when the focused field moves the view.
        return centred_container(
            vbox({header->render(container_width(95, 120) - 2) | theme.style("header"),
                  text(title) | bold | center, std::move(body), spaced(button_row) | center}),
            95, 120, 95);
    });
}

}  // namespace tavik::app::tools
