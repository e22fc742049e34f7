// The deployment form's rules: numeric fields and their fallbacks, when
// deploying is allowed, what a check's answer turns into, and the checks
// started (or not) by edits.
#include "app/deployment/ui_form.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "loop.hpp"

namespace tavik::deployment {
namespace {

// Checks how form text becomes configuration and when that configuration may be deployed. The
// first tests call the parsing, copying and outcome functions directly; the later ones drive a
// DeploymentForm whose connectivity checks are replaced by coroutines from EndpointDouble. A
// simulated edit writes a field and then calls llm_changed or embedding_changed, after which the
// loop has to run so that the delayed check can start and its answer can reach deploy_enabled.
// request_deployment then builds from the fields as they stand at that moment.
TEST(DeploymentFormRules, NumericFieldsFallBackToTheirInitialValueOnlyWhenEmpty) {
    struct Case {
        std::string text;
        std::optional<long long> integer;  // absent: rejected
    };
    // Blanks alone count as empty and give the fallback, while blanks around a number are trimmed.
    // "0" must stay 0 and not turn into 8192, and the last number is beyond the range of long
    // long, so it has to be rejected, not clamped.
    for (const Case& c : {Case{"", 8192}, Case{"   ", 8192}, Case{" 4096 ", 4096}, Case{"+7", 7},
                          Case{"0", 0}, Case{"-5", -5}, Case{"12abc", std::nullopt},
                          Case{"1.5", std::nullopt}, Case{"99999999999999999999", std::nullopt}}) {
        if (c.integer) {
            EXPECT_EQ(parse_integer_field(c.text, INITIAL_MAX_TOKENS), *c.integer) << c.text;
        } else {
            EXPECT_THROW(parse_integer_field(c.text, INITIAL_MAX_TOKENS), std::invalid_argument)
                << c.text;
        }
    }
    struct RealCase {
        std::string text;
        std::optional<double> real;
    };
    // "nan" and "inf" are accepted by the standard floating-point parsers, so they need a refusal
    // of their own; exponent notation such as "1e1" is allowed.
    for (const RealCase& c : {RealCase{"", 0.7}, RealCase{"1", 1.0}, RealCase{" 0.25", 0.25},
                              RealCase{"1e1", 10.0}, RealCase{"warm", std::nullopt},
                              RealCase{"nan", std::nullopt}, RealCase{"inf", std::nullopt}}) {
        if (c.real) {
            EXPECT_DOUBLE_EQ(parse_real_field(c.text, INITIAL_TEMPERATURE), *c.real) << c.text;
        } else {
            EXPECT_THROW(parse_real_field(c.text, INITIAL_TEMPERATURE), std::invalid_argument)
                << c.text;
        }
    }
}

TEST(DeploymentFormRules, CopyBeforeACheckStopsAtTheFirstBadNumber) {
    LlmFields fields;
    fields.endpoint = "  http://m/v1 ";
    fields.max_tokens = "";
    // The first bad number. max_tokens is copied before it and becomes 8192; temperature comes
    // after it, so the valid "1.5" is not copied either.
    fields.ctx_length = "lots";
    fields.temperature = "1.5";
    LLMConfig llm;
    llm.ctx_length = 1;
    // Neither the fallback 0.7 nor the typed 1.5, so any write to this value would show.
    llm.temperature = 0.1;
    copy_fields(fields, llm);
    EXPECT_EQ(llm.endpoint, "http://m/v1");
    EXPECT_EQ(llm.max_tokens, 8192);
    EXPECT_EQ(llm.ctx_length, 1) << "unconverted: unchanged";
    EXPECT_DOUBLE_EQ(llm.temperature, 0.1) << "after the bad field: unchanged";

    EmbeddingConfig embedding;
    embedding.type = "mindie";
    // Copying the fields puts the kind back to "openai" whatever it was before, so a kind found by
    // a check has to be set again after a copy.
    copy_fields(EmbeddingFields{}, embedding);
    EXPECT_EQ(embedding.type, "openai");
}

TEST(DeploymentFormRules, DeployNeedsBothModelsValid) {
    using S = ValidationStatus;
    // Goes through all sixteen pairs, of which one allows deploying.
    for (S llm : {S::PENDING, S::VALIDATING, S::VALID, S::INVALID}) {
        for (S embedding : {S::PENDING, S::VALIDATING, S::VALID, S::INVALID}) {
            EXPECT_EQ(deploy_allowed(llm, embedding), llm == S::VALID && embedding == S::VALID)
                << to_string(llm) << " " << to_string(embedding);
        }
    }
}

TEST(DeploymentFormRules, CheckAnswersBecomeStatuses) {
    const Json tools = {{"supports_function_call", true}, {"detected_function_call_type", "x"}};
    const Json no_tools = {{"supports_function_call", false}};
    // A string where a boolean belongs must count as no support and must not throw.
    const Json odd = {{"supports_function_call", "yes"}};
    struct Case {
        ConnectivityResult result;
        ValidationStatus status;
        std::string text;
        bool notifies;
    };
    // A server that answers but lacks tool support is INVALID and raises a notification, also when
    // the details are null. A failed connection shows its own message in the row and raises none.
    for (const Case& c : {
             Case{{true, "ok", tools}, ValidationStatus::VALID, "[green]✓ ok[/green]", false},
             Case{{true, "ok", no_tools},
                  ValidationStatus::INVALID,
                  "[red]✗ 不支持工具调用[/red]",
                  true},
             Case{{true, "ok", nullptr},
                  ValidationStatus::INVALID,
                  "[red]✗ 不支持工具调用[/red]",
                  true},
             Case{
                 {true, "ok", odd}, ValidationStatus::INVALID, "[red]✗ 不支持工具调用[/red]", true},
             Case{{false, "down", nullptr}, ValidationStatus::INVALID, "[red]✗ down[/red]", false},
         }) {
        const CheckOutcome outcome = llm_check_outcome(c.result);
        EXPECT_EQ(outcome.status, c.status) << c.text;
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.notify.has_value(), c.notifies) << c.text;
    }
    EXPECT_EQ(embedding_check_outcome({true, "ok", {{"type", "mindie"}, {"dimension", 1024}}}).text,
              "[green]✓ ok (维度: 1024)[/green]");
    // Without a dimension in the details the text says 未知 and the other parts stay the same.
    EXPECT_EQ(embedding_check_outcome({true, "ok", {{"type", "openai"}}}).text,
              "[green]✓ ok (维度: 未知)[/green]");
    EXPECT_EQ(embedding_check_outcome({false, "nope", nullptr}).status, ValidationStatus::INVALID);
}

// Answers every check after `latency`; the chat model calls tools, the
// embedding server is of the kind set in `embedding_kind`.
struct EndpointDouble {
    int llm_calls = 0;
    int embedding_calls = 0;
    std::string last_llm_endpoint;
    std::string embedding_kind = "mindie";

