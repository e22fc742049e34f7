// The deployment's records: the rules for the entered models and the log
// lines as the progress screen receives them.

#include <gtest/gtest.h>

#include "deployment/models.hpp"
#include "i18n/manager.hpp"

namespace tavik::deployment {
namespace {

using Strings = std::vector<std::string>;

// Checks three pieces of the deployment's records: validation of the entered models, conversion of
// log lines to markup, and the state that stores those lines. The expected messages are Chinese
// texts, so the fixture selects that language for each test and switches to English afterwards, as
// the setting is global to the test program. The state test builds on the conversion, because
// lines are compared in their converted form.
class Records : public ::testing::Test {
  protected:
    void SetUp() override { i18n::init_i18n("zh_CN"); }
    void TearDown() override { i18n::init_i18n("en_US"); }
};

// The one setting that the defaults lack: with it the configuration is valid, so each case shows
// only the effect of its own change.
DeploymentConfig with_chat_endpoint() {
    DeploymentConfig config;
    config.llm.endpoint = "http://127.0.0.1:11434/v1";
    return config;
}

TEST_F(Records, ValidateAppliesEachRuleInOrder) {
    struct Case {
        const char* what;
        std::function<void(DeploymentConfig&)> change;
        Strings expected;
    };
    // The embedding part is optional: blanks count as not filled in, but a model or a key alone
    // makes the endpoint mandatory. Both ends of the temperature range are allowed, so 0.0 and
    // 10.0 pass while -0.1 and 10.1 fail.
    const Case cases[] = {
        {"defaults but the endpoint",
         [](DeploymentConfig& c) { c.llm.endpoint = ""; },
         {"LLM API 端点不能为空"}},
        {"a blank endpoint",
         [](DeploymentConfig& c) { c.llm.endpoint = "  \t"; },
         {"LLM API 端点不能为空"}},
        {"a complete chat model", [](DeploymentConfig&) {}, {}},
        {"an embedding model without endpoint",
         [](DeploymentConfig& c) { c.embedding.model = "bge-m3"; },
         {"Embedding API 端点不能为空"}},
        {"an embedding key without endpoint",
         [](DeploymentConfig& c) { c.embedding.api_key = "sk-1"; },
         {"Embedding API 端点不能为空"}},
        {"blanks only in the embedding part",
         [](DeploymentConfig& c) { c.embedding.model = "   "; },
         {}},
        {"a whole embedding model",
         [](DeploymentConfig& c) {
             c.embedding.endpoint = "http://127.0.0.1:8080";
             c.embedding.model = "bge-m3";
         },
         {}},
        {"temperature 0.0", [](DeploymentConfig& c) { c.llm.temperature = 0.0; }, {}},
        {"temperature 10.0", [](DeploymentConfig& c) { c.llm.temperature = 10.0; }, {}},
        {"temperature 10.1",
         [](DeploymentConfig& c) { c.llm.temperature = 10.1; },
         {"LLM temperature 必须在 0.0 到 10.0 之间"}},
        {"temperature -0.1",
         [](DeploymentConfig& c) { c.llm.temperature = -0.1; },
         {"LLM temperature 必须在 0.0 到 10.0 之间"}},
        {"max_tokens 0",
         [](DeploymentConfig& c) { c.llm.max_tokens = 0; },
         {"LLM max_tokens 必须大于 0"}},
        {"a zero time-out",
         [](DeploymentConfig& c) { c.llm.request_timeout = 0; },
         {"LLM 请求超时时间必须大于 0"}},
        {"context lengths are not checked",
         [](DeploymentConfig& c) {
             c.llm.ctx_length = 0;
             c.embedding.ctx_length = -1;
         },
         {}},
        {"every group at once",
         [](DeploymentConfig& c) {
             // All problems are reported together, in the order of the checks and not of these
             // assignments: max_tokens comes before temperature, and the time-out is last.
             c.llm.endpoint = "";
             c.embedding.model = "bge-m3";
             c.llm.max_tokens = -1;
             c.llm.temperature = 11;
             c.llm.request_timeout = -5;
         },
         {"LLM API 端点不能为空", "Embedding API 端点不能为空", "LLM max_tokens 必须大于 0",
          "LLM temperature 必须在 0.0 到 10.0 之间", "LLM 请求超时时间必须大于 0"}},
    };
    for (const auto& c : cases) {
        DeploymentConfig config = with_chat_endpoint();
        c.change(config);
        auto [valid, errors] = config.validate();
        EXPECT_EQ(errors, c.expected) << c.what;
        EXPECT_EQ(valid, c.expected.empty()) << c.what;
    }
}

TEST_F(Records, LogLinesBecomeBalancedMarkup) {
    // Colour codes turn into tags and the reset code into [/]. Closing tags are then balanced by
    // count, not by name: "[red]a [green]b[/red] c" opens two and closes one, so one [/] is
    // appended. A close with nothing open is dropped, which is why the reset after the unconverted
    // bold code vanishes. In "x[/[/]]" dropping the inner tag forms another [/], which has to go
    // as well.
    const std::pair<std::string, std::string> cases[] = {
        // The installer's colour codes.
        {"\x1b[32mgreen never reset", "[green]green never reset[/]"},
        {"\x1b[0;33mwarn\x1b[0m done", "[yellow]warn[/] done"},
        {"\x1b[34ma\x1b[0m \x1b[31mb\x1b[0m", "[blue]a[/] [red]b[/]"},
        {"\x1b[0;34mblue\x1b[0m", "[blue]blue[/]"},
        // Red has no "0;" form here, and other sequences stay as they are.
        {"\x1b[0;31mred", "\x1b[0;31mred"},
        {"\x1b[1mbold\x1b[0m", "\x1b[1mbold"},
        // Balancing.
        {"[green]✓ 完成[/green]", "[green]✓ 完成[/green]"},
        {"stray [/] close", "stray  close"},
        {"[/red]never opened", "never opened"},
        {"[red]a [green]b[/red] c", "[red]a [green]b[/red] c[/]"},
        {"[blue]x[/][/]", "[blue]x[/]"},
        // A dropped tag must not leave a new one made of the text around it.
        {"x[/[/]]", "x"},
        {"[bold green]其他样式[/bold green] [cyan]c[/cyan]",
         "[bold green]其他样式[/bold green] [cyan]c[/cyan]"},
        {"[green][yellow]two open", "[green][yellow]two open[/][/]"},
        {"no markup at all", "no markup at all"},
    };
    for (const auto& [raw, stored] : cases) {
        EXPECT_EQ(convert_log_message(raw), stored) << raw;
    }
}

TEST_F(Records, StateKeepsOneCopyOfARepeatedLineAndResetKeepsTheStepCount) {
    // Only the line stored last is compared, so a repeat is dropped when it follows directly,
    // while the "A" after "B" is stored again.
    DeploymentState state;
    state.add_log("A");
    state.add_log("A");
    state.add_log("B");
    // Equal after conversion counts as equal.
    state.add_log("\x1b[32mB");
    // The coloured line before was stored as "[green]B[/]", so this one matches it and is dropped;
    // the plain "B" differed because it has no tags.
    state.add_log("[green]B[/]");
    state.add_log("A");
    EXPECT_EQ(state.output_log, (Strings{"A", "B", "[green]B[/]", "A"}));

    state.total_steps = 6;
    // Every field gets a value other than its cleared one, so that reset() has something to undo
    // in each; total_steps alone must survive.
    state.current_step = 4;
    state.current_step_name = "x";
    state.is_running = state.is_failed = state.is_completed = true;
    state.error_message = "e";
    state.reset();
    EXPECT_EQ(state.total_steps, 6);
    EXPECT_EQ(state.current_step, 0);
    EXPECT_TRUE(state.current_step_name.empty());
    EXPECT_FALSE(state.is_running || state.is_failed || state.is_completed);
    EXPECT_TRUE(state.error_message.empty());
    EXPECT_TRUE(state.output_log.empty());
}

}  // namespace
}  // namespace tavik::deployment
