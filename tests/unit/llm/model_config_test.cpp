/*
 * Checks the model settings code from form text and flags through to typed values, request JSON,
 * user messages and choice lists. Several tests walk a table of cases and print the case's label
 * or text on a mismatch. The fixture sets the language around each test, which the literal Chinese
 * texts depend on. The restart test runs a real child process on its own event loop, with a script
 * in place of systemctl.
 */
#include "tool/noska_llm_config.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/tools/default_model_screen.hpp"
#include "app/tools/model_edit_screen.hpp"
#include "i18n/manager.hpp"
#include "runtime/event_loop.hpp"
#include "support/support.hpp"

namespace tavik::tool {
namespace {

using namespace std::chrono_literals;
using backend::Json;
using backend::LLMProvider;
using backend::LLMType;

class ModelConfigTest : public ::testing::Test {
  protected:
    // The expected messages are the Chinese ones, so the language has to be set before each test
    // body runs. TearDown sets en_US again for whatever test follows in the same process.
    void SetUp() override { i18n::init_i18n("zh_CN"); }
    void TearDown() override { i18n::init_i18n("en_US"); }
};

// Vectors compare position by position, so the table fixes the order as well as the members. With
// only embedding and thinking set, the result has two entries and no gaps for the flags that are
// off.
TEST_F(ModelConfigTest, TypesFollowTheFlagsInAFixedOrder) {
    struct Case {
        bool chat, function, embedding, vision, thinking;
        std::vector<LLMType> types;
    };
    const std::vector<Case> cases = {
        {true, false, false, false, false, {LLMType::CHAT}},
        {false, false, false, false, false, {}},
        {true,
         true,
         true,
         true,
         true,
         {LLMType::CHAT, LLMType::FUNCTION, LLMType::EMBEDDING, LLMType::VISION,
          LLMType::THINKING}},
        {false, false, true, false, true, {LLMType::EMBEDDING, LLMType::THINKING}},
    };
    for (const auto& c : cases) {
        EditableModelConfig record;
        // All five flags are assigned because a new record does not start with all of them off:
        // chat is already on, as the service record test shows.
        record.has_chat = c.chat;
        record.has_function = c.function;
        record.has_embedding = c.embedding;
        record.has_vision = c.vision;
        record.has_thinking = c.thinking;
        EXPECT_EQ(record.get_llm_types(), c.types);
    }
}

// Having no data and being invalid are separate results. "0" or blank text is valid and gives no
// data, while "not json" gives no data and an error. Values that are not empty, zero or false,
// such as 7 or [1, 2], come back as they are.
TEST_F(ModelConfigTest, ExtraDataIsAbsentWhenInvalidEmptyOrFalse) {
    struct Case {
        std::string text;
        // nullopt stands for no data at all, which is not the same as a value holding JSON null;
        // the "null" row expects nullopt.
        std::optional<Json> data;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"{}", std::nullopt, true},
        {"[]", std::nullopt, true},
        {"\"\"", std::nullopt, true},
        {"0", std::nullopt, true},
        {"0.0", std::nullopt, true},
        {"false", std::nullopt, true},
        {"null", std::nullopt, true},
        {"", std::nullopt, true},
        {"  \n ", std::nullopt, true},
        {"{\"a\": ", std::nullopt, false},
        {"not json", std::nullopt, false},
        {"[1, 2]", Json::array({1, 2}), true},
        {"{\"temperature\": 0.2}", Json{{"temperature", 0.2}}, true},
        {"7", Json(7), true},
        {"true", Json(true), true},
        {"\"x\"", Json("x"), true},
    };
    for (const auto& c : cases) {
        EditableModelConfig record;
        record.extra_data_json = c.text;
        EXPECT_EQ(record.get_extra_data(), c.data) << c.text;
        auto error = record.validate_extra_data_json();
        EXPECT_EQ(!error.has_value(), c.valid) << c.text;
        if (error) {
            EXPECT_NE(error->find("parse error"), std::string::npos) << *error;
        }
    }
}

TEST_F(ModelConfigTest, ServiceRecordLeavesOutWhatIsEmpty) {
    EditableModelConfig record;
    record.llm_id = "qwen";
    record.llm_description = "local model";
    // Only the function flag is set, yet the expected llmType is chat and function, since chat is
    // on by default.
    record.has_function = true;
    record.provider = LLMProvider::OLLAMA;
    record.base_url = "http://127.0.0.1:11434/v1";
    record.api_key = "sk-1";
    record.model_name = "qwen2.5";
    record.ctx_length = 32000;
    record.max_tokens = 4096;
    record.extra_data_json = "{\"top_p\": 0.9}";

    Json body = record.to_vorla_config().to_api_dict();
    // The whole body is compared, so an extra key fails the test just like a missing one. The
    // outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces. {"chat", "function"} is read as an array of two strings, {{"top_p", 0.9}} as an
    // object with one key.
    EXPECT_EQ(body, (Json{{"provider", "ollama"},
                          {"ctxLength", 32000},
                          {"baseUrl", "http://127.0.0.1:11434/v1"},
                          {"apiKey", "sk-1"},
                          {"maxTokens", 4096},
                          {"llmDescription", "local model"},
                          {"id", "qwen"},
                          {"modelName", "qwen2.5"},
                          {"llmType", {"chat", "function"}},
                          {"extraData", {{"top_p", 0.9}}}}));

    // Just the id, the model name and the extra data change; the rest of the record stays filled,
    // so the second body shows what emptying these three does.
    record.llm_id.clear();
    record.model_name.clear();
    record.extra_data_json = "{}";
    body = record.to_vorla_config().to_api_dict();
    EXPECT_FALSE(body.contains("id"));
    EXPECT_FALSE(body.contains("modelName"));
    EXPECT_FALSE(body.contains("extraData")) << "an empty object is sent as no extra data";
}

// The id, description and types come from the list entry. Provider, address, key, context length
// and extra data come from the details, or from defaults when there are none. The model name is
// taken from the details only if they give one.
TEST_F(ModelConfigTest, RecordOfAnExistingModelWithAndWithoutDetails) {
    backend::ModelInfo listed;
    listed.model_name = "listed-name";
    listed.llm_id = "m1";
    listed.llm_description = "from the list";
    listed.llm_type = {LLMType::EMBEDDING, LLMType::VISION};
    // Differs from the 1024 in the details on purpose: the result shows which source won. The
    // details do when present, otherwise this value is used.
    listed.max_tokens = 2048;

    backend::LLMConfig details;
    details.provider = LLMProvider::TEI;
    details.base_url = "http://127.0.0.1:8080";
    details.api_key = "key";
    details.ctx_length = 512;
    details.max_tokens = 1024;
    // The expected text keeps this key order, although sorting by bytes would put "dims" first. It
    // also keeps the Chinese characters unescaped and indents by two blanks.
    details.extra_data = Json{{"名称", "向量"}, {"dims", 1024}};

    struct Case {
        const char* what;
        std::optional<backend::LLMConfig> config;
        LLMProvider provider;
        std::string base_url, api_key, model_name;
        long long ctx_length, max_tokens;
        std::string extra;
    };
    // A variant that names the model and has no extra data, so the name must override
    // "listed-name" and the extra data text must become "{}".
    backend::LLMConfig named = details;
    named.model_name = "served-name";
    named.extra_data.reset();
    const std::vector<Case> cases = {
        {"details", details, LLMProvider::TEI, "http://127.0.0.1:8080", "key", "listed-name", 512,
         1024, "{\n  \"名称\": \"向量\",\n  \"dims\": 1024\n}"},
        {"details naming the model", named, LLMProvider::TEI, "http://127.0.0.1:8080", "key",
         "served-name", 512, 1024, "{}"},
        {"no details", std::nullopt, LLMProvider::OPENAI, "", "", "listed-name", 128000, 2048,
         "{}"},
    };
    for (const auto& c : cases) {
        auto record = EditableModelConfig::from_model_info(listed, c.config);
        EXPECT_FALSE(record.is_new) << c.what;
        EXPECT_EQ(record.llm_id, "m1") << c.what;
        EXPECT_EQ(record.llm_description, "from the list") << c.what;
        EXPECT_EQ(record.get_llm_types(), (std::vector{LLMType::EMBEDDING, LLMType::VISION}))
            << c.what;
        EXPECT_EQ(record.provider, c.provider) << c.what;
        EXPECT_EQ(record.base_url, c.base_url) << c.what;
        EXPECT_EQ(record.api_key, c.api_key) << c.what;
        EXPECT_EQ(record.model_name, c.model_name) << c.what;
        EXPECT_EQ(record.ctx_length, c.ctx_length) << c.what;
        EXPECT_EQ(record.max_tokens, c.max_tokens) << c.what;
        EXPECT_EQ(record.extra_data_json, c.extra) << c.what;
    }
    // With neither details nor a listed limit, the last fallback applies: details first, then the
    // list entry, then 8192.
    listed.max_tokens.reset();
    EXPECT_EQ(EditableModelConfig::from_model_info(listed, std::nullopt).max_tokens, 8192);
}

// Each case takes a valid record through the form: from_record fills the text fields, edit changes
// some of them, and collect_into writes them back or returns an error. Numbers that cannot be read
// fall back to a default, while an empty id or broken JSON is refused.
TEST_F(ModelConfigTest, FormFieldsFallBackAndRefuseWhatCannotBeSaved) {
    struct Case {
        const char* what;
        std::function<void(app::tools::ModelEditFields&)> edit;
        // Unset means that the save must succeed. If set, only the start of the message is
        // compared, because the parser's own words follow it.
        std::optional<std::string> error_prefix;
        // Left empty in the rows that expect an error. Calling an empty std::function throws, so
        // it may run only when the save succeeded.
        std::function<void(const EditableModelConfig&)> check;
    };
    const std::vector<Case> cases = {
        {"words as context length", [](auto& f) { f.ctx_length = "abc"; }, std::nullopt,
         [](const auto& r) { EXPECT_EQ(r.ctx_length, 128000); }},
        {"blank maximum tokens", [](auto& f) { f.max_tokens = " "; }, std::nullopt,
         [](const auto& r) { EXPECT_EQ(r.max_tokens, 8192); }},
        {"a decimal is no integer", [](auto& f) { f.max_tokens = "12.5"; }, std::nullopt,
         [](const auto& r) { EXPECT_EQ(r.max_tokens, 8192); }},
        {"numbers with blanks and signs",
         [](auto& f) {
             // Blanks around a number are dropped and a sign is accepted, so " 4096 " gives 4096
             // and "-1" stays -1 instead of falling back to 8192.
             f.ctx_length = " 4096 ";
             f.max_tokens = "-1";
         },
         std::nullopt,
         [](const auto& r) {
             EXPECT_EQ(r.ctx_length, 4096);
             EXPECT_EQ(r.max_tokens, -1);
         }},
        {"blank extra data", [](auto& f) { f.extra_data = "  \n"; }, std::nullopt,
         [](const auto& r) { EXPECT_EQ(r.extra_data_json, "{}"); }},
        {"an array is kept", [](auto& f) { f.extra_data = "[1, 2]"; }, std::nullopt,
         [](const auto& r) { EXPECT_EQ(r.extra_data_json, "[1, 2]"); }},
        {"texts are trimmed",
         [](auto& f) {
             f.llm_id = "  m2 ";
             f.base_url = " http://x/v1\t";
             // The form holds the provider as a position, not as a name; position 2 must come back
             // as TEI.
             f.provider = 2;
         },
         std::nullopt,
         [](const auto& r) {
             EXPECT_EQ(r.llm_id, "m2");
             EXPECT_EQ(r.base_url, "http://x/v1");
             EXPECT_EQ(r.provider, LLMProvider::TEI);
         }},
        {"empty id", [](auto& f) { f.llm_id = "   "; }, "模型 ID 不能为空", {}},
        {"invalid JSON", [](auto& f) { f.extra_data = "{\"a\":"; }, "JSON 格式错误: ", {}},
    };
    for (const auto& c : cases) {
        EditableModelConfig record;
        // An empty id is refused, so rows that test something else need a valid one to start from.
        record.llm_id = "m1";
        auto fields = app::tools::ModelEditFields::from_record(record);
        c.edit(fields);
        auto error = fields.collect_into(record);
        // This must be an ASSERT: after an unexpected error the test would go on to dereference an
        // empty error_prefix.
        ASSERT_EQ(error.has_value(), c.error_prefix.has_value()) << c.what;
        if (error) {
            // rfind with position 0 can match only at the very start, so this is a starts-with
            // check.
            EXPECT_EQ(error->rfind(*c.error_prefix, 0), 0u) << c.what << ": " << *error;
        } else {
            c.check(record);
        }
    }
}

// Blank text counts as fine and gets its own wording; only text that fails to parse sets the error
// flag.
TEST_F(ModelConfigTest, JsonStatusLine) {
    using app::tools::json_status;
    EXPECT_EQ(json_status(" ").text, "空（将使用 null）");
    EXPECT_FALSE(json_status(" ").error);
    EXPECT_EQ(json_status("[1, 2]").text, "✓ JSON 格式正确");
    auto bad = json_status("{\"a\": }");
    EXPECT_TRUE(bad.error);
    EXPECT_EQ(bad.text.rfind("✗ JSON 错误: ", 0), 0u) << bad.text;
    EXPECT_NE(bad.text.find("parse error"), std::string::npos) << "the parser's own words";
}

// A model with chat or function type is offered for functions, one with embedding type for
// embeddings, and the input order is kept. A model without an id is offered under its name, as
// "by-name" is in both lists.
TEST_F(ModelConfigTest, DefaultModelChoicesAreFilteredByType) {
    auto model = [](std::string name, std::optional<std::string> id, std::vector<LLMType> types) {
        backend::ModelInfo m;
        m.model_name = std::move(name);
        m.llm_id = std::move(id);
        m.llm_type = std::move(types);
        return m;
    };
    const std::vector<backend::ModelInfo> models = {
        model("c", "chat-only", {LLMType::CHAT}),
        model("e", "embed-only", {LLMType::EMBEDDING}),
        model("f", "function-only", {LLMType::FUNCTION}),
        model("by-name", std::nullopt, {LLMType::CHAT, LLMType::EMBEDDING}),
        model("v", "vision-only", {LLMType::VISION}),
    };
    using app::tools::chosen_setting;
    const auto functions = app::tools::function_model_choices(models);
    const auto embeddings = app::tools::embedding_model_choices(models);
    EXPECT_EQ(functions, (std::vector<std::string>{"chat-only", "function-only", "by-name"}));
    EXPECT_EQ(embeddings, (std::vector<std::string>{"embed-only", "by-name"}));

    // Position 0 means no choice, and the models count from 1. Position 2 is therefore the second
    // entry: "function-only" in one list and "by-name" in the other.
    auto none = chosen_setting(functions, 0, embeddings, 0);
    EXPECT_FALSE(none.function_llm);
    EXPECT_FALSE(none.embedding_llm);
    // Unset choices are left out of the request altogether, not sent as null.
    EXPECT_EQ(none.to_api_dict(), Json::object());
    auto both = chosen_setting(functions, 2, embeddings, 2);
    EXPECT_EQ(both.function_llm, "function-only");
    EXPECT_EQ(both.embedding_llm, "by-name");
}

TEST_F(ModelConfigTest, OnlyTheSuperuserMayManageModels) {
    // The user id is an argument, so both outcomes can be checked whoever runs the tests.
    EXPECT_TRUE(check_admin_permission(0).allowed);
    auto refused = check_admin_permission(1000);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.errors, (std::vector<std::string>{"需要管理员权限才能管理 LLM 配置",
                                                        "请使用 'sudo tavik-assistant llm' 运行"}));
}

