/*
 * Asks one question without the full-screen interface and turns the outcome into an exit status.
 * The answer goes to standard output, progress and errors to standard error, and questions back to
 * the user to the controlling terminal, so redirecting the answer does not disturb the rest. The
 * same Conversation class drives the run through a view that records what happened; when a task
 * ends, the run either puts a pending question to the user or finishes. Every ending goes through
 * a single function that fixes the status, waits for the tasks, closes the client and stops the
 * event loop. Work runs on that one loop, so the state needs no locks.
 */
#include "app/one_shot.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/mcp_widgets.hpp"
#include "app/one_shot_output.hpp"
#include "app/tui.hpp"
#include "app/tui_conversation.hpp"
#include "app/tui_mcp_handler.hpp"
#include "app/ui/markdown/printable.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/signals.hpp"
#include "sys/text.hpp"

namespace tavik::app {
namespace {

namespace asio = boost::asio;
namespace md = ui::markdown;

log::Logger one_shot_logger() {
    return log::get_logger("tavik.app.ask");
}

// How long the end waits for the stop request at the service and for the
// client to close.
constexpr auto END_DEADLINE = std::chrono::seconds(3);

// Text that already ends in a newline gets no second one, and empty text prints a blank line.
void to_stderr(const std::string& text) {
    std::string line = md::printable_text(text);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    write_all(STDERR_FILENO, line);
}

// A line of standard error that a stream keeps appending to.
class ErrorLine final : public OutputEntry {
  public:
    void append(std::string_view more) override {
        write_all(STDERR_FILENO, md::printable_text(more));
    }
};

// The answer's text goes to the answer's output; a closed reader is told
// once.
class AnswerEntry final : public OutputEntry {
  public:
    // Keeps only a reference to the output, which belongs to the view, so an entry must not be
    // used after the view is gone.
    AnswerEntry(AnswerOutput& output, std::function<void()> closed)
        : output_(output), closed_(std::move(closed)) {}
    void append(std::string_view more) override { check(output_.append(more)); }
    void finish() override { check(output_.finish()); }

  private:
    // closed_ is emptied before it is called, so this entry reports a failed write once however
    // many follow. A later entry has its own copy and may report again; on_output_closed ignores
    // that once a status is set.
    void check(bool open) {
        if (!open && closed_)
            std::exchange(closed_, nullptr)();
    }
    AnswerOutput& output_;
    std::function<void()> closed_;
};

// The view of the conversation without a screen.
class OneShotView final : public ConversationView {
  public:
    struct Hooks {
        // A task of the conversation has ended.
        std::function<void()> idle;
        // The reader of the answer has gone.
        std::function<void()> output_closed;
    };

    OneShotView(const OneShotOptions& options, Hooks hooks)
        : progress_(options.progress),
          output_(options.render_markdown
                      ? rendered_answer_output(STDOUT_FILENO, options.width, options.colour)
                      : raw_answer_output(STDOUT_FILENO)),
          hooks_(std::move(hooks)) {}

    std::shared_ptr<OutputEntry> add_line(std::string text, bool) override {
        if (!quiet_)
            to_stderr(text);
        return std::make_shared<ErrorLine>();
    }
    std::shared_ptr<OutputEntry> add_markdown(std::string text) override {
        // A new answer after a tool step continues the same output.
        if (answered_)
            text.insert(0, "\n\n");
        // Stays set for the rest of the run. It adds the blank line before later answers and also
        // decides between exit status 0 and 1.
        answered_ = true;
        auto entry = std::make_shared<AnswerEntry>(*output_, hooks_.output_closed);
        entry->append(text);
        return entry;
    }
    void scroll_to_end() override {}
    void request_redraw() override {}
    bool running() const override { return true; }
    SteadyClock::time_point now() const override { return SteadyClock::now(); }
    const std::optional<double>& markdown_render_average() const override {
        return no_render_average_;
    }
    std::optional<std::string> show_tool_step(const backend::ToolStepStatus& status) override {
        if (progress_ && !quiet_)
            to_stderr(step_message(status));
        return std::nullopt;
    }
    // Only stored here: the question is asked from on_idle, once the conversation is no longer
    // busy.
    void wait_for_user(const backend::WaitingForUser& request) override { waiting_ = request; }
    bool show_statistics_apart(const std::string& statistics) override {
        if (progress_ && !quiet_)
            to_stderr(statistics);
        return true;
    }
    // Held back until the run ends, where on_idle prints it together with the hint about the
    // settings.
    void show_error_message(const std::string& message) override { error_ = message; }

