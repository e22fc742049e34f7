/*
 * Holds the logic behind the deployment form: parsing the typed fields, checking both models in
 * the background and building the final config. An edit goes through changed(), which resets the
 * status and restarts that model's debouncer; after the delay check() probes the endpoint and
 * stores the outcome in the view that the screen draws. Both models must be VALID for
 * deploy_enabled. request_deployment then parses the fields afresh, strictly, whereas a check
 * tolerates numbers that do not convert.
 */
#include "app/deployment/ui_form.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/ui/markup.hpp"
#include "i18n/manager.hpp"
#include "sys/text.hpp"

namespace tavik::deployment {
namespace {

using app::ui::escape_markup;

// The text goes between the tags as it is, so callers first escape whatever came from outside.
std::string green(const std::string& text) {
    return "[green]" + text + "[/green]";
}

std::string red(const std::string& text) {
    return "[red]" + text + "[/red]";
}

// Blank text yields the initial value: "  " with "8192" gives "8192". The result is a view into
// one of the arguments and must not outlive them.
std::string_view field_text(std::string_view text, std::string_view initial) {
    std::string_view trimmed = sys::trim(text);
    return trimmed.empty() ? initial : trimmed;
}

[[noreturn]] void not_a_number(std::string_view text) {
    throw std::invalid_argument(_("无效的数值: {value}", {{"value", std::string(text)}}));
}

}  // namespace

std::string_view to_string(ValidationStatus status) {
    switch (status) {
        case ValidationStatus::PENDING:
            return "pending";
        case ValidationStatus::VALIDATING:
            return "validating";
        case ValidationStatus::VALID:
            return "valid";
        case ValidationStatus::INVALID:
            return "invalid";
    }
    return "pending";
}

bool deploy_allowed(ValidationStatus llm, ValidationStatus embedding) {
    return llm == ValidationStatus::VALID && embedding == ValidationStatus::VALID;
}

long long parse_integer_field(std::string_view text, std::string_view initial) {
    const std::string_view value = field_text(text, initial);
    std::string_view digits = value;
    // from_chars takes a minus sign but no plus, so one leading plus is dropped: "+300" gives 300.
    // "12.5" stops at the point and a number too large for long long sets the error, so both are
    // refused.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    long long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        not_a_number(value);
    return number;
}

double parse_real_field(std::string_view text, std::string_view initial) {
    const std::string value(field_text(text, initial));
    // strtod takes the C locale's decimal point, which is what a user types here.
    char* end = nullptr;
    // "1e999" overflows to infinity and "nan" does parse, so isfinite is what refuses them; "0.7x"
    // fails the end test.
    const double number = std::strtod(value.c_str(), &end);
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(number))
        not_a_number(value);
    return number;
}

void copy_fields(const LlmFields& fields, LLMConfig& llm) {
    llm.endpoint = sys::trim(fields.endpoint);
    llm.api_key = sys::trim(fields.api_key);
    llm.model = sys::trim(fields.model);
    try {
        // The first failure skips the rest: a bad temperature leaves max_tokens and ctx_length
        // updated, but temperature and request_timeout at their former values.
        llm.max_tokens = parse_integer_field(fields.max_tokens, INITIAL_MAX_TOKENS);
        llm.ctx_length = parse_integer_field(fields.ctx_length, INITIAL_LLM_CTX_LENGTH);
        llm.temperature = parse_real_field(fields.temperature, INITIAL_TEMPERATURE);
        llm.request_timeout = parse_integer_field(fields.timeout, INITIAL_TIMEOUT);
    } catch (const std::invalid_argument&) {
        // The check goes on with what converted; deploying reports the field.
    }
}

void copy_fields(const EmbeddingFields& fields, EmbeddingConfig& embedding) {
    // Reset before each check, so a kind stored for an earlier endpoint does not carry over;
    // check() stores the kind again on success.
    embedding.type = "openai";
    embedding.endpoint = sys::trim(fields.endpoint);
    embedding.api_key = sys::trim(fields.api_key);
    embedding.model = sys::trim(fields.model);
    try {
        embedding.ctx_length = parse_integer_field(fields.ctx_length, INITIAL_EMBEDDING_CTX_LENGTH);
    } catch (const std::invalid_argument&) {
    }
}

