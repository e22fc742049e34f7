/*
 * Runs host programs for the deployment and gives back either their captured output or a live
 * stream of lines. The capturing calls share one path: capture runs the child and turns a failed
 * start or a time-out into HostCommandError, and to_completion shields it from the caller's
 * cancellation. stream_lines works on a child that is already running and, unlike the others, ends
 * it when the caller is cancelled. A non-zero exit status is not an error in either path, so
 * callers have to look at it.
 */
#include "deployment/host_commands.hpp"

#include <unistd.h>

#include <cstdlib>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/manager.hpp"
#include "sys/files.hpp"
#include "sys/text.hpp"
#include "sys/utf8.hpp"

namespace tavik::deployment {

namespace asio = boost::asio;

namespace {

log::Logger host_commands_logger() {
    return log::get_logger("tavik.deployment.host");
}

// `text` with every byte that does not belong to a well-formed UTF-8
// sequence left out.
std::string drop_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A length of 0 means that no well-formed sequence starts at this byte. Skipping just that
        // one byte lets the scan pick up again at the next good character.
        std::size_t length = sys::utf8_sequence_length(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// Arguments are joined by single blanks without quoting, so the result suits a message but cannot
// be split back into the same arguments.
std::string command_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

// A private file holding `input`, removed again when this goes away.
class InputFile {
  public:
    explicit InputFile(std::string_view input) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavik-input-XXXXXX").string();
        // mkstemp picks an unused name and creates the file, filling in the X's in place. Its
        // descriptor is closed at once because write_file_atomic works by path.
        int fd = ::mkstemp(pattern.data());
        if (fd == -1)
            throw HostCommandError("cannot create a temporary file for standard input");
        ::close(fd);
        path_ = pattern;
        sys::write_file_atomic(path_, input, 0600);
    }
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

asio::awaitable<CommandResult> capture(std::vector<std::string> argv,
                                       DeploymentTimings::Duration timeout,
                                       runtime::ProcessOptions options) {
    // The text is built before argv is moved into run_capture, since the time-out message below
    // still needs it.
    std::string text = command_text(argv);
    runtime::CaptureResult result;
    try {
        result = co_await runtime::run_capture(std::move(argv), timeout, std::move(options));
    } catch (const runtime::ProcessStartError& e) {
        throw HostCommandError(e.what());
    }
    if (result.timed_out)
        throw HostCommandError("timed out: " + text);
    // Only the standard output is made valid UTF-8; the error output is passed on as it came.
    co_return CommandResult{result.status, sys::to_valid_utf8(result.out), result.err};
}

}  // namespace

runtime::ProcessOptions host_process_options() {
    runtime::ProcessOptions options;
    options.swept_at_exit = false;
    return options;
}

asio::awaitable<CommandResult> HostCommands::run(std::vector<std::string> argv) const {
    // An awaitable does not start until it is awaited, so the command begins inside
    // to_completion's shield. The time-out given here still bounds how long a cancelled caller
    // waits for it.
    auto captured = capture(std::move(argv), timings_.command_timeout, host_process_options());
    co_return co_await to_completion(std::move(captured));
}

asio::awaitable<CommandResult> HostCommands::run_with_input(std::vector<std::string> argv,
                                                            std::string_view input) const {
    // This lives in the coroutine's frame until the command has ended, so the file is there for as
    // long as the child may read it.
    InputFile file(input);
    runtime::ProcessOptions options = host_process_options();
    options.stdin_file = file.path();
    auto captured = capture(std::move(argv), timings_.command_timeout, std::move(options));
    co_return co_await to_completion(std::move(captured));
}

asio::awaitable<CommandResult> HostCommands::is_active(std::string unit) const {
    std::vector<std::string> argv{"systemctl", "is-active", std::move(unit)};
    auto result = co_await run(std::move(argv));
    // systemctl ends its answer with a newline, which would spoil a comparison with "active". A
    // unit that is not active gives a non-zero status, not an exception.
    result.out = std::string(sys::trim(result.out));
    co_return result;
}

asio::awaitable<int> stream_lines(runtime::ChildProcess& process,
                                  const OutputLineHandler& on_line) {
    auto executor = co_await asio::this_coro::executor;
    // The exception is kept here because co_await is not allowed inside a catch block, and ending
    // the child has to be awaited.
    std::exception_ptr failure;
    try {
        while (auto raw = co_await process.next_line()) {
            // Invalid bytes go first, so blanks that stood beside them at either end are trimmed
            // too.
            std::string line(sys::trim(drop_invalid_utf8(*raw)));
            if (line.empty())
                continue;
            on_line(line);
            // Let the screen draw before the next line.
            co_await asio::post(executor, asio::use_awaitable);
        }
        co_return co_await process.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever ended the reading early, the script must not outlive it. A
    // cancelled coroutine cannot await anything else until it forgets the
    // cancellation.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    co_await process.terminate();
    try {
        // Rethrowing sorts the failures: a cancellation goes on to the caller, another system
        // error is logged and the exit status still returned, and anything else, such as an
        // exception from on_line, leaves through this try unhandled.
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted)
            throw;
        host_commands_logger()->warn("读取进程输出时发生错误: {}", e.what());
    }
    co_return co_await process.wait();
}

}  // namespace tavik::deployment
