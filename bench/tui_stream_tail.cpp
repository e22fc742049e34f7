// How soon the end of a streamed answer is on the screen: a 100 KB Markdown
// answer streamed at full speed in 4-character pieces, from the last byte
// the stand-in sent (seen by a relay between the two) to the moment its last
// line shows. Also the whole answer, Enter to last line, against `curl -N`
// reading the same stream, and the assistant's CPU for it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_stream_tail";
// Serves both as the size of the generated answer and as the least curl must have read.
constexpr std::size_t ANSWER_BYTES = 100 * 1024;
constexpr const char* LAST_LINE = MARKDOWN_LAST_LINE;
constexpr int RUNS = 5;
// The pause between captures; with the capture's own duration it limits how finely the tail can be
// resolved.
constexpr auto FAST_POLL = 2ms;

// The port stays zero, so the kernel picks a free one and parallel runs do not collide. port_of()
// asks for the chosen number later.
int listen_on_loopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size))
        throw std::runtime_error("the relay cannot listen");
    return fd;
}

int connect_to_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("the relay cannot reach the stand-in");
    return fd;
}

// Reads the port back from the socket, converting it from network byte order.
int port_of(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Passes TCP connections on to the stand-in and notes when it last sent a
// byte towards the assistant.
class Relay {
  public:
    explicit Relay(int upstream_port)
        : upstream_port_(upstream_port), listener_(listen_on_loopback()) {
        // Started in the body, when every member, including those declared after the listener, is
        // already initialised for the thread to use.
        threads_.emplace_back([this] { accept_loop(); });
    }
    ~Relay() {
        // Set before joining, because the accept loop has no other way to end. The loops test the
        // flag again after each poll, which waits 50 ms at most.
        stopping_ = true;
        for (auto& thread : threads_)
            thread.join();
        ::close(listener_);
    }

    int port() const { return port_of(listener_); }
    // Rebuilds a time point from the stored tick count. Until something has been passed down it is
    // the clock's epoch, so read it only after an answer has arrived.
    Clock::time_point last_byte_down() const {
        return Clock::time_point(Clock::duration(last_down_.load()));
    }

  private:
    void accept_loop() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The timeout keeps the thread from sleeping through a stop request when nobody
            // connects.
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int upstream = connect_to_loopback(upstream_port_);
            // Each connection gets its own thread and its own upstream connection, so a long
            // stream does not hold up another request.
            threads_.emplace_back([this, client, upstream] { pass_on(client, upstream); });
        }
    }

    // One thread serves both directions, handling one read per round. When either side closes or
    // fails, both sockets are closed.
    void pass_on(int client, int upstream) {
        char buffer[65536];
        while (!stopping_) {
            pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(ends, 2, 50) <= 0)
                continue;
            const bool down = ends[1].revents != 0;
            const int from = down ? upstream : client;
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got <= 0)
                break;
            if (::write(down ? client : upstream, buffer, size_t(got)) != got)
                break;
            // Noted after the write and overwritten by each chunk, so the final chunk's time
            // remains. The end of the stream carries no bytes and leaves it unchanged.
            if (down)
                last_down_ = Clock::now().time_since_epoch().count();
        }
        ::close(client);
        ::close(upstream);
    }

    int upstream_port_;
    int listener_;
    // Both atomics are shared between threads: the destructor sets the flag the loops read, and
    // the connection threads store the time the benchmark reads.
    std::atomic<bool> stopping_{false};
    std::atomic<Clock::rep> last_down_{0};
    // Only the accept loop adds, and only it and the destructor (after
    // stopping it) touch the list.
    std::vector<std::thread> threads_;
};

struct Answer {
    double tail_seconds = 0;
    Submission submission;
};

// Follows the steps of submit_to_assistant but has its own polling loop, because the tail needs
// the moment of the successful capture, which wait_for_text does not return.
Answer stream_answer(const AssistantHome& home, const Relay& relay) {
    auto pane = open_assistant(home);
    wait_for_text(*pane, READY_TEXT, 10s, 20ms);
    const int pid = pane_process(*pane, TAVIK_BINARY);
    pane->type("show the disk report");
    const double cpu_before = cpu_seconds(pid);
    const auto start = Clock::now();
    pane->send_keys({"Enter"});
    Clock::time_point seen;
    for (;;) {
        // Taken before the capture, so the time tmux needs to deliver the screen is not charged to
        // the assistant.
        seen = Clock::now();
        if (pane->capture().find(LAST_LINE) != std::string::npos)
            break;
        if (seen - start > 60s)
            throw std::runtime_error("the answer's last line did not appear");
        std::this_thread::sleep_for(FAST_POLL);
    }
    Answer answer;
    // Both times come from the same steady clock. A last byte at 1.200 s and a capture begun at
    // 1.235 s give 0.035 s, printed as 35.0 ms.
    answer.tail_seconds = std::chrono::duration<double>(seen - relay.last_byte_down()).count();
    answer.submission.seconds = std::chrono::duration<double>(seen - start).count();
    answer.submission.cpu_seconds = cpu_seconds(pid) - cpu_before;
    answer.submission.peak_rss_mb = memory_mb(pid, "VmHWM");
    return answer;
}

// Searches from the end because the scheme has a colon as well. Without a number after it, stoi
// throws and the benchmark fails.
int port_in(const std::string& url) {
    const auto colon = url.rfind(':');
    return std::stoi(url.substr(colon + 1));
}

}  // namespace

int main() try {
    tavik::testing::TempDir files;
    tavik::standin::StandinProcess standin;
    const std::string api =
        serve_markdown_answer(standin, files.path(), ANSWER_BYTES, LAST_LINE, "4");
    Relay relay(port_in(api.substr(0, api.rfind('/'))));
    AssistantHome home("http://127.0.0.1:" + std::to_string(relay.port()) + "/v1");
    std::vector<double> tails, totals, curls, cpu, peak;
    for (int run = 1; run <= RUNS; ++run) {
        const Answer answer = stream_answer(home, relay);
        curls.push_back(curl_chat_seconds(api + "/chat/completions", ANSWER_BYTES));
        std::fprintf(stderr, "%s run %d: tail %.1f ms, %.3f s (curl %.3f s), cpu %.2f s\n", NAME,
                     run, 1000 * answer.tail_seconds, answer.submission.seconds, curls.back(),
                     answer.submission.cpu_seconds);
        tails.push_back(1000 * answer.tail_seconds);
        totals.push_back(answer.submission.seconds);
        cpu.push_back(answer.submission.cpu_seconds);
        peak.push_back(answer.submission.peak_rss_mb);
    }
    // The tail is printed in milliseconds and without a ratio, as curl has no screen to compare
    // with; the whole answer is the part set against curl.
    print_figure(NAME, median(tails), "ms");
    print_figure(std::string(NAME) + ".answer", median(totals), "s");
    print_figure(std::string(NAME) + ".curl", median(curls), "s");
    print_ratio(std::string(NAME) + ".answer", median(totals), median(curls));
    print_figure(std::string(NAME) + ".cpu", median(cpu), "s");
    print_figure(std::string(NAME) + ".peak_rss", median(peak), "MB");
    return 0;
} catch (const std::exception& error) {
    // By now the objects of main are already destroyed, so the session, relay and temporary files
    // are gone when the error is printed.
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
