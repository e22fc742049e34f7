// The configuration and log files of the real binary under a temporary HOME
// with planted links and special files, run as root and as an ordinary user.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include "config/manager.hpp"
#include "support/support.hpp"

namespace tavik::config {
namespace {
namespace fs = std::filesystem;
using tavik::testing::mode_of;
using tavik::testing::ProcessResult;
using tavik::testing::read_text;
using tavik::testing::run_process;
using tavik::testing::TempDir;
using tavik::testing::write_text;

// Runs the built binary under a throwaway HOME and inspects the files it leaves behind. A planted
// case puts something awkward in place, such as a link, a FIFO or an oversized file, runs one
// command and verifies that a victim file outside the home has not changed. The same cases run as
// root and, through setpriv, as user 65534. The other tests look at file modes and at several
// ConfigManager objects on one path, where an outdated copy in memory must not overwrite newer
// values on disk.
constexpr uid_t NOBODY = 65534;
// Not JSON, so the binary has to set the file aside, and easy to recognise in the copy it keeps.
const char* const CRON_LINE = "* * * * * root cmd\n";

// Changing the user id needs root, and run() calls setpriv by this same path.
bool can_switch_to_nobody() {
    return ::geteuid() == 0 && fs::exists("/usr/bin/setpriv");
}

// The command line of a run of the binary as the user `uid`: through setpriv
// when that is not the user running the tests. A hang on a FIFO or an endless
// read of a device ends at the time limit, as a failure.
std::vector<std::string> binary_as(uid_t uid, std::vector<std::string> args) {
    args.insert(args.begin(), TAVIK_BINARY);
    args.insert(args.begin(), {"/usr/bin/timeout", "20"});
    if (uid != ::geteuid()) {
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid), "--clear-groups"});
    }
    return args;
}

// A HOME for one run of the binary, as the user `uid` (the tests' own or nobody).
class Home {
  public:
    explicit Home(uid_t uid) : uid_(uid) {
        // The ordinary user must reach its home inside the temporary tree.
        fs::permissions(root_.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(config_dir());
        fs::create_directories(root_ / "home/.cache");
        // The test's own user created these directories, so each level is handed over; otherwise
        // the ordinary user could not write there and the cases would pass for the wrong reason.
        for (const auto& p :
             {root_ / "home", root_ / "home/.config", config_dir(), root_ / "home/.cache"}) {
            own(p);
        }
    }

    fs::path home() const { return root_ / "home"; }
    fs::path config_dir() const { return root_ / "home/.config/tavik-assistant"; }
    fs::path config() const { return config_dir() / "config.json"; }
    fs::path log_dir() const { return home() / ".cache/tavik-assistant/logs"; }
    // Outside the home: the file an attacker wants us to write.
    fs::path victim() const { return root_ / "victim"; }
    // Owned by the user running the binary, so that nothing but our checks stops a write.
    void own(const fs::path& p) const { EXPECT_EQ(::lchown(p.c_str(), uid_, uid_), 0) << p; }

    ProcessResult run(const std::vector<std::string>& args) const {
        return run_process(
            binary_as(uid_, args),
            {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "en_US.UTF-8"}});
    }

  private:
    uid_t uid_;
    TempDir root_;
};

struct PlantedCase {
    const char* name;
    // Called after the victim has been written, so it may change the victim's content or owner.
    std::function<void(const Home&)> plant;
    std::vector<std::string> args;
    // What must hold afterwards, beyond "the victim is unchanged".
    std::function<void(const Home&, const ProcessResult&)> check;
};

// Gives the local time some seconds from now, in the form 20300131-235959. It has to match the
// stamp in the binary's log file names, or the planted links would not be in its way.
std::string stamp_in(int seconds) {
    auto when = std::chrono::system_clock::now() + std::chrono::seconds(seconds);
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:%Y%m%d-%H%M%S}", local);
}

