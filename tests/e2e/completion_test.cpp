// The zsh completion as a user sets it up: the script installed by the real
// binary, the two lines its hint gives in .zshrc, a new zsh in tmux.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/support.hpp"
#include "support/tmux.hpp"

namespace tavik::testing {
namespace {

class ZshCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}, {"LANG", "C.UTF-8"}};
        auto installed = run_process({TAVIK_BINARY, "completion", "zsh"}, env);
        ASSERT_EQ(installed.status, 0) << installed.err;
        // The hint's lines that set zsh up, as the user copies them.
        std::string zshrc;
        std::istringstream hint(installed.out);
        for (std::string line; std::getline(hint, line);) {
            if (line.find("fpath=(") != std::string::npos ||
                line.find("autoload -U compinit") != std::string::npos)
                zshrc += line + "\n";
        }
        ASSERT_EQ(std::count(zshrc.begin(), zshrc.end(), '\n'), 2) << installed.out;
        write_text(home / ".zshrc", zshrc + "PS1='ready> '\n");
    }

    // A new shell, ready for its first line.
    std::unique_ptr<TmuxSession> new_shell() {
        TmuxSession::Options options;
        options.env = env;
        auto shell =
            std::make_unique<TmuxSession>(std::vector<std::string>{"/usr/bin/zsh"}, options);
        EXPECT_TRUE(shell->wait_for("ready>")) << shell->capture();
        return shell;
    }

    TempDir home;
    std::map<std::string, std::string> env;
};

TEST_F(ZshCompletion, FirstTabOfANewShellCompletes) {
    auto shell = new_shell();
    shell->type("tavik-assistant set-d");
    shell->send_keys({"Tab"});
    EXPECT_TRUE(shell->wait_for("ready> tavik-assistant set-default")) << shell->capture();

    shell = new_shell();
    shell->type("tavik-assistant ");
    shell->send_keys({"Tab"});
    EXPECT_TRUE(shell->wait_for("set-default")) << shell->capture();
    EXPECT_TRUE(shell->wait_for("completion")) << shell->capture();
}

}  // namespace
}  // namespace tavik::testing