    // The returned coroutines hold `this`, so the double must stay alive and in place for as long
    // as a form can call them.
    DeploymentForm::Checks checks() {
        return {
            [this](DeploymentConfig& config) -> boost::asio::awaitable<ConnectivityResult> {
                ++llm_calls;
                last_llm_endpoint = config.llm.endpoint;
                co_return ConnectivityResult{true, "ok", {{"supports_function_call", true}}};
            },
            [this](DeploymentConfig& config) -> boost::asio::awaitable<ConnectivityResult> {
                ++embedding_calls;
                // The kind is reported twice: here, in the configuration passed by reference, and
                // in the details of the answer.
                config.embedding.type = embedding_kind;
                co_return ConnectivityResult{
                    true, "ok", {{"type", embedding_kind}, {"dimension", 8}}};
            },
        };
    }
};

class DeploymentFormTest : public WizardLoopTest {
  protected:
    EndpointDouble endpoints;
    std::vector<std::string> errors;
    // Its initialiser uses io and tasks from the base class and the two members above, so it has
    // to be declared after them. The 40ms delay is longer than the pause between simulated
    // keystrokes, which lets a run of edits end in one check.
    std::shared_ptr<DeploymentForm> form = DeploymentForm::create(
        io.get_executor(), tasks, [] {}, [this](const std::string& e) { errors.push_back(e); },
        endpoints.checks(), 40ms);