TEST_F(ModelConfigTest, ListRowTypes) {
    backend::ModelInfo model;
    EXPECT_EQ(model_types_label(model), "[unknown]");
    model.llm_type = {LLMType::CHAT, LLMType::FUNCTION};
    EXPECT_EQ(model_types_label(model), "[chat, function]");
}

// A real `systemctl` stand-in first on PATH: it records its arguments and
// answers as each case asks.
TEST_F(ModelConfigTest, RestartRunsSystemctlFromThePathAndExplainsFailures) {
    testing::TempDir dir;
    // Kept next to bin and not inside it, because bin is wiped before each case.
    const auto args_file = dir / "args";
    struct Case {
        const char* what;
        std::string script;  // empty: no systemctl on PATH
        // The message gives whole seconds: the 300 ms limit of the hanging case is reported as 1,
        // not 0.
        std::chrono::milliseconds timeout;
        bool success;
        std::string message;
    };
    // The explanation is taken from trimmed standard error, else from trimmed standard output,
    // else it is the exit status. The first failing row writes to both streams to show that
    // standard error wins.
    const std::vector<Case> cases = {
        {"success", "exit 0", 5000ms, true, "已重启后端服务"},
        {"standard error explains", "echo out; echo ' unit failed ' >&2; exit 3", 5000ms, false,
         "重启后端失败: unit failed"},
        {"else standard output", "echo ' only out '; exit 4", 5000ms, false,
         "重启后端失败: only out"},
        {"else the status", "exit 5", 5000ms, false, "重启后端失败: 5"},
        {"hangs", "exec /bin/sleep 30", 300ms, false, "重启后端失败: systemctl 未在 1 秒内结束"},
        {"not installed", "", 5000ms, false, "未找到 systemctl，跳过重启后端服务"},
    };
    for (const auto& c : cases) {
        // Start from an empty directory, or the script of the case before would still be found in
        // the "not installed" case.
        std::filesystem::remove_all(dir / "bin");
        std::filesystem::create_directories(dir / "bin");
        if (!c.script.empty()) {
            // PATH will hold nothing but this directory, so the scripts use shell builtins and the
            // full path /bin/sleep. The exec there replaces the shell, so that ending the one
            // process ends the sleep too.
            testing::write_text(
                dir / "bin/systemctl",
                "#!/bin/sh\necho \"$@\" > " + args_file.string() + "\n" + c.script + "\n");
            std::filesystem::permissions(dir / "bin/systemctl", std::filesystem::perms::owner_all);
        }
        // Must stay in scope until the run is over, since the lookup of systemctl depends on it.
        testing::ScopedEnv path("PATH", (dir / "bin").string());
        boost::asio::io_context io;
        auto result = runtime::run_until_complete(io, restart_corvel_service(c.timeout));
        EXPECT_EQ(result.success, c.success) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
        if (!c.script.empty()) {
            // echo "$@" joins the arguments with blanks, so this checks both of them and their
            // order.
            EXPECT_EQ(testing::read_text(args_file), "restart corvel\n") << c.what;
        }
    }
}

}  // namespace
}  // namespace tavik::tool
