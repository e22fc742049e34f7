#include "tool/command_processor.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"
#include "sys/utf8.hpp"
#include "tool/command_processor_errors.hpp"
#include "tool/program_lookup.hpp"

namespace tavik::tool {

namespace {

using backend::LLMClientBase;
using runtime::ChildProcess;
using Writer = backend::AnswerWriter;

log::Logger command_processor_logger() {
    return log::get_logger("tavik.tool.command_processor");
}

// The length of the white space at `at`, 0 when there is none. Unicode's
// white space counts: Chinese input methods type U+3000 between words.
std::size_t space_at(std::string_view line, std::size_t at) {
    auto c = static_cast<unsigned char>(line[at]);
    if (c < 0x80)
        return sys::is_unicode_space(c) ? 1 : 0;
    auto decoded = sys::decode_utf8_at(line, at);
    return sys::is_unicode_space(decoded.code_point) ? decoded.length : 0;
}

// Empty when the line holds nothing but white space.
std::string_view first_word(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t space = space_at(line, start);
        if (space == 0)
            break;
        start += space;
    }
    std::size_t end = start;
    while (end < line.size() && space_at(line, end) == 0)
        ++end;
    return line.substr(start, end - start);
}

// The line as the shell should see it: white space the shell does not know
// (U+3000 and the like) becomes a plain space where it separates words, so
// "ls　-l" runs as "ls -l". Inside quotes it is part of an argument and
// stays.
std::string with_plain_separators(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    char quote = 0;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (quote == 0 && c == '\\' && i + 1 < line.size()) {
            std::size_t length = sys::decode_utf8_at(line, i + 1).length;
            out.append(line.substr(i, 1 + length));
            i += 1 + length;
            continue;
        }
        if (c == '\'' || c == '"') {
            if (quote == 0)
                quote = c;
            else if (quote == c)
                quote = 0;
        }
        std::size_t space = static_cast<unsigned char>(c) < 0x80 ? 0 : space_at(line, i);
        if (quote == 0 && space > 0) {
            out += ' ';
            i += space;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The texts below are built outside the coroutines: GCC 12 rejects a braced
// list of placeholders with string literals inside a coroutine body.
std::string exit_summary(int status) {
    return status == 0 ? _("\n[命令完成] 退出码: {returncode}", {{"returncode", status}})
                       : _("[命令失败] 退出码: {returncode}", {{"returncode", status}});
}

// The prompts leave the host: what a command printed, and the line itself,
// may hold a password or a key.
std::string failure_prompt(const std::string& command, int status, const std::string& stderr_text) {
    return without_secrets(
        _("命令 '{command}' 以非零状态 {returncode} 退出。\n标准错误输出如下：\n{stderr_text}\n"
          "请分析原因并提供解决建议。",
          {{"command", command},
           {"returncode", status},
           {"stderr_text", standard_error_for_model(stderr_text)}}));
}

std::string start_failure_prompt(const std::string& command) {
    return without_secrets(
        _("无法启动命令 '{command}'，请分析可能原因并给出解决建议。", {{"command", command}}));
}

std::string not_run_line(const std::string& command) {
    return _("[Not run] {command}", {{"command", command}});
}

// Events are built here, never as braced temporaries in a co_await
// expression: GCC 12 copies such an aggregate bitwise into the coroutine
// frame, leaving a short string pointing into the dead temporary.
asio::awaitable<void> emit_output(
    Writer& out, std::string text,
    backend::OutputChannel channel = backend::OutputChannel::standard_output) {
    backend::AnswerEvent event = backend::CommandOutput{std::move(text), channel};
    co_await out.write(std::move(event));
}

// Our own replies that are no command's output, shown like an answer.
asio::awaitable<void> emit_reply(Writer& out, std::string text) {
    backend::AnswerEvent event = backend::AnswerText{std::move(text)};
    co_await out.write(std::move(event));
}

// An empty process when the system refuses to start one.
ChildProcess start_command(asio::any_io_executor executor, const std::string& shell,
                           const std::string& command) {
    try {
        return ChildProcess::start(std::move(executor), {shell, "-c", command});
    } catch (const runtime::ProcessStartError&) {
        log::log_exception(command_processor_logger(), "创建子进程失败");
        return {};
    }
}

bool is_cancellation() {
    return runtime::is_cancellation(std::current_exception());
}

asio::awaitable<void> forward_answer(LLMClientBase& client, std::string prompt, Writer& out) {
    auto answer = client.get_llm_response(std::move(prompt));
    while (auto event = co_await answer.next())
        co_await out.write(std::move(*event));
}

asio::awaitable<void> answer_question(const std::string& question, LLMClientBase& client,
                                      Writer& out) {
    command_processor_logger()->debug("向 LLM 发送问题: {}", question);
    try {
        co_await forward_answer(client, question, out);
    } catch (...) {
        if (is_cancellation())
            command_processor_logger()->info("LLM 响应被用户中断");
        throw;
    }
}

// Standard output, the summary and, after a failure, what the command wrote
// to standard error and the model's analysis of it. Lines that have arrived
// together travel as one piece, each with its line break: one piece per read
// rather than per line keeps a chatty command cheap, and the output shows
// the same text.
asio::awaitable<int> follow_command(ChildProcess& process, const std::string& command,
                                    LLMClientBase& client, Writer& out) {
    std::optional<std::string> hint;
    while (auto text = co_await process.next_text()) {
        if (!hint)
            hint = terminal_hint(command, *text);
        backend::AnswerEvent output = backend::CommandOutput{std::move(*text)};
        co_await out.write(std::move(output));
    }
    const int status = co_await process.wait();
    co_await emit_output(out, exit_summary(status));
    if (status == 0)
        co_return status;
    if (!hint)
        hint = terminal_hint(command, process.stderr_text());
    if (hint)
        co_await emit_output(out, std::move(*hint));
    const std::string errors = process.stderr_text();
    if (std::string shown = shown_standard_error(errors); !shown.empty())
        co_await emit_output(out, std::move(shown), backend::OutputChannel::standard_error);
    command_processor_logger()->info("命令执行失败(returncode={})，向 LLM 请求建议", status);
    co_await forward_answer(client, failure_prompt(command, status, errors), out);
    co_return status;
}

// The command's exit status; none when it could not start.
asio::awaitable<std::optional<int>> run_command(const std::string& command, LLMClientBase& client,
                                                const CommandOptions& options, Writer& out) {
    command_processor_logger()->info("(流式) 执行系统命令: {}", command);
    auto process = start_command(co_await asio::this_coro::executor, options.shell, command);
    if (!process.valid()) {
        co_await emit_output(out, _("[命令启动失败] 无法创建子进程"));
        co_await forward_answer(client, start_failure_prompt(command), out);
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    int status = 0;
    try {
        status = co_await follow_command(process, command, client, out);
    } catch (...) {
        failure = std::current_exception();
        if (is_cancellation())
            command_processor_logger()->info("命令执行被中断，正在终止子进程");
    }
    if (failure) {
        // Whatever ended us early, the command must not outlive its stream.
        // A cancelled coroutine throws at its next co_await of anything but
        // this_coro, so the cancellation is dropped before the termination
        // can even be awaited.
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        co_await process.terminate(options.term_timeout, options.kill_timeout);
        std::rethrow_exception(failure);
    }
    co_return status;
}

// A line that needs the terminal runs on it; its output is the user's to
// read there, so there is nothing to analyse.
asio::awaitable<std::optional<int>> run_on_terminal(const std::string& command,
                                                    TerminalRunner& terminal, Writer& out) {
    command_processor_logger()->info("(终端) 执行系统命令: {}", command);
    std::optional<int> status;
    try {
        status = co_await terminal.run_on_terminal(command);
    } catch (const runtime::ProcessStartError&) {
        log::log_exception(command_processor_logger(), "创建子进程失败");
    }
    if (!status) {
        co_await emit_output(out, _("[命令启动失败] 无法创建子进程"));
        co_return std::nullopt;
    }
    co_await emit_output(out, exit_summary(*status));
    co_return status;
}

asio::awaitable<void> decide(const std::string& submitted, LLMClientBase& client,
                             const CommandOptions& options, Writer& out) {
    command_processor_logger()->debug("开始处理命令: {}", submitted);
    const TerminalLine request = terminal_line(submitted);
    const std::string& command = request.line;
    const std::string_view program = first_word(command);
    if (program.empty()) {
        co_await emit_reply(out, _("请输入有效命令或问题。"));
        co_return;
    }
    if (!names_executable_program(program)) {
        co_await answer_question(command, client, out);
        co_return;
    }
    command_processor_logger()->info("检测到系统命令: {}", program);
    if (!is_command_safe(command)) {
        command_processor_logger()->warn("命令被安全检查阻止: {}", command);
        if (options.gate)
            options.gate->blocked(command);
        co_await emit_reply(out, _("检测到不安全命令，已阻止执行。"));
        co_return;
    }
    const std::string shell_line = with_plain_separators(command);
    if (options.gate) {
        const bool admitted = co_await options.gate->admit(shell_line);
        if (!admitted) {
            co_await emit_output(out, not_run_line(command));
            co_return;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    std::optional<int> status;
    try {
        if (request.on_terminal && options.terminal != nullptr)
            status = co_await run_on_terminal(shell_line, *options.terminal, out);
        else
            status = co_await run_command(shell_line, client, options, out);
    } catch (...) {
        if (is_cancellation())
            command_processor_logger()->info("命令执行被用户中断");
        if (options.gate)
            options.gate->finished(shell_line, std::nullopt,
                                   std::chrono::steady_clock::now() - started);
        throw;
    }
    if (options.gate)
        options.gate->finished(shell_line, status, std::chrono::steady_clock::now() - started);
}

}  // namespace

bool is_command_safe(std::string_view command) {
    for (std::string_view word : BLACKLIST) {
        if (command.find(word) != std::string_view::npos)
            return false;
    }
    return true;
}

OutputStream process_command(asio::any_io_executor executor, std::string command,
                             LLMClientBase& llm_client, CommandOptions options) {
    return OutputStream::start(
        executor,
        [command = std::move(command), &llm_client, options](Writer& out) -> asio::awaitable<void> {
            return decide(command, llm_client, options, out);
        });
}

}  // namespace tavik::tool
