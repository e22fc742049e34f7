#pragma once

// Every line the user submits comes through here. When its first word names
// a program, the line is run by the shell and its standard output streamed
// line by line, followed by a summary and, after a failure, the model's
// analysis. Any other line is a question and goes to the model unchanged.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "backend/base.hpp"
#include "runtime/process.hpp"
#include "tool/risk/command_gate.hpp"
#include "tool/terminal_line.hpp"

namespace tavik::tool {

namespace asio = boost::asio;

// The events answering a line: the command's output and our status lines
// about it as command output, the model's answer as it comes from the client.
using OutputStream = backend::AnswerStream;

inline constexpr std::array<std::string_view, 5> BLACKLIST = {"rm", "sudo", "shutdown", "reboot",
                                                              "mkfs"};

// False when a blacklisted word occurs anywhere in the line, even inside
// another word ("--format" holds "rm"): the check errs on the side of caution.
bool is_command_safe(std::string_view command);

struct CommandOptions {
    // Runs each line as `shell -c LINE`.
    std::string shell = "/bin/sh";
    // How long an interrupted command gets to obey SIGTERM, then SIGKILL.
    std::chrono::steady_clock::duration term_timeout = runtime::TERM_TIMEOUT;
    std::chrono::steady_clock::duration kill_timeout = runtime::KILL_TIMEOUT;
    // Runs the lines that need the terminal (see terminal_line) on it; none:
    // every command is captured.
    TerminalRunner* terminal = nullptr;
    // Told about every command line past the program lookup and may hold one
    // back; none lets every safe line run at once. Must outlive the stream.
    risk::CommandGate* gate = nullptr;
};

// The events answering one submitted line, in order. `llm_client` must
// outlive the stream. Errors of the chat client end the stream and reach the
// consumer. Cancelling the consumer terminates a running command first; the
// cancellation then reaches the consumer.
OutputStream process_command(asio::any_io_executor executor, std::string command,
                             backend::LLMClientBase& llm_client, CommandOptions options = {});

}  // namespace tavik::tool