const std::vector<PlantedCase>& planted_cases() {
    static const std::vector<PlantedCase> cases = {
        {"broken config.json, config.json.invalid planted as a link",
         [](const Home& h) {
             write_text(h.config(), CRON_LINE);
             h.own(h.config());
             fs::create_symlink(h.victim(), h.config_dir() / "config.json.invalid");
         },
         {"version"},
         [](const Home& h, const ProcessResult& r) {
             auto copy = h.config_dir() / "config.json.invalid.1";
             EXPECT_EQ(read_text(copy), CRON_LINE);
             EXPECT_NE(r.err.find(copy.string()), std::string::npos) << r.err;
             EXPECT_EQ(Json::parse(read_text(h.config()))["backend"], "corvel");
         }},
        {"config.json linked to a file that is not JSON",
         [](const Home& h) { fs::create_symlink(h.victim(), h.config()); },
         {"version"},
         [](const Home& h, const ProcessResult&) {
             EXPECT_TRUE(fs::is_symlink(h.config_dir() / "config.json.invalid"));
             EXPECT_FALSE(fs::is_symlink(h.config()));
             EXPECT_EQ(mode_of(h.config()), 0600u);
         }},
        {"config.json linked to another user's JSON file",
         [](const Home& h) {
             write_text(h.victim(), R"({"backend": "openai"})");
             ASSERT_EQ(::lchown(h.victim().c_str(), 12345, 12345), 0);
             fs::create_symlink(h.victim(), h.config());
         },
         {"version"},
         [](const Home& h, const ProcessResult& r) {
             EXPECT_NE(r.err.find("owned by another user"), std::string::npos) << r.err;
             EXPECT_TRUE(fs::is_symlink(h.config()));
         }},
        {"config.json is a FIFO",
         [](const Home& h) {
             ASSERT_EQ(::mkfifo(h.config().c_str(), 0600), 0);
             h.own(h.config());
         },
         {"version"},
         [](const Home& h, const ProcessResult& r) {
             EXPECT_TRUE(fs::is_fifo(h.config_dir() / "config.json.invalid"));
             EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
         }},
        {"config.json linked to /dev/zero",
         [](const Home& h) { fs::create_symlink("/dev/zero", h.config()); },
         {"version"},
         [](const Home& h, const ProcessResult& r) {
             // Refused unread, kept as the link it is, and reported like any
             // other file that could not be read.
             auto copy = h.config_dir() / "config.json.invalid";
             EXPECT_EQ(fs::read_symlink(copy), "/dev/zero");
             EXPECT_FALSE(fs::is_symlink(h.config()));
             EXPECT_NE(r.err.find("could not be read"), std::string::npos) << r.err;
             EXPECT_NE(r.err.find(copy.string()), std::string::npos) << r.err;
         }},
        {"config.json larger than the limit",
         [](const Home& h) {
             write_text(h.config(), "{\"pad\": \"" + std::string(MAX_CONFIG_BYTES, 'x') + "\"}");
             h.own(h.config());
         },
         {"version"},
         [](const Home& h, const ProcessResult& r) {
             EXPECT_GT(fs::file_size(h.config_dir() / "config.json.invalid"), MAX_CONFIG_BYTES);
             EXPECT_NE(r.err.find("larger than"), std::string::npos) << r.err;
         }},
        {"log files planted as links",
         [](const Home& h) {
             fs::create_directories(h.log_dir());
             h.own(h.log_dir().parent_path());
             h.own(h.log_dir());
             for (int s = 0; s < 10; ++s) {
                 fs::create_symlink(h.victim(),
                                    h.log_dir() / ("tavik-assistant-" + stamp_in(s) + ".log"));
             }
         },
         {"set-default", "log-level", "INFO"},
         [](const Home&, const ProcessResult& r) {
             EXPECT_NE(r.err.find("cannot open the log file"), std::string::npos) << r.err;
         }},
    };
    return cases;
}

void run_planted_cases(uid_t uid) {
    for (const auto& c : planted_cases()) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so nothing planted earlier can affect a later one.
        Home home(uid);
        write_text(home.victim(), "victim content\n");
        home.own(home.victim());
        c.plant(home);
        // Read after planting, because one case rewrites the victim; comparing with the first text
        // would then fail without any fault of the binary.
        const std::string victim_before = read_text(home.victim());
        ProcessResult result = home.run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_text(home.victim()), victim_before);
        c.check(home, result);
    }
}

TEST(PlantedFiles, RootRunLeavesEveryVictimAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root only; the ordinary-user run covers this user";
    run_planted_cases(0);
}

TEST(PlantedFiles, OrdinaryUserRunLeavesEveryVictimAlone) {
    if (!can_switch_to_nobody())
        GTEST_SKIP() << "needs root and setpriv to run the binary as nobody";
    // The binary and its catalogues must be reachable for nobody (not so in a
    // build tree under a home of mode 0700); probed the way the cases run it.
    if (run_process(binary_as(NOBODY, {"version"}),
                    {{"HOME", "/nonexistent"}, {"PATH", "/usr/bin:/bin"}})
            .status != 0) {
        GTEST_SKIP() << "nobody cannot run the binary from this build tree";
    }
    run_planted_cases(NOBODY);
}

