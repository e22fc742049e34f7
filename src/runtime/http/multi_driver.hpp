#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tavik::runtime::http {

namespace asio = boost::asio;

class Transfer;

// One curl multi handle (one connection pool) driven by the Asio loop:
// curl tells us which sockets and which time-out to watch, and we call
// curl_multi_socket_action when one of them is due. Transfers are notified
// only after curl has returned, never from inside a curl callback, so a
// woken coroutine may freely start, pause or drop transfers.
class MultiDriver : public std::enable_shared_from_this<MultiDriver> {
  public:
    MultiDriver(asio::any_io_executor executor, std::size_t max_connections_per_host);
    ~MultiDriver();
    MultiDriver(const MultiDriver&) = delete;
    MultiDriver& operator=(const MultiDriver&) = delete;

    const asio::any_io_executor& executor() const { return executor_; }
    bool closed() const { return multi_ == nullptr; }

    // Hands the transfer to curl, or queues it while its host is at the cap.
    void start(const std::shared_ptr<Transfer>& transfer);
    // Takes the transfer out of curl and out of the queue; frees its slot.
    void remove(Transfer& transfer);
    // Called from curl callbacks: the transfer has news for its waiter.
    void mark_dirty(Transfer& transfer);
    // Aborts every transfer and closes the pooled connections.
    void close();

  private:
    struct SocketWatch {
        explicit SocketWatch(asio::any_io_executor ex, curl_socket_t fd) : descriptor(ex, fd) {}
        asio::posix::stream_descriptor descriptor;
        int wanted = 0;
        bool reading = false;
        bool writing = false;
        bool removed = false;
    };
    struct HostSlots {
        std::size_t active = 0;
        std::deque<std::weak_ptr<Transfer>> waiting;
    };

    // noexcept trampolines: no exception may unwind through curl. A failure
    // is kept and, once curl has returned, ends the transfer it concerns
    // (every transfer, for the shared timer).
    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* watch) noexcept;
    static int on_timer(CURLM* multi, long timeout_ms, void* self) noexcept;
    void keep_failure(CURL* easy) noexcept;
    void raise_failure();
    void arm_timer(long timeout_ms);
    void watch_socket(curl_socket_t fd, int what, SocketWatch* watch);
    void unwatch(SocketWatch& watch);
    void arm(const std::shared_ptr<SocketWatch>& watch);
    void on_ready(const std::shared_ptr<SocketWatch>& watch, int direction);
    void socket_action(curl_socket_t fd, int events);
    void collect_finished();
    void flush();
    void add(const std::shared_ptr<Transfer>& transfer);
    void release_slot(const std::string& host);

    asio::any_io_executor executor_;
    std::size_t max_per_host_;
    CURLM* multi_ = nullptr;
    bool closing_ = false;
    asio::steady_timer timer_;
    std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
    std::map<std::string, HostSlots> hosts_;
    std::vector<std::weak_ptr<Transfer>> live_;
    std::vector<std::weak_ptr<Transfer>> dirty_;
    std::exception_ptr failure_;   // from a callback, for raise_failure()
    CURL* failed_easy_ = nullptr;  // the transfer it concerns; null: all
};

}  // namespace tavik::runtime::http
