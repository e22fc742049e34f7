#pragma once

// What the deployment form does, apart from drawing: the fields as typed,
// the live checks of the chat and the embedding model, when "开始部署" may
// be pressed, and turning the fields into a DeploymentConfig.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/deployment/components/debounced_check.hpp"
#include "deployment/models.hpp"
#include "runtime/task_set.hpp"

namespace tavik::deployment {

enum class ValidationStatus { PENDING, VALIDATING, VALID, INVALID };
std::string_view to_string(ValidationStatus status);

// Deploying needs both models proved.
bool deploy_allowed(ValidationStatus llm, ValidationStatus embedding);

// The initial values of the numeric fields; an emptied field counts as its
// initial value.
inline constexpr std::string_view INITIAL_MAX_TOKENS = "8192";
inline constexpr std::string_view INITIAL_LLM_CTX_LENGTH = "128000";
inline constexpr std::string_view INITIAL_TEMPERATURE = "0.7";
inline constexpr std::string_view INITIAL_TIMEOUT = "300";
inline constexpr std::string_view INITIAL_EMBEDDING_CTX_LENGTH = "8192";

struct LlmFields {
    std::string endpoint;
    std::string api_key;
    std::string model;
    std::string max_tokens{INITIAL_MAX_TOKENS};
    std::string ctx_length{INITIAL_LLM_CTX_LENGTH};
    std::string temperature{INITIAL_TEMPERATURE};
    std::string timeout{INITIAL_TIMEOUT};
};

struct EmbeddingFields {
    std::string endpoint;
    std::string api_key;
    std::string model;
    std::string ctx_length{INITIAL_EMBEDDING_CTX_LENGTH};
};

// A numeric field as a number: blanks around it are ignored, an empty field
// is `initial`. Throws std::invalid_argument with a message for the user
// when the text is no (finite) number of that kind.
long long parse_integer_field(std::string_view text, std::string_view initial);
double parse_real_field(std::string_view text, std::string_view initial);

// Copies a pane into its record before a check: texts trimmed, numbers
// converted in order; a number that does not convert stays as it was, and
// so do the ones after it. The embedding kind becomes "openai" first.
void copy_fields(const LlmFields& fields, LLMConfig& llm);
void copy_fields(const EmbeddingFields& fields, EmbeddingConfig& embedding);

// A DeploymentConfig built from all fields, for deploying; keeps
// `embedding_type`. Throws std::invalid_argument for a number that does not
// convert.
DeploymentConfig build_config(const LlmFields& llm, const EmbeddingFields& embedding,
                              const std::string& embedding_type);

// One model's check as the form shows it.
struct ModelCheckView {
    ValidationStatus status = ValidationStatus::PENDING;
    std::string text;  // console markup for the status cell

    ModelCheckView();
};

// The status a finished chat-model check leads to; `notify` is set when the
// model answers but cannot call tools.
struct CheckOutcome {
    ValidationStatus status;
    std::string text;
    std::optional<std::string> notify;
};
CheckOutcome llm_check_outcome(const ConnectivityResult& result);
CheckOutcome embedding_check_outcome(const ConnectivityResult& result);
CheckOutcome check_error_outcome(const std::string& error);

// What pressing "开始部署" leads to.
struct DeployRequest {
    std::optional<std::string> input_error;  // a notification, the form stays
    std::vector<std::string> rule_errors;    // the error list, the form stays
    std::optional<DeploymentConfig> config;  // on to the progress screen
};

class DeploymentForm : public std::enable_shared_from_this<DeploymentForm> {
  public:
    using Notify = std::function<void(const std::string& message)>;
    // The checks the form runs; the defaults call the endpoints.
    struct Checks {
        std::function<boost::asio::awaitable<ConnectivityResult>(DeploymentConfig&)> llm;
        std::function<boost::asio::awaitable<ConnectivityResult>(DeploymentConfig&)> embedding;
        static Checks endpoints();
    };

    // `changed` is called when a background check changed what is shown;
    // `notify_error` shows an error notification.
    static std::shared_ptr<DeploymentForm> create(
        boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
        std::function<void()> changed, Notify notify_error, Checks checks = Checks::endpoints(),
        std::chrono::steady_clock::duration delay = CHECK_DEBOUNCE);

    LlmFields llm_fields;
    EmbeddingFields embedding_fields;

    // The endpoint, key or model of a pane was edited (the other fields
    // start no check).
    void llm_changed();
    void embedding_changed();

    // Stops pending and running checks (the screen is going).
    void cancel_checks();

    const ModelCheckView& llm_check() const { return llm_view_; }
    const ModelCheckView& embedding_check() const { return embedding_view_; }
    bool deploy_enabled() const { return deploy_allowed(llm_view_.status, embedding_view_.status); }
    const DeploymentConfig& config() const { return config_; }

    DeployRequest request_deployment() const;

  private:
    enum class Model { llm, embedding };
    DeploymentForm(boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
                   std::function<void()> changed, Notify notify_error, Checks checks,
                   std::chrono::steady_clock::duration delay);
    void changed(Model model);
    boost::asio::awaitable<void> check(Model model, DebouncedCheck::Generation generation);

    DebouncedCheck llm_debounce_;
    DebouncedCheck embedding_debounce_;
    std::function<void()> changed_;
    Notify notify_error_;
    Checks checks_;
    DeploymentConfig config_;
    ModelCheckView llm_view_;
    ModelCheckView embedding_view_;
};

}  // namespace tavik::deployment
