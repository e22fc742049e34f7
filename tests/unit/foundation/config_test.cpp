/*
 * Drives ConfigManager against a throwaway directory tree and checks both what the getters return
 * and the exact bytes and modes left on disk. Constructing a manager creates the user file when it
 * is missing, from the global template if that is usable and from the defaults otherwise. An
 * existing file is only read; setters and validate_and_update_config are what write to it. Many
 * tests therefore construct a second manager on the same paths to see what was really saved.
 */
#include "config/manager.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace tavik::config {
namespace {
namespace fs = std::filesystem;
using tavik::testing::read_text;
using tavik::testing::TempDir;
using tavik::testing::write_text;

// The default file byte for byte: key order, four-space indentation and no final newline all
// count, because the tests compare whole files against it.
const char* DEFAULT_FILE = R"({
    "backend": "corvel",
    "openai": {
        "base_url": "",
        "model": "",
        "api_key": ""
    },
    "corvel": {
        "base_url": "http://127.0.0.1:8002",
        "api_key": "",
        "default_app": "",
        "llm_chat": ""
    },
    "log_level": "DEBUG",
    "locale": ""
})";

// The struct starts zeroed, so a path that cannot be examined gives mode 0 and fails the
// comparison instead of reading garbage.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class ConfigTest : public ::testing::Test {
  protected:
    TempDir root;
    // Built from root, so it must be declared after it: members are initialised in declaration
    // order.
    ConfigPaths paths = ConfigPaths::under(root / "etc", root / "home");
};

TEST_F(ConfigTest, FirstRunWithoutTemplateWritesTheDefaultsPrivately) {
    ConfigManager manager(paths);
    EXPECT_EQ(read_text(paths.user_path), DEFAULT_FILE);
    EXPECT_EQ(mode_of(paths.user_path), 0600u);
    EXPECT_EQ(manager.get_backend(), Backend::CORVEL);
    EXPECT_EQ(manager.get_corvel_url(), "http://127.0.0.1:8002");
    EXPECT_FALSE(fs::exists(paths.global_path));
}

