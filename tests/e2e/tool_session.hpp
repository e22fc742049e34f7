#pragma once

// The administration tools of the real binary in a tmux pane, against the
// real stand-in service, with a home of their own and a recording
// `systemctl` first on PATH.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/support.hpp"
#include "support/tmux.hpp"
#include "unit/standin/standin_process.hpp"

namespace tavik::testing {

class ToolSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tools log in under the name of the user running them.
        std::vector<std::string> args{"--token", standin::ADMIN_TOKEN, "--admin-user", "root"};
        const std::vector<std::string> extra = standin_options();
        args.insert(args.end(), extra.begin(), extra.end());
        standin.start(args);
        std::filesystem::create_directories(home / "bin");
        write_text(home / "bin/systemctl",
                   "#!/bin/sh\necho \"$@\" >> '" + systemctl_log().string() + "'\n");
        std::filesystem::permissions(home / "bin/systemctl", std::filesystem::perms::owner_all);
    }

    // More options for the stand-in, asked for before it starts.
    virtual std::vector<std::string> standin_options() { return {}; }

    std::filesystem::path config_path() const {
        return home / ".config/tavik-assistant/config.json";
    }
    std::filesystem::path systemctl_log() const { return home / "systemctl.log"; }

    void write_config(const std::string& backend, const std::string& default_app = "") {
        write_private_text(config_path(),
                           standin.client_config(backend, default_app, "DEBUG", "zh_CN").dump(4));
    }

    nlohmann::json read_config() const { return nlohmann::json::parse(read_text(config_path())); }

    std::map<std::string, std::string> environment() const { return pane().env; }
    TmuxSession::Options pane() const {
        return TmuxSession::program_pane(home.path(), (home / "bin").string());
    }

    // Runs the binary with `args` in the pane. A shell around it keeps the
    // pane alive afterwards and prints the exit status, so that the lines
    // written after the window closed can still be read (tmux clears the
    // screen of a pane whose program has ended).
    void start(const std::vector<std::string>& args) {
        std::vector<std::string> command{
            "/bin/sh", "-c", "\"$0\" \"$@\"; echo \"[exit $?]\"; exec sleep 600", TAVIK_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        tui = std::make_unique<TmuxSession>(command, pane());
    }

    // The exit status once the program has ended; nothing while it runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!tui->wait_for("[exit ", timeout))
            return std::nullopt;
        const std::string screen = tui->capture();
        const auto at = screen.find("[exit ") + 6;
        return std::stoi(screen.substr(at, screen.find(']', at) - at));
    }

    // Clicks the first place on the screen that shows `label`.
    bool click_on(const std::string& label) {
        const std::string screen = tui->capture();
        std::size_t row_start = 0;
        for (int row = 0; row_start < screen.size(); ++row) {
            std::size_t row_end = screen.find('\n', row_start);
            if (row_end == std::string::npos)
                row_end = screen.size();
            const std::string line = screen.substr(row_start, row_end - row_start);
            if (auto at = line.find(label); at != std::string::npos) {
                tui->click(display_columns(line.substr(0, at)), row);
                return true;
            }
            row_start = row_end + 1;
        }
        return false;
    }

    // Columns taken by `text`: CJK and full-width characters take two.
    static int display_columns(const std::string& text) {
        int columns = 0;
        for (std::size_t i = 0; i < text.size();) {
            const unsigned char lead = static_cast<unsigned char>(text[i]);
            const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            columns += length >= 3 && lead >= 0xE3 ? 2 : 1;
            i += static_cast<std::size_t>(length);
        }
        return columns;
    }

    TempDir home;
    standin::StandinProcess standin;
    std::unique_ptr<TmuxSession> tui;
};

}  // namespace tavik::testing
