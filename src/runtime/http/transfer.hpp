#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/http/content_decoder.hpp"
#include "runtime/http/line_splitter.hpp"
#include "runtime/http/message.hpp"

namespace tavik::runtime::http {

namespace asio = boost::asio;

class MultiDriver;

// Everything curl needs for one exchange, already validated.
struct PreparedRequest {
    std::string url;
    std::string host_key;  // scheme://host:port, for the per-host cap
    std::string method;
    std::optional<std::string> body;
    Headers headers;
    Timeouts timeouts;
    bool verify_tls = true;
    std::optional<std::string> ca_file;
    std::optional<std::string> ca_dir;
    std::size_t max_line_bytes = DEFAULT_MAX_LINE_BYTES;
    std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
    std::size_t max_stream_bytes = DEFAULT_MAX_BODY_BYTES;
    std::size_t max_error_body_bytes = DEFAULT_MAX_ERROR_BODY_BYTES;
};

// One request on its way through a MultiDriver: the easy handle, what has
// arrived so far and the single coroutine waiting for news.
class Transfer : public std::enable_shared_from_this<Transfer> {
  public:
    enum class Mode { whole_body, lines };
    enum class Phase { idle, queued, connecting, sending, receiving, finished };

    Transfer(std::shared_ptr<MultiDriver> driver, PreparedRequest request, Mode mode);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void start();
    // Waits for news. Cancelling the waiting coroutine aborts the transfer
    // at once and throws operation_aborted.
    asio::awaitable<void> wait();
    // Ends the transfer with `error` and wakes the waiter.
    void fail(std::exception_ptr error);

    bool headers_done() const { return headers_done_; }
    bool finished() const { return phase_ == Phase::finished; }
    // The failure that ended the transfer, if any.
    std::exception_ptr error() const { return error_; }
    int status() const { return status_; }
    const Headers& headers() const { return headers_; }
    std::string take_body() { return std::move(body_); }
    // Lines received since the last call; lets a paused transfer read on.
    LineBatch take_lines();
    // Where the consumer of take_lines() hands its finished batches back.
    const std::shared_ptr<SpareBatches>& spare_batches() const { return spares_; }
    bool has_lines() const { return !lines_.empty(); }

    // For MultiDriver.
    CURL* easy() const { return easy_; }
    const std::string& host_key() const { return request_.host_key; }
    bool in_multi = false;
    bool holds_slot = false;
    bool dirty = false;
    void enter(Phase phase);
    void on_done(CURLcode result);
    void notify();

  private:
    // curl is C: no exception may unwind through it. Each callback is a
    // noexcept trampoline into a member that may throw; a failure is kept
    // as the transfer's error and curl is told to abort, so the awaiting
    // coroutine receives it.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count,
                                 void* self) noexcept;
    static std::size_t on_write(char* data, std::size_t size, std::size_t count,
                                void* self) noexcept;
    static int on_prereq(void* self, char*, char*, int, int) noexcept;
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t,
                           curl_off_t uploaded) noexcept;
    template <class Result, class Call>
    Result guarded(Result abort, Call call) noexcept;
    void header_line(std::string_view line);
    std::size_t receive(std::string_view piece);
    void keep_body(std::string_view piece);
    // An answer of an error status is read whole (bounded), also when lines
    // were asked for.
    bool reads_whole_body() const { return mode_ == Mode::whole_body || status_ >= 400; }
    void split(std::string_view decoded);
    // Decodes what waits in compressed_ until enough lines wait for the
    // consumer (or all of it, when `all`).
    void drain(bool all);
    bool has_backlog() const {
        return compressed_at_ < compressed_.size() || (decoder_ && decoder_->pending());
    }
    void progress(curl_off_t uploaded);
    void configure();
    std::optional<Duration> limit() const;
    void arm_watchdog();
    void on_watchdog();
    void touch() { last_activity_ = std::chrono::steady_clock::now(); }

    std::shared_ptr<MultiDriver> driver_;
    PreparedRequest request_;
    Mode mode_;
    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};

    Phase phase_ = Phase::idle;
    std::chrono::steady_clock::time_point last_activity_;
    std::optional<asio::steady_timer> watchdog_;
    unsigned watchdog_generation_ = 0;
    asio::experimental::channel<void(boost::system::error_code)> wake_;

    int status_ = 0;
    Headers headers_;
    bool headers_done_ = false;
    std::string body_;
    bool error_body_cut_ = false;  // the rest of an error body was not read
    std::unique_ptr<ContentDecoder> decoder_;
    bool decoded_input_ = false;
    std::string scratch_;  // decoded bytes on their way to the splitter
    // A compressed piece not yet decoded: decoding waits while the consumer
    // is behind, so memory follows the consumer, not the compression ratio.
    std::string compressed_;
    std::size_t compressed_at_ = 0;
    std::size_t streamed_bytes_ = 0;  // decoded bytes of a streamed answer
    LineSplitter splitter_;
    LineBatch lines_;
    std::shared_ptr<SpareBatches> spares_ = std::make_shared<SpareBatches>();
    std::size_t pending_bytes_ = 0;
    bool paused_ = false;
    curl_off_t uploaded_ = 0;
    std::exception_ptr error_;
};

}  // namespace tavik::runtime::http
