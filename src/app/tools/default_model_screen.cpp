/*
 * Offers one select for each of two model roles and hands back the pair the user saved. The loaded
 * models are filtered by type into lists of identifiers, each list becomes a Select with a blank
 * entry in front, and the dropdowns write the chosen index into it. Saving strips the blank entry
 * again and lets chosen_setting translate the indexes back into identifiers. The result reaches
 * on_result by dismissing the screen, with a setting after a save and without one after a cancel.
 */
#include "app/tools/default_model_screen.hpp"

#include <algorithm>
#include <memory>

#include <ftxui/component/component.hpp>

#include "app/focus_cycle.hpp"
#include "app/tools/form_layout.hpp"
#include "app/tui_header.hpp"
#include "app/ui/app_loop.hpp"
#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"

namespace tavik::app::tools {
namespace {

constexpr int FORM_WIDTH = 80;
constexpr int MAX_HEIGHT = 30;
constexpr int DEFAULT_MODEL_LABEL_WIDTH = 20;

using backend::LLMType;

bool offers(const backend::ModelInfo& model, LLMType type) {
    return std::find(model.llm_type.begin(), model.llm_type.end(), type) != model.llm_type.end();
}

// Position i of the result becomes entry i + 1 of a Select, because the blank choice goes in
// front.
template <class Keep>
std::vector<std::string> choices(const std::vector<backend::ModelInfo>& models, Keep keep) {
    std::vector<std::string> ids;
    for (const auto& model : models) {
        if (keep(model))
            ids.push_back(model.display_text());
    }
    return ids;
}

// The select's entries: the blank choice, then the identifiers.
struct Select {
    std::vector<std::string> ids;  // ids[0] is the blank choice
    std::vector<std::string> labels;
    int selected = 0;

    // `labels` and `ids` grow in step, since one index serves both. Labels are made printable for
    // the terminal while ids stay as given, so the display does not alter the identifier that is
    // saved.
    Select(std::vector<std::string> offered, const std::optional<std::string>& current) {
        ids.emplace_back();
        labels.push_back(_("（不设置）"));
        for (auto& id : offered) {
            labels.push_back(ui::markdown::printable_text(id));
            ids.push_back(std::move(id));
        }
        // The search skips the blank entry. With ids {"", "a", "b"}, a current "b" gives 2; no
        // current value, or one that is not offered, gives 0, the blank choice.
        auto found = current ? std::find(ids.begin() + 1, ids.end(), *current) : ids.end();
        selected = found != ids.end() ? static_cast<int>(found - ids.begin()) : 0;
    }
};

}  // namespace

std::vector<std::string> function_model_choices(const std::vector<backend::ModelInfo>& models) {
    return choices(models, [](const backend::ModelInfo& m) {
        return offers(m, LLMType::CHAT) || offers(m, LLMType::FUNCTION);
    });
}

std::vector<std::string> embedding_model_choices(const std::vector<backend::ModelInfo>& models) {
    return choices(models,
                   [](const backend::ModelInfo& m) { return offers(m, LLMType::EMBEDDING); });
}

backend::LLMGlobalSetting chosen_setting(const std::vector<std::string>& function_choices,
                                         int function_index,
                                         const std::vector<std::string>& embedding_choices,
                                         int embedding_index) {
    // Index 0 is the blank choice; the offered ids follow it.
    auto pick = [](const std::vector<std::string>& offered,
                   int index) -> std::optional<std::string> {
        // For {"a", "b"}, index 2 gives "b"; 0, a negative index or 3 gives no value instead of
        // reading outside the list.
        if (index <= 0 || index > static_cast<int>(offered.size()))
            return std::nullopt;
        const std::string& id = offered[static_cast<std::size_t>(index - 1)];
        // An empty identifier counts as no choice.
        return id.empty() ? std::nullopt : std::optional<std::string>(id);
    };
    return {pick(function_choices, function_index), pick(embedding_choices, embedding_index)};
}

ui::ScreenId open_default_model_screen(
    ui::AppLoop& loop, const std::vector<backend::ModelInfo>& models,
    std::optional<std::string> current_function_llm,
    std::optional<std::string> current_embedding_llm,
    std::function<void(std::optional<backend::LLMGlobalSetting>)> on_result) {
    using namespace ftxui;
    auto& screens = loop.screens();
    // Shared because the dropdowns hold raw pointers into the Select; the copies in the save
    // callback keep both alive as long as the button exists.
    auto function_select =
        std::make_shared<Select>(function_model_choices(models), current_function_llm);
    auto embedding_select =
        std::make_shared<Select>(embedding_model_choices(models), current_embedding_llm);

    auto function_dropdown = Dropdown(&function_select->labels, &function_select->selected);
    auto embedding_dropdown = Dropdown(&embedding_select->labels, &embedding_select->selected);
    auto save = [&screens, function_select, embedding_select] {
        // chosen_setting expects the offered ids without the blank entry. ids has at least that
        // entry, so begin() + 1 is valid even when no model was offered.
        std::vector<std::string> functions(function_select->ids.begin() + 1,
                                           function_select->ids.end());
        std::vector<std::string> embeddings(embedding_select->ids.begin() + 1,
                                            embedding_select->ids.end());
        // Two blank choices still end with a setting, whose members are both absent; a cancel ends
        // without one.
        screens.dismiss(chosen_setting(functions, function_select->selected, embeddings,
                                       embedding_select->selected));
    };
    auto save_button = as_choice(styled_button(_("保存"), save, "primary"));
    auto cancel_button = as_choice(styled_button(_("取消"), [&screens] { screens.dismiss(); }));
    auto buttons = Container::Horizontal({save_button, cancel_button});
    // Tab goes on past the button row instead of cycling inside it.
    auto form =
        with_tab_focus(Container::Vertical({function_dropdown, embedding_dropdown, buttons}), [=] {
            return Components{function_dropdown, embedding_dropdown, save_button, cancel_button};
        });
    auto header = std::make_shared<NoskaHeader>(_("LLM Configurator"), "");

    auto view = Renderer(form, [=] {
        const Theme& theme = Theme::current();
        // The border takes one column on each side, which leaves 78 of the 80 columns for the
        // header.
        return vbox({header->render(FORM_WIDTH - 2) | theme.style("header"),
                     text(_("设置默认模型")) | bold | center, text(""),
                     labelled_row(_("Function 模型:"), function_dropdown->Render() | flex,
                                  DEFAULT_MODEL_LABEL_WIDTH),
                     labelled_row(_("Embedding 模型:"), embedding_dropdown->Render() | flex,
                                  DEFAULT_MODEL_LABEL_WIDTH),
                     text(""),
                     paragraph(
                         _("Function 模型用于智能体的函数调用，Embedding 模型用于向量嵌入。")) |
                         dim | italic,
                     spaced(buttons) | center}) |
               border | size(WIDTH, EQUAL, FORM_WIDTH) | size(HEIGHT, LESS_THAN, MAX_HEIGHT);
    });
    auto keys = std::make_shared<ui::KeyMap>();
    keys->bind({"escape", "cancel", _("取消"), [&screens] { screens.dismiss(); }});
    // The type given to push_for is the one save dismisses with, so the two must change together.
    return screens.push_for<backend::LLMGlobalSetting>(
        view, std::move(on_result), {.name = DEFAULT_MODEL_SCREEN_NAME, .keys = keys});
}

}  // namespace tavik::app::tools