TEST(PrivateFiles, ModesAfterFirstRunAndAfterARewrite) {
    Home home(::geteuid());
    // The constructor made this directory; removing it lets the binary create it along with the
    // file.
    fs::remove_all(home.config_dir());
    auto first = home.run({"set-default", "log-level", "INFO"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(mode_of(home.config()), 0600u);
    EXPECT_EQ(mode_of(home.log_dir()), 0700u);
    for (const auto& entry : fs::directory_iterator(home.log_dir()))
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();

    // Left wide by an older version or by hand: narrowed at the next write.
    ::chmod(home.config().c_str(), 0644);
    ::chmod(home.log_dir().c_str(), 0755);
    // A different level from the first run, so the file has something new to store and is written
    // again.
    auto second = home.run({"set-default", "log-level", "WARNING"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(mode_of(home.config()), 0600u);
    EXPECT_EQ(mode_of(home.log_dir()), 0700u);
    EXPECT_EQ(Json::parse(read_text(home.config()))["log_level"], "WARNING");
}

// A key in a file others can read is narrowed at the next start and the
// user told once; a file without a key is left as it is.
TEST(PrivateFiles, AnExposedFileHoldingAKeyIsNarrowedAtStartAndReportedOnce) {
    Home home(::geteuid());
    ASSERT_EQ(home.run({"version"}).status, 0);
    Json json = Json::parse(read_text(home.config()));
    json["corvel"]["api_key"] = "0123456789abcdef0123456789abcdef";
    write_text(home.config(), json.dump());
    ::chmod(home.config().c_str(), 0644);
    auto first = home.run({"version"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(mode_of(home.config()), 0600u);
    EXPECT_NE(first.err.find(home.config().string()), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("readable by you only"), std::string::npos) << first.err;
    auto second = home.run({"version"});
    EXPECT_EQ(second.err.find("readable by you only"), std::string::npos) << second.err;

    json["corvel"]["api_key"] = "";
    write_text(home.config(), json.dump());
    ::chmod(home.config().c_str(), 0644);
    auto keyless = home.run({"version"});
    EXPECT_EQ(keyless.err.find("readable by you only"), std::string::npos) << keyless.err;
    EXPECT_EQ(mode_of(home.config()), 0644u);
}

class ConfigStores : public ::testing::Test {
  protected:
    TempDir root;
    // The user file lies below root/home, the same directory the child process gets as its HOME,
    // so both work on one file.
    ConfigPaths paths = ConfigPaths::under(root / "etc", root / "home");
};

TEST_F(ConfigStores, UnreadableFilesAreKeptUnderFreshNamesAndReportedOnce) {
    // Notices belong to the class, not to an object, so those left by earlier tests are dropped
    // before counting.
    ConfigManager::take_notices();
    for (const char* broken : {"{\"openai\": {\"api_key\": \"sk-first\"", "not json at all"}) {
        write_text(paths.user_path, broken);
        ConfigManager manager(paths);
        EXPECT_EQ(manager.get_backend(), Backend::CORVEL);
        // Writes a sound file in place of the broken one; the next round then breaks it again and
        // needs a second name.
        manager.set_locale("en_US");
    }
    auto first = paths.user_path.string() + ".invalid";
    auto second = first + ".1";
    EXPECT_EQ(read_text(first), "{\"openai\": {\"api_key\": \"sk-first\"");
    EXPECT_EQ(read_text(second), "not json at all");
    auto notices = ConfigManager::take_notices();
    // One notice per broken file, although each file was met both by a load and by a write.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find(first), std::string::npos) << notices[0];
    EXPECT_NE(notices[1].find(second), std::string::npos) << notices[1];
    EXPECT_TRUE(ConfigManager::take_notices().empty());
    // The file is sound again: nothing more is kept or reported.
    ConfigManager(paths).set_locale("zh_CN");
    EXPECT_FALSE(fs::exists(second + ".2"));
    // With ".invalid" and ".invalid.1" in use, this would be the next free name.
    EXPECT_FALSE(fs::exists(first + ".2"));
    EXPECT_TRUE(ConfigManager::take_notices().empty());
}

TEST_F(ConfigStores, TwoStoresInOneProcessKeepEachOthersChanges) {
    // Both stores load before any change, so each holds a record that soon falls behind the file.
    ConfigManager terminal(paths);
    ConfigManager settings(paths);
    terminal.set_api_key("sk-from-terminal");
    settings.set_default_app("app-from-settings");  // its record predates the key
    // By now the file has an app this store has not loaded. The setter must add its own value to
    // what is on disk; writing its whole record would lose "app-from-settings".
    terminal.set_locale("zh_CN");
    // A fresh store reads from the file, so the values below were really saved and are not just
    // held in memory.
    ConfigManager reread(paths);
    EXPECT_EQ(reread.get_api_key(), "sk-from-terminal");
    EXPECT_EQ(reread.get_default_app(), "app-from-settings");
    EXPECT_EQ(reread.get_locale(), "zh_CN");
    // A setter also brings the store up to date with the file.
    EXPECT_EQ(terminal.get_default_app(), "app-from-settings");
}

TEST_F(ConfigStores, ChildProcessChangeSurvivesAStaleStore) {
    ConfigManager assistant(paths);
    assistant.set_model("model-before");
    // Changes the same file from another process, so no state shared within this process can tell
    // `assistant` about it.
    ProcessResult child = run_process(
        {TAVIK_BINARY, "set-default", "log-level", "ERROR"},
        {{"HOME", (root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "en_US.UTF-8"}});
    ASSERT_EQ(child.status, 0) << child.err;
    assistant.set_corvel_key("token-after");  // `assistant` still holds DEBUG in memory
    ConfigManager reread(paths);
    // Saving the whole outdated record would have put the old level back.
    EXPECT_EQ(reread.get_log_level(), LogLevel::ERROR);
    EXPECT_EQ(reread.get_model(), "model-before");
    EXPECT_EQ(reread.get_corvel_key(), "token-after");
}

}  // namespace
}  // namespace tavik::config
