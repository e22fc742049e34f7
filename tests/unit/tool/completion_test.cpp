/*
 * Checks shell detection, default install paths, script generation and installation, and the hint
 * shown afterwards. Inputs reach the tested functions as arguments: environments are maps wrapped
 * by `env_of`, and the same `WORDS` feeds each generated script, so the expected candidates below
 * must change together with it. Installed scripts go into a `TempDir` and are then run or parsed
 * by real shells, which must exist at the absolute paths used here. The hint test is the exception
 * to plain arguments, because it depends on the active language, which it sets before each group
 * of checks.
 */
#include "tool/completion.hpp"

#include <gtest/gtest.h>

#include "i18n/manager.hpp"
#include "support/support.hpp"

namespace tavik::tool {
namespace {
namespace fs = std::filesystem;
using tavik::testing::read_text;
using tavik::testing::run_process;
using tavik::testing::TempDir;

using tavik::testing::env_of;

// The command line's lists as the program hands them in.
const CommandWords WORDS = {{"help", "version", "init", "logs", "llm", "set-default", "completion"},
                            {"agent", "log-level", "locale"}};

TEST(Completion, DetectsTheShellFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> expected;
    };
    // The first row sets FISH_VERSION to an empty string and still expects fish over a bash SHELL,
    // so the variable's presence decides, not its value. SHELL is trimmed, lowercased and cut to
    // its last path part: " /usr/bin/ZSH " gives zsh. The restricted name rbash counts as bash,
    // while tcsh, an empty SHELL and a missing one give no shell.
    const Case cases[] = {
        {{{"FISH_VERSION", ""}, {"SHELL", "/bin/bash"}}, "fish"},
        {{{"SHELL", "/bin/bash"}}, "bash"},
        {{{"SHELL", " /usr/bin/ZSH "}}, "zsh"},
        {{{"SHELL", "/bin/rbash"}}, "bash"},
        {{{"SHELL", "/usr/bin/tcsh"}}, std::nullopt},
        {{{"SHELL", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // `at` throws on a missing key, so `count` guards it for the row without SHELL.
        EXPECT_EQ(detect_default_shell(env_of(c.env)), c.expected)
            << (c.env.count("SHELL") ? c.env.at("SHELL") : "<no SHELL>");
    }
}

TEST(Completion, InstallPathsFollowXdgDirectories) {
    struct Case {
        const char* shell;
        std::map<std::string, std::string> env;
        const char* expected;
    };
    // An empty XDG variable counts as unset, so the first row falls back to .local/share under
    // HOME. Bash and zsh files go under the data directory, fish files under the config directory.
    // The zsh file name starts with an underscore because zsh's completion system looks for
    // functions named that way.
    const Case cases[] = {
        {"bash",
         {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}},
         "/h/.local/share/bash-completion/completions/tavik-assistant"},
        {"bash",
         {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}},
         "/d/bash-completion/completions/tavik-assistant"},
        {" ZSH ", {{"HOME", "/h"}}, "/h/.local/share/zsh/site-functions/_tavik-assistant"},
        {"fish", {{"HOME", "/h"}}, "/h/.config/fish/completions/tavik-assistant.fish"},
        {"fish",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}},
         "/c/fish/completions/tavik-assistant.fish"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_default_install_path(c.shell, env_of(c.env)), c.expected) << c.shell;
}

TEST(Completion, UnsupportedShellIsAnErrorAndWritesNothing) {
    TempDir home;
    try {
        install_completion_script("tcsh", WORDS, env_of({{"HOME", home.path()}}));
        // `FAIL` returns from the test, so the checks after the handler run only when the expected
        // exception was thrown.
        FAIL() << "expected an error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsupported shell: tcsh");
    }
    EXPECT_THROW(generate_completion_script("powershell", WORDS), std::invalid_argument);
    // An empty home shows that the shell name is rejected before even a parent directory is
    // created.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(Completion, InstallingTwiceLeavesOneFileWithTheSameContent) {
    TempDir home;
    auto env = env_of({{"HOME", home.path()}});
    auto first = install_completion_script("bash", WORDS, env);
    std::string content = read_text(first);
    auto second = install_completion_script("bash", WORDS, env);
    EXPECT_EQ(first, second);
    EXPECT_EQ(read_text(second), content);
    // Counts directory entries, so a temporary or backup file left beside the script would make
    // this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(first.parent_path()), fs::directory_iterator()),
              1);
    // An explicit target takes the place of the path derived from the environment, and the file
    // then holds exactly what the generator returns.
    auto custom = install_completion_script("fish", WORDS, env, home / "custom.fish");
    EXPECT_EQ(custom, home / "custom.fish");
    EXPECT_EQ(read_text(custom), generate_completion_script("fish", WORDS));
}

