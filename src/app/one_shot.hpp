#pragma once

// One question answered without the full-screen interface: the
// conversation of the interface, driven by a view that writes the answer to
// standard output and everything else to standard error, for scripts, cron
// jobs and pipes.

#include <string>

namespace tavik::config {
class ConfigManager;
}

namespace tavik::app {

// How the answer is shown.
struct OneShotOptions {
    // Standard output is a terminal: the answer laid out, else its raw text.
    bool render_markdown = false;
    bool colour = false;
    int width = 80;
    // Standard error is a terminal: tool steps are shown as they go.
    bool progress = false;
};

// The options for the standard streams and the environment of this process.
OneShotOptions one_shot_options_for_this_process();

// Asks the configured backend `question` and waits for the answer. Returns
// the exit status: 0 answered (or the reader of the answer went away), 1 an
// error or a refused tool step, 128 + the signal after SIGINT, SIGTERM or
// SIGHUP.
int answer_once(config::ConfigManager& config, const std::string& question,
                const OneShotOptions& options);

}  // namespace tavik::app