    void restore_input() override {}
    // Handing the focus back to the input is the sign that a task has ended. on_idle still checks
    // busy(), so a call that comes too early does no harm.
    void focus_input() override { hooks_.idle(); }
    void cancel_pending_renders() override {}
    void remove_waiting_block() override {}

    // Nothing more goes to standard error (the run is ending on purpose).
    void quieten() { quiet_ = true; }
    bool answered() const { return answered_; }
    const std::optional<std::string>& error() const { return error_; }
    // Empties the slot as it reads it, so the next on_idle does not ask the same question again.
    std::optional<backend::WaitingForUser> take_waiting() { return std::exchange(waiting_, {}); }

  private:
    bool progress_;
    bool quiet_ = false;
    bool answered_ = false;
    std::unique_ptr<AnswerOutput> output_;
    Hooks hooks_;
    std::optional<double> no_render_average_;
    std::optional<backend::WaitingForUser> waiting_;
    std::optional<std::string> error_;
};

// The controlling terminal, for a question the answer cannot go on without.
class TerminalPrompt {
  public:
    // Without a controlling terminal nobody can be asked.
    static std::unique_ptr<TerminalPrompt> open(asio::any_io_executor executor) {
        // Opened directly because standard input and output may be pipes. O_NOCTTY keeps the open
        // from changing the controlling terminal, and O_CLOEXEC keeps the descriptor out of
        // programs started later.
        const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // make_unique cannot reach the private constructor. The descriptor passes to the
        // stream_descriptor, which closes it on destruction.
        return std::unique_ptr<TerminalPrompt>(new TerminalPrompt(std::move(executor), fd));
    }

    // Shows `prompt`, returns the line typed; nothing at the end of input.
    asio::awaitable<std::optional<std::string>> ask(std::string prompt) {
        write_all(terminal_.native_handle(), prompt);
        // The read may take in more than one line. The rest stays in buffer_ for the next ask,
        // which is why the buffer is a member and not a local.
        auto [error, size] = co_await asio::async_read_until(terminal_, buffer_, '\n',
                                                             asio::as_tuple(asio::use_awaitable));
        if (error)
            co_return std::nullopt;
        // size counts up to and including the newline, so one character is dropped: for "y" and
        // enter, size is 2 and the line is "y".
        std::string line(asio::buffers_begin(buffer_.data()),
                         asio::buffers_begin(buffer_.data()) + static_cast<long>(size) - 1);
        buffer_.consume(size);
        co_return line;
    }

    void say(const std::string& text) { write_all(terminal_.native_handle(), text + "\n"); }

  private:
    TerminalPrompt(asio::any_io_executor executor, int fd) : terminal_(std::move(executor), fd) {}

    asio::posix::stream_descriptor terminal_;
    asio::streambuf buffer_;
};

// The widget's texts as a plain prompt: `y` confirms, anything else does not.
asio::awaitable<backend::Json> ask_confirmation(TerminalPrompt& terminal,
                                                const backend::WaitingForUser& request) {
    const RiskDisplay risk = risk_display(request.content);
    terminal.say(md::printable_text(waiting_message(request)));
    terminal.say("🔧 " + md::printable_text(request.tool_name) + " " + risk.icon + " " + risk.text);
    std::string prompt = _("✓ 确认") + " (y) / " + _("✗ 取消") + " (n): ";
    auto answer = co_await terminal.ask(std::move(prompt));
    // A view into answer, which must stay alive while typed is used. The end of input gives an
    // empty view and so counts as a refusal.
    const std::string_view typed = answer ? sys::trim(*answer) : std::string_view();
    const bool confirmed = typed == "y" || typed == "Y";
    co_return backend::Json{{"confirm", confirmed}};
}

asio::awaitable<backend::Json> ask_parameters(TerminalPrompt& terminal,
                                              const backend::WaitingForUser& request) {
    terminal.say(_("📝 参数输入"));
    terminal.say(md::printable_text(waiting_message(request)));
    const auto names = missing_parameters(request.content);
    std::vector<std::string> values;
    for (const auto& name : names) {
        std::string prompt = _("请输入 {param_name}", {{"param_name", name}}) + ": ";
        auto value = co_await terminal.ask(std::move(prompt));
        // The end of input cancels, as the widget's cancel does.
        if (!value)
            co_return backend::Json::object();
        // Blank lines are stored too, since collect_parameters pairs values with names by index;
        // skipping one would shift the values after it.
        values.push_back(std::move(*value));
    }
    co_return collect_parameters(names, values);
}

// One run: the loop, the signals, the tasks, the client, the conversation.
class OneShotRun {
  public:
    OneShotRun(config::ConfigManager& config, const OneShotOptions& options)
        : signals_(io_.get_executor()),
          tasks_(io_.get_executor()),
          backend_(io_.get_executor(), config, keeping(), initial_agent(config).id),
          view_(options, {.idle = [this] { post([this] { on_idle(); }); },
                          .output_closed = [this] { post([this] { on_output_closed(); }); }}),
          conversation_(tasks_, backend_, view_, initial_agent(config)) {
        // Only failed tasks are passed on. show_error leads to the view's stored message, which
        // on_idle later turns into status 1.
        tasks_.set_outcome_handler([this](const runtime::TaskOutcome& outcome) {
            if (outcome.kind == runtime::TaskOutcome::Kind::error)
                conversation_.show_error(outcome.error);
        });
        signals_.on_termination([this](int signal) { on_signal(signal); });
    }