    void type_llm_endpoint(const std::string& text) {
        for (size_t i = 1; i <= text.size(); ++i) {
            form->llm_fields.endpoint = text.substr(0, i);
            form->llm_changed();
            run_for(2ms);
        }
    }
    void make_both_valid() {
        type_llm_endpoint("http://chat/v1");
        form->embedding_fields.endpoint = "http://embed";
        form->embedding_changed();
        // ASSERT_TRUE returns from this helper alone; the calling test carries on after a failure
        // here.
        ASSERT_TRUE(run_until([&] { return form->deploy_enabled(); }));
    }
};

TEST_F(DeploymentFormTest, TypingChecksOnceAndOtherFieldsNeverInvalidate) {
    make_both_valid();
    EXPECT_EQ(endpoints.llm_calls, 1);
    EXPECT_EQ(endpoints.last_llm_endpoint, "http://chat/v1");
    EXPECT_EQ(form->config().embedding.type, "mindie") << "the kind the check found";

    // Numbers are not part of the check: editing them keeps the button.
    form->llm_fields.max_tokens = "100";
    // More than twice the 40ms delay, so a check started by mistake would have been counted by
    // now.
    run_for(100ms);
    EXPECT_TRUE(form->deploy_enabled());
    EXPECT_EQ(endpoints.llm_calls, 1);

    // The key is: the button goes at once, and comes back after the check.
    form->llm_fields.api_key = "k";
    form->llm_changed();
    // Read before the loop runs again: the old result must be dropped inside llm_changed itself,
    // not when the new check starts.
    EXPECT_FALSE(form->deploy_enabled());
    ASSERT_TRUE(run_until([&] { return form->deploy_enabled(); }));
    EXPECT_EQ(endpoints.llm_calls, 2);
}

TEST_F(DeploymentFormTest, EmptiedEmbeddingEndpointKeepsDeployDisabled) {
    make_both_valid();
    form->embedding_fields.endpoint = "";
    form->embedding_changed();
    run_for(150ms);
    EXPECT_FALSE(form->deploy_enabled());
    // Still the one call from make_both_valid, since an empty endpoint starts no check.
    EXPECT_EQ(endpoints.embedding_calls, 1);
}

TEST_F(DeploymentFormTest, DeployingBuildsFromAllFieldsOrSaysWhatIsWrong) {
    make_both_valid();
    // Emptied after the check has passed, so the fallbacks below show that the request reads the
    // fields afresh.
    form->llm_fields.max_tokens = "";
    form->llm_fields.temperature = " ";
    DeployRequest ok = form->request_deployment();
    ASSERT_TRUE(ok.config);
    EXPECT_EQ(ok.config->llm.max_tokens, 8192);
    EXPECT_DOUBLE_EQ(ok.config->llm.temperature, 0.7);
    // The fields carry no kind, so the one found by the check has to survive the rebuild.
    EXPECT_EQ(ok.config->embedding.type, "mindie");
    EXPECT_EQ(ok.config->embedding.endpoint, "http://embed");

    form->llm_fields.timeout = "soon";
    DeployRequest bad = form->request_deployment();
    // Text that is not a number ends in input_error, with no configuration.
    ASSERT_TRUE(bad.input_error);
    EXPECT_TRUE(bad.input_error->starts_with("配置输入错误: ")) << *bad.input_error;
    EXPECT_FALSE(bad.config);

    // Both values parse as numbers but break a rule. The two messages come back together,
    // temperature first, so the user can correct them in one go.
    form->llm_fields.timeout = "0";
    form->llm_fields.temperature = "10.1";
    DeployRequest rules = form->request_deployment();
    EXPECT_FALSE(rules.config);
    EXPECT_EQ(rules.rule_errors,
              (std::vector<std::string>{"LLM temperature 必须在 0.0 到 10.0 之间",
                                        "LLM 请求超时时间必须大于 0"}));
}

TEST_F(DeploymentFormTest, ModelWithoutToolCallingBlocksAndNotifies) {
    auto checks = endpoints.checks();
    // Replaces the chat check alone; the embedding check still comes from the double.
    checks.llm = [](DeploymentConfig&) -> boost::asio::awaitable<ConnectivityResult> {
        co_return ConnectivityResult{true, "ok", {{"supports_function_call", false}}};
    };
    form = DeploymentForm::create(
        io.get_executor(), tasks, [] {}, [this](const std::string& e) { errors.push_back(e); },
        checks, 10ms);
    form->llm_fields.endpoint = "http://chat/v1";
    form->llm_changed();
    ASSERT_TRUE(run_until([&] { return form->llm_check().status == ValidationStatus::INVALID; }));
    // One failed check gives exactly one notification.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(form->deploy_enabled());
}

}  // namespace
}  // namespace tavik::deployment