// Sources the generated script in a real bash and asks it to complete `line`.
std::string complete_in_bash(const fs::path& script, const std::string& line) {
    // Bash normally fills COMP_WORDS and COMP_CWORD itself; here they are built by hand. `read`
    // drops a trailing blank, so a line ending in a space needs an empty last word.
    // "tavik-assistant l" gives two words and index 2-1=1; "tavik-assistant " gives one word,
    // keeps index 1 and appends '' there. The index must be computed before that append.
    std::string program =
        "source \"$1\"; read -ra COMP_WORDS <<< \"$2\"; "
        "COMP_CWORD=${#COMP_WORDS[@]}; [[ \"$2\" == *' ' ]] || COMP_CWORD=$((COMP_CWORD-1)); "
        "[[ \"$2\" == *' ' ]] && COMP_WORDS+=(''); "
        "_tavik_assistant_completion; echo \"${COMPREPLY[*]}\"";
    // The argument after the program text becomes $0, which leaves the script path as $1 and the
    // line as $2.
    auto result = run_process({"/bin/bash", "--norc", "-c", program, "bash", script.string(), line},
                              {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string out = result.out;
    // `echo` prints a newline even without candidates, so stripping it turns "no completion" into
    // an empty string.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(Completion, BashScriptCompletesWhatTheCommandLineAccepts) {
    TempDir dir;
    auto script = install_completion_script("bash", WORDS, env_of({{"HOME", dir.path()}}));
    struct Case {
        const char* line;
        const char* expected;
    };
    // A trailing space asks for the next word, its absence for the rest of the current one. That
    // is why "logs " offers nothing while "logs -" lists the options.
    const Case cases[] = {
        {"tavik-assistant ", "help version init logs llm set-default completion"},
        {"tavik-assistant l", "logs llm"},
        {"tavik-assistant -", "-h --help -V --version"},
        {"tavik-assistant --v", "--version"},
        {"tavik-assistant help ", "help version init logs llm set-default completion"},
        {"tavik-assistant help set-default ", "agent log-level locale"},
        {"tavik-assistant logs -", "-n --lines --audit -h --help"},
        {"tavik-assistant logs --a", "--audit"},
        {"tavik-assistant logs ", ""},
        {"tavik-assistant set-default ", "agent log-level locale -h --help"},
        {"tavik-assistant set-default log-level ", "DEBUG INFO WARNING ERROR"},
        {"tavik-assistant set-default locale z", "zh_CN"},
        {"tavik-assistant completion ", "bash zsh fish"},
        {"tavik-assistant llm ", ""},
        {"tavik-assistant set-default agent ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(complete_in_bash(script, c.line), c.expected) << c.line;
}

TEST(Completion, ZshAndFishScriptsAreValidForTheirShells) {
    TempDir dir;
    auto env = env_of({{"HOME", dir.path()}});
    auto zsh = install_completion_script("zsh", WORDS, env);
    std::string zsh_text = read_text(zsh);
    // `rfind` with position 0 can match only at the start. The #compdef tag has to be the first
    // line for zsh to register the file, and bashcompinit has to run before the embedded bash
    // script uses `complete`.
    EXPECT_EQ(zsh_text.rfind(
                  "#compdef tavik-assistant\nautoload -U +X bashcompinit && bashcompinit\n", 0),
              0u);
    EXPECT_NE(zsh_text.find(generate_completion_script("bash", WORDS)), std::string::npos);
    // With -n zsh parses the script without running it, so this finds syntax errors only.
    auto zsh_check = run_process({"/usr/bin/zsh", "-n", zsh.string()}, {});
    EXPECT_EQ(zsh_check.status, 0) << zsh_check.err;

    auto fish = install_completion_script("fish", WORDS, env);
    std::string fish_text = read_text(fish);
    EXPECT_EQ(fish_text.rfind("# fish completion for tavik-assistant\n", 0), 0u);
    EXPECT_EQ(fish_text.back(), '\n');
    // The searched text joins the end of the condition to the candidates, which proves that the
    // levels are offered only after both words were seen.
    EXPECT_NE(
        fish_text.find("__fish_seen_subcommand_from set-default; and __fish_seen_subcommand_from "
                       "log-level' -a 'DEBUG INFO WARNING ERROR'"),
        std::string::npos);
    auto fish_check =
        run_process({"/usr/bin/fish", "--no-execute", fish.string()}, {{"HOME", dir.path()}});
    EXPECT_EQ(fish_check.status, 0) << fish_check.err;
    // A real fish completes what the script tells it.
    auto fish_completes =
        run_process({"/usr/bin/fish", "--no-config", "-c",
                     "source $argv[1]; complete -C 'tavik-assistant logs --a'", fish.string()},
                    {{"HOME", dir.path()}});
    EXPECT_EQ(fish_completes.status, 0) << fish_completes.err;
    // Fish prints a description after a tab when there is one, so the exact match also shows that
    // none is attached.
    EXPECT_EQ(fish_completes.out, "--audit\n");
}

TEST(Completion, HintsNameTheFileOrItsDirectory) {
    i18n::init_i18n("zh_CN");
    EXPECT_EQ(get_install_hint("bash", "/h/c/tavik-assistant"),
              "自动补全不会在当前会话立刻生效。\n你可以：\n  1) 重新打开终端，或\n  2) "
              "临时执行：source \"/h/c/tavik-assistant\"\n");
    // The path is cut to its directory because fpath lists directories, not files.
    EXPECT_NE(get_install_hint("zsh", "/h/z/_tavik-assistant").find("  fpath=(\"/h/z\" $fpath)\n"),
              std::string::npos);
    EXPECT_EQ(get_install_hint("fish", "/x"),
              "自动补全不会在当前会话立刻生效。\n你可以重新打开 fish，或执行：exec fish\n");
    i18n::init_i18n("en_US");
    EXPECT_EQ(get_install_hint("bash", "/p").rfind("Completion does not take effect", 0), 0u);
}

}  // namespace
}  // namespace tavik::tool