    int run(const std::string& question) {
        // Starts the conversation before the loop runs. io_.run() then blocks until finish stops
        // the loop; if it returns without a status having been set, the run counts as failed.
        conversation_.ask(question);
        io_.run();
        return status_.value_or(1);
    }

  private:
    BackendSession::Keeping keeping() {
        // The first callback keeps a shared reference to the client so that finish can close it
        // after the tasks have ended; the second has nothing to do here.
        return {[this](std::unique_ptr<backend::LLMClientBase> client) {
                    client_ = std::move(client);
                    return client_;
                },
                [](std::shared_ptr<backend::LLMClientBase>) {}};
    }

    // Defers work to a later turn of the loop. The view's hooks fire from inside calls made by the
    // conversation, and ending the run or starting another step there would change things under
    // the caller.
    void post(std::function<void()> work) { asio::post(io_, std::move(work)); }

    // Decides what follows a finished task. The order matters: a pending question comes first
    // because the answer is not complete without it, then a stored error, and only then does the
    // run end by whether there was an answer. After a status is set it does nothing.
    void on_idle() {
        if (status_ || conversation_.busy())
            return;
        if (auto request = view_.take_waiting())
            return answer_step(std::move(*request));
        if (const auto& error = view_.error()) {
            to_stderr("❌ " + *error);
            to_stderr(_("run tavik-assistant to check the settings"));
            return end(1);
        }
        end(view_.answered() ? 0 : 1);
    }

    void answer_step(backend::WaitingForUser request) {
        // Opened when a question comes up, so a run without questions needs no terminal. Without
        // one the request cannot be answered, and the run ends with status 1.
        terminal_ = TerminalPrompt::open(io_.get_executor());
        if (!terminal_) {
            to_stderr(_("🚫 MCP response cancelled"));
            return end(1);
        }
        // The lambda captures nothing and takes the run and the request as parameters. Parameters
        // are kept in the coroutine's frame, while captures would vanish with the temporary lambda
        // at the end of this statement, before the coroutine resumes.
        tasks_.spawn(
            "ask-terminal",
            [](OneShotRun& self, backend::WaitingForUser request) -> asio::awaitable<void> {
                const bool confirmation =
                    request.kind == backend::WaitingForUser::Kind::confirmation;
                // Both coroutines take the request by reference; it lives in this coroutine's
                // frame, which outlasts the wait.
                auto asking = confirmation ? ask_confirmation(*self.terminal_, request)
                                           : ask_parameters(*self.terminal_, request);
                backend::Json answer = co_await std::move(asking);
                self.post([&self, answer = std::move(answer),
                           conversation = request.conversation_id]() mutable {
                    self.conversation_.answer(std::move(answer), conversation);
                    // An answer the conversation did not take would leave
                    // nothing running to end the run.
                    if (!self.conversation_.busy())
                        self.end(1);
                });
            }(*this, std::move(request)));
    }

    // The reader of the answer went away (`| head -1`): what it wanted it
    // has, so the request ends at the service and the run ends quietly.
    void on_output_closed() {
        if (status_)
            return;
        // Comes before the stop request, so progress lines and notices that the cancelling brings
        // about stay off standard error.
        view_.quieten();
        stop_request();
        end(0);
    }

