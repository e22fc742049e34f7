// The deployment form driven by keys off-screen: Tab walks its widgets in
// order and never switches the model tab behind the user's back.
#include <gtest/gtest.h>

#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>

#include "../app_ui/render.hpp"
#include "app/deployment/components/wizard.hpp"
#include "app/deployment/ui_config_screen.hpp"
#include "app/ui/app_loop.hpp"
#include "loop.hpp"
#include "runtime/signals.hpp"

namespace tavik::deployment {
namespace {

using ftxui::Event;

// The screen's surroundings: a loop and a task set, and nothing to go to.
class QuietWizard : public Wizard {
  public:
    QuietWizard(boost::asio::io_context& io, runtime::TaskSet& tasks) : tasks_(tasks) {
        signals_.emplace(io.get_executor());
        loop_.emplace(io, *signals_);
    }
    ui::AppLoop& loop() override { return *loop_; }
    runtime::TaskSet& tasks() override { return tasks_; }
    const DeploymentEnvironment& environment() const override { return environment_; }
    HostChecks host_checks() override { return {}; }
    void open_connect_screen() override {}
    void open_environment_check() override {}
    void open_deployment_form() override {}
    void open_progress_screen(DeploymentConfig) override {}
    void show_errors(std::string, std::vector<std::string>) override {}
    void close_screen() override {}
    void finish(std::string) override {}

  private:
    runtime::TaskSet& tasks_;
    std::optional<runtime::Signals> signals_;
    std::optional<ui::AppLoop> loop_;
    DeploymentEnvironment environment_;
};

class ConfigScreenTest : public WizardLoopTest {
  protected:
    QuietWizard wizard{io, tasks};
    ftxui::Component screen = DeploymentConfigScreen(wizard);

    std::string shown_pane() {
        const std::string drawn = app::ui::draw(screen->Render(), 100, 40);
        const bool llm = drawn.find("大语言模型配置") != std::string::npos;
        const bool embedding = drawn.find("嵌入模型配置") != std::string::npos;
        return llm == embedding ? "unclear" : llm ? "llm" : "embedding";
    }
    void press(const Event& key, int times = 1) {
        for (int i = 0; i < times; ++i)
            screen->OnEvent(key);
    }
};

TEST_F(ConfigScreenTest, TabWalksTheFormAndOnlyArrowsSwitchTheModelTab) {
    ASSERT_EQ(shown_pane(), "llm");
    press(Event::Tab);
    EXPECT_EQ(shown_pane(), "llm") << "tab on the tab choice goes to the first field";
    // Seven fields and Cancel (deploying is not possible yet), then round
    // to the tab choice, where letters change nothing and an arrow does.
    press(Event::Tab, 8);
    press(Event::Character('l'));
    EXPECT_EQ(shown_pane(), "llm");
    press(Event::ArrowRight);
    ASSERT_EQ(shown_pane(), "embedding") << "the tab choice has the focus again";
    // The embedding pane has four fields.
    press(Event::Tab, 6);
    press(Event::ArrowLeft);
    EXPECT_EQ(shown_pane(), "llm");
    // Shift+tab goes round the other way: Cancel, the seven fields, the choice.
    press(Event::TabReverse, 9);
    press(Event::ArrowRight);
    EXPECT_EQ(shown_pane(), "embedding");
}

}  // namespace
}  // namespace tavik::deployment