// The first run copies the template as it stands, with keys the program does not know. The first
// setter writes the file anew from the known fields, and "extra" is gone.
TEST_F(ConfigTest, FirstRunCopiesTheTemplateUnknownKeysUntilTheFirstSave) {
    write_text(
        paths.global_path,
        R"({"backend": "openai", "openai": {"base_url": "http://m", "model": "q"}, "extra": [1]})");
    ConfigManager manager(paths);
    EXPECT_EQ(manager.get_backend(), Backend::OPENAI);
    EXPECT_EQ(manager.get_base_url(), "http://m");
    EXPECT_NE(read_text(paths.user_path).find("\"extra\""), std::string::npos);
    EXPECT_EQ(mode_of(paths.user_path), 0600u);
    manager.set_api_key("sk-1");
    EXPECT_EQ(read_text(paths.user_path).find("\"extra\""), std::string::npos);
    EXPECT_EQ(ConfigManager(paths).get_api_key(), "sk-1");
}

TEST_F(ConfigTest, BrokenTemplateFallsBackToDefaults) {
    write_text(paths.global_path, "{ not json");
    ConfigManager manager(paths);
    EXPECT_EQ(read_text(paths.user_path), DEFAULT_FILE);
}

// Two kinds of fallback differ. In a usable object a missing or unknown backend reads as OPENAI
// and a bad level as DEBUG, field by field. If the text does not parse, is not an object, or has a
// string for a section, the whole file gives way to the defaults, whose backend is CORVEL. That is
// why the case naming "openai" with a broken section still expects CORVEL. A null section is
// tolerated.
TEST_F(ConfigTest, ReadsFieldsLikeTheFileSays) {
    struct Case {
        const char* file;
        Backend backend;
        LogLevel level;
        const char* llm_chat;
    };
    const Case cases[] = {
        {R"({"corvel": {"llm_chat": "m1"}})", Backend::OPENAI, LogLevel::DEBUG, "m1"},
        {R"({"backend": "bogus", "log_level": "TRACE"})", Backend::OPENAI, LogLevel::DEBUG, ""},
        {R"({"backend": 5, "log_level": "ERROR"})", Backend::OPENAI, LogLevel::ERROR, ""},
        {R"({"backend": "corvel", "log_level": "INFO", "corvel": null})", Backend::CORVEL,
         LogLevel::INFO, ""},
        {R"([1, 2])", Backend::CORVEL, LogLevel::DEBUG, ""},
        {R"({"backend": "openai", "openai": "not an object"})", Backend::CORVEL, LogLevel::DEBUG,
         ""},
        {"not json at all", Backend::CORVEL, LogLevel::DEBUG, ""},
    };
    for (const auto& c : cases) {
        write_text(paths.user_path, c.file);
        ConfigManager manager(paths);
        EXPECT_EQ(manager.get_backend(), c.backend) << c.file;
        EXPECT_EQ(manager.get_log_level(), c.level) << c.file;
        EXPECT_EQ(manager.get_llm_chat_model(), c.llm_chat) << c.file;
        EXPECT_EQ(read_text(paths.user_path), c.file) << "loading never writes";
    }
}

// Missing keys are filled in from the defaults while present values stay. The file names no
// backend, which loading alone reads as OPENAI; validation writes the default "corvel", and the
// same manager then reports CORVEL, so its memory follows the file.
TEST_F(ConfigTest, ValidateCompletesMissingKeysAndKeepsOddValues) {
    write_text(paths.user_path,
               R"({"openai": {"model": "m"}, "corvel": {"base_url": "http://x"}, "log_level": 3})");
    ConfigManager manager(paths);
    EXPECT_TRUE(manager.validate_and_update_config());
    auto json = Json::parse(read_text(paths.user_path));
    EXPECT_EQ(json["backend"], "corvel");
    EXPECT_EQ(json["corvel"]["base_url"], "http://x");
    EXPECT_EQ(json["corvel"]["llm_chat"], "");
    EXPECT_EQ(json["openai"]["model"], "m");
    EXPECT_EQ(manager.get_backend(), Backend::CORVEL);
    // The second call finds nothing to add and returns false: the result tells whether the file
    // was changed.
    EXPECT_FALSE(manager.validate_and_update_config()) << "complete now";
}

TEST_F(ConfigTest, ValidateLeavesAnUnknownBackendInPlace) {
    std::string file = DEFAULT_FILE;
    // The first "corvel" in the text is the backend value, as that key comes before the section of
    // the same name; 6 is the length of the word taken out.
    write_text(paths.user_path, file.replace(file.find("corvel"), 6, "nosuch"));
    ConfigManager manager(paths);
    // All keys are present, so there is nothing to complete. The unknown name stays in the file
    // although the getter reads it as OPENAI.
    EXPECT_FALSE(manager.validate_and_update_config());
    EXPECT_NE(read_text(paths.user_path).find("\"nosuch\""), std::string::npos);
    EXPECT_EQ(manager.get_backend(), Backend::OPENAI);
}

TEST_F(ConfigTest, InvalidFileIsResetButKeptAsACopy) {
    // Both closing braces are missing, so the text does not parse. Loading gives an empty key and
    // leaves the file alone; only validation resets it.
    write_text(paths.user_path, "{\"openai\": {\"api_key\": \"sk-precious\"");
    ConfigManager manager(paths);
    EXPECT_EQ(manager.get_api_key(), "");
    EXPECT_TRUE(manager.validate_and_update_config());
    EXPECT_EQ(read_text(paths.user_path), DEFAULT_FILE);
    fs::path copy = paths.user_path;
    // The += operator appends to the file name, whereas /= would add a path component. The copy
    // still holds the key, hence the check for 0600 below.
    copy += ".invalid";
    EXPECT_EQ(read_text(copy), "{\"openai\": {\"api_key\": \"sk-precious\"");
    EXPECT_EQ(mode_of(copy), 0600u);
}

TEST_F(ConfigTest, WritesUnicodeUnescapedAndSettersSaveAtOnce) {
    ConfigManager manager(paths);
    manager.set_default_app("智能体-1");
    manager.set_locale("zh_CN");
    manager.set_log_level(LogLevel::WARNING);
    manager.set_backend(Backend::OPENAI);
    std::string text = read_text(paths.user_path);
    EXPECT_NE(text.find("\"default_app\": \"智能体-1\""), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    ConfigManager reread(paths);
    EXPECT_EQ(reread.get_default_app(), "智能体-1");
    EXPECT_EQ(reread.get_log_level(), LogLevel::WARNING);
    EXPECT_EQ(reread.get_backend(), Backend::OPENAI);
    EXPECT_EQ(reread.get_locale(), "zh_CN");
}

TEST_F(ConfigTest, SaveFailureReachesTheCallerWithTheValueInMemory) {
    ConfigManager manager(paths);
    // The constructor has already written the file, so the directory is removed and a regular file
    // put in its place to make the next save fail.
    fs::remove_all(paths.user_dir);
    write_text(paths.user_dir, "a file blocks the directory");
    EXPECT_THROW(manager.set_model("m"), fs::filesystem_error);
    // The value is set before the save is tried and is not rolled back when the save throws.
    EXPECT_EQ(manager.get_model(), "m");
}

// A deployment manager works on the global path and must never create a user file. The template
// gets 0644, unlike the private user file, so that other accounts can read it, and the ordinary
// manager at the end picks the service address up from it.
TEST_F(ConfigTest, DeploymentManagerWritesTheTemplateOnly) {
    auto deployment = ConfigManager::create_deployment_manager(paths);
    EXPECT_FALSE(fs::exists(paths.user_path));
    EXPECT_EQ(deployment.config_path, paths.global_path);
    deployment.data.corvel.base_url = "http://service:8002";
    EXPECT_TRUE(deployment.create_global_template());
    EXPECT_EQ(mode_of(paths.global_path), 0644u);
    EXPECT_FALSE(fs::exists(paths.user_path));
    ConfigManager user(paths);
    EXPECT_EQ(user.get_corvel_url(), "http://service:8002");
}

TEST_F(ConfigTest, TemplateThatCannotBeWrittenReportsFalse) {
    // A regular file takes the place of the template's directory. This failure is reported through
    // the return value, not through an exception as with the setters.
    write_text(root / "etc", "not a directory");
    auto deployment = ConfigManager::create_deployment_manager(paths);
    EXPECT_FALSE(deployment.create_global_template());
}

TEST(BackendNames, DisplayNames) {
    EXPECT_EQ(get_display_name("openai"), "OpenAI API");
    EXPECT_EQ(get_display_name("corvel"), "Corvel");
    EXPECT_EQ(get_display_name("other"), "other");
}

}  // namespace
}  // namespace tavik::config