    // The status follows the shell's custom of 128 plus the signal number: SIGINT (2) gives 130,
    // SIGTERM (15) gives 143. A signal during the ending is logged but changes nothing.
    // sigabbrev_np returns null for a number it does not know, hence the "?".
    void on_signal(int signal) {
        const char* name = sigabbrev_np(signal);
        one_shot_logger()->info("收到信号 SIG{}，正在退出", name != nullptr ? name : "?");
        if (status_)
            return;
        stop_request();
        end(128 + signal);
    }

    // When the conversation reports nothing cancelled, the task set is told to cancel instead; a
    // prompt still waiting for the keyboard is such a task.
    void stop_request() {
        if (!conversation_.cancel())
            tasks_.cancel_all();
    }

    // Waits for what still runs (the stop request at the service among it),
    // closes the client and stops the loop.
    void end(int status) {
        // The first status wins: if the reader has gone and the run is ending with 0, a later
        // signal does not make it 143, and finish is started only once.
        if (status_)
            return;
        status_ = status;
        // Spawned on the loop and not in tasks_, because finish waits for that set to empty and
        // would otherwise wait for itself.
        asio::co_spawn(io_, finish(*this), asio::detached);
    }

    // A static member taking the run by reference: see docs/coroutines.md.
    static asio::awaitable<void> finish(OneShotRun& self) {
        auto waiting = self.tasks_.wait_all_for(END_DEADLINE);
        // Tasks get 3 seconds to end by themselves. If some remain they are cancelled and given up
        // to 3 more, so this part takes about 6 seconds at worst.
        const bool ended = co_await std::move(waiting);
        if (!ended) {
            one_shot_logger()->warn("{} 个任务未在期限内结束", self.tasks_.size());
            // Nothing may outlive the run: their frames refer to it.
            self.tasks_.cancel_all();
            auto cancelled = self.tasks_.wait_all_for(END_DEADLINE);
            co_await std::move(cancelled);
        }
        // Closed after the wait, as the tasks may still be using the client until then. A failure
        // to close is logged and leaves the exit status as it was.
        if (self.client_) {
            try {
                auto closing = self.client_->close();
                co_await std::move(closing);
            } catch (const std::exception&) {
                log::log_exception(one_shot_logger(), "关闭 LLM 客户端时出错");
            }
        }
        // Makes run() return whatever else is still pending on the loop.
        self.io_.stop();
    }

    // The order of these members matters, since they are built from top to bottom and destroyed in
    // reverse. io_ comes first because the others take its executor, client_ stands before
    // backend_ whose callback assigns it, and conversation_ follows the three objects it refers
    // to.
    asio::io_context io_;
    runtime::Signals signals_;
    runtime::TaskSet tasks_;
    std::shared_ptr<backend::LLMClientBase> client_;
    BackendSession backend_;
    OneShotView view_;
    Conversation conversation_;
    std::unique_ptr<TerminalPrompt> terminal_;
    std::optional<int> status_;
};

int terminal_width() {
    winsize size{};
    // The call fails when standard output is no terminal, and a terminal may report 0 columns;
    // either way 80 is used.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace

OneShotOptions one_shot_options_for_this_process() {
    OneShotOptions options;
    // A pipe or file gets the raw Markdown; only a terminal gets it rendered.
    options.render_markdown = ::isatty(STDOUT_FILENO) == 1;
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // NO_COLOR counts only when it is not empty. An unset TERM leaves colour on, while "dumb"
    // turns it off.
    options.colour = options.render_markdown && (no_colour == nullptr || *no_colour == '\0') &&
                     (term == nullptr || std::strcmp(term, "dumb") != 0);
    if (options.render_markdown)
        options.width = terminal_width();
    // Judged by standard error alone, so progress still shows on the terminal when the answer is
    // redirected to a file.
    options.progress = ::isatty(STDERR_FILENO) == 1;
    return options;
}

// Blocks until the run has ended and returns the exit status. Ignoring SIGPIPE applies to the
// whole process and stays in force afterwards.
int answer_once(config::ConfigManager& config, const std::string& question,
                const OneShotOptions& options) {
    // A reader that went away is a write error to handle, not a death.
    std::signal(SIGPIPE, SIG_IGN);
    OneShotRun run(config, options);
    return run.run(question);
}

}  // namespace tavik::app