// Starts from a fresh record and, unlike copy_fields, lets the parsers' exception through, so a
// bad number can never reach a deployment as an old value.
DeploymentConfig build_config(const LlmFields& llm, const EmbeddingFields& embedding,
                              const std::string& embedding_type) {
    DeploymentConfig config;
    config.llm.endpoint = sys::trim(llm.endpoint);
    config.llm.api_key = sys::trim(llm.api_key);
    config.llm.model = sys::trim(llm.model);
    config.llm.max_tokens = parse_integer_field(llm.max_tokens, INITIAL_MAX_TOKENS);
    config.llm.ctx_length = parse_integer_field(llm.ctx_length, INITIAL_LLM_CTX_LENGTH);
    config.llm.temperature = parse_real_field(llm.temperature, INITIAL_TEMPERATURE);
    config.llm.request_timeout = parse_integer_field(llm.timeout, INITIAL_TIMEOUT);
    config.embedding.type = embedding_type;
    config.embedding.endpoint = sys::trim(embedding.endpoint);
    config.embedding.api_key = sys::trim(embedding.api_key);
    config.embedding.model = sys::trim(embedding.model);
    config.embedding.ctx_length =
        parse_integer_field(embedding.ctx_length, INITIAL_EMBEDDING_CTX_LENGTH);
    return config;
}

ModelCheckView::ModelCheckView() : text(_("未验证")) {}

CheckOutcome llm_check_outcome(const ConnectivityResult& result) {
    if (!result.valid)
        return {ValidationStatus::INVALID, red("✗ " + escape_markup(result.message)), {}};
    const auto found = result.details.is_object() ? result.details.find("supports_function_call")
                                                  : result.details.end();
    // Only the JSON boolean true counts. A missing key, false or the string "true" makes the model
    // INVALID although it answered, and the user gets a notification as well.
    const bool tools = result.details.is_object() && found != result.details.end() &&
                       found->is_boolean() && found->get<bool>();
    if (!tools) {
        return {
            ValidationStatus::INVALID, red("✗ " + _("不支持工具调用")),
            _("LLM 验证失败：模型不支持工具调用功能，无法用于部署。请选择支持工具调用的模型。")};
    }
    return {ValidationStatus::VALID, green("✓ " + escape_markup(result.message)), {}};
}

CheckOutcome embedding_check_outcome(const ConnectivityResult& result) {
    if (!result.valid)
        return {ValidationStatus::INVALID, red("✗ " + escape_markup(result.message)), {}};
    // The dimension is for display only: if the result has no number for it, the check still
    // passes and the text says it is unknown.
    std::string dimension = _("未知");
    if (result.details.is_object()) {
        const auto found = result.details.find("dimension");
        if (found != result.details.end() && found->is_number())
            dimension = found->dump();
    }
    return {ValidationStatus::VALID,
            green("✓ " + escape_markup(result.message) + " " +
                  _("(维度: {dimension})", {{"dimension", dimension}})),
            {}};
}

CheckOutcome check_error_outcome(const std::string& error) {
    return {ValidationStatus::INVALID,
            red("✗ " + _("验证异常: {error}", {{"error", escape_markup(error)}})),
            {}};
}

// The checks take the config by reference across a co_await, so the caller must keep it alive
// until the result is in; check() passes a local of its own coroutine.
DeploymentForm::Checks DeploymentForm::Checks::endpoints() {
    return {
        [](DeploymentConfig& config) { return config.validate_llm_connectivity(); },
        [](DeploymentConfig& config) { return config.validate_embedding_connectivity(); },
    };
}

std::shared_ptr<DeploymentForm> DeploymentForm::create(boost::asio::any_io_executor executor,
                                                       runtime::TaskSet& tasks,
                                                       std::function<void()> changed,
                                                       Notify notify_error, Checks checks,
                                                       std::chrono::steady_clock::duration delay) {
    // The constructor is private, so make_shared cannot call it. Shared ownership is required:
    // without it weak_from_this() in changed() would be empty and checks would end before probing
    // anything.
    return std::shared_ptr<DeploymentForm>(
        new DeploymentForm(std::move(executor), tasks, std::move(changed), std::move(notify_error),
                           std::move(checks), delay));
}

DeploymentForm::DeploymentForm(boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
                               std::function<void()> changed, Notify notify_error, Checks checks,
                               std::chrono::steady_clock::duration delay)
    : llm_debounce_(executor, tasks, "llm-check", delay),
      embedding_debounce_(executor, tasks, "embedding-check", delay),
      changed_(std::move(changed)),
      notify_error_(std::move(notify_error)),
      checks_(std::move(checks)) {}

void DeploymentForm::llm_changed() {
    changed(Model::llm);
}

void DeploymentForm::embedding_changed() {
    changed(Model::embedding);
}

void DeploymentForm::cancel_checks() {
    llm_debounce_.cancel();
    embedding_debounce_.cancel();
}

// Common path for both models. The status drops to PENDING at once, so deploy_enabled turns false
// with the edit and not only after the delay.
void DeploymentForm::changed(Model model) {
    const bool llm = model == Model::llm;
    DebouncedCheck& debounce = llm ? llm_debounce_ : embedding_debounce_;
    // The status cell keeps its text until the next check starts.
    (llm ? llm_view_ : embedding_view_).status = ValidationStatus::PENDING;
    // Cancelling comes before the blank test, so clearing the endpoint also stops a check started
    // for the earlier text.
    debounce.cancel();
    const std::string& endpoint = llm ? llm_fields.endpoint : embedding_fields.endpoint;
    if (sys::trim(endpoint).empty())
        return;
    // The running check holds the form; the screen cancels it when it goes.
    debounce.restart([self = weak_from_this(), model](
                         DebouncedCheck::Generation generation) -> boost::asio::awaitable<void> {
        // The debouncer belongs to the form, so its callback holds the form weakly; a strong
        // pointer stored there would let the form keep itself alive.
        auto form = self.lock();
        if (!form)
            co_return;
        co_await form->check(model, generation);
    });
}

// Shows VALIDATING, awaits the endpoint, then takes over the result if it is still current. The
// view reference stays valid across the await because the calling coroutine holds the form.
boost::asio::awaitable<void> DeploymentForm::check(Model model,
                                                   DebouncedCheck::Generation generation) {
    const bool llm = model == Model::llm;
    ModelCheckView& view = llm ? llm_view_ : embedding_view_;
    view.status = ValidationStatus::VALIDATING;
    view.text = "[yellow]验证中...[/yellow]";
    changed_();
    if (llm)
        copy_fields(llm_fields, config_.llm);
    else
        copy_fields(embedding_fields, config_.embedding);
    // The check works on a copy; only a current result comes back into the form.
    DeploymentConfig probe = config_;
    auto run = llm ? checks_.llm : checks_.embedding;
    CheckOutcome outcome;
    try {
        ConnectivityResult result = co_await run(probe);
        outcome = llm ? llm_check_outcome(result) : embedding_check_outcome(result);
    } catch (const std::exception& e) {
        // Cancellation arrives as an exception too. It is passed on so that a stopped check is not
        // shown as a failed one.
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        outcome = check_error_outcome(e.what());
    }
    DebouncedCheck& debounce = llm ? llm_debounce_ : embedding_debounce_;
    // An edit during the await makes this generation stale. Without the test, a slow answer for
    // the old endpoint could set VALID and enable deploying with text that was not checked.
    if (!debounce.is_current(generation))
        co_return;
    // The check can change the kind in its copy. A successful one is kept because
    // request_deployment hands this value to build_config.
    if (!llm && outcome.status == ValidationStatus::VALID)
        config_.embedding.type = probe.embedding.type;
    view.status = outcome.status;
    view.text = std::move(outcome.text);
    changed_();
    if (outcome.notify)
        notify_error_(*outcome.notify);
}

// Reads the fields as they stand now rather than config_, apart from the embedding kind, so
// numbers edited since the last check count. It returns at the first stage that fails: conversion,
// then the config's own rules.
DeployRequest DeploymentForm::request_deployment() const {
    DeployRequest request;
    DeploymentConfig config;
    try {
        config = build_config(llm_fields, embedding_fields, config_.embedding.type);
    } catch (const std::invalid_argument& e) {
        request.input_error = std::string("配置输入错误: ") + e.what();
        return request;
    }
    auto [valid, errors] = config.validate();
    if (!valid) {
        request.rule_errors = std::move(errors);
        return request;
    }
    request.config = std::move(config);
    return request;
}

}  // namespace tavik::deployment
