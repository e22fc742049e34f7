#include "runtime/http/transfer.hpp"

#include <climits>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/http/content_decoder.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/http/multi_driver.hpp"

namespace tavik::runtime::http {

namespace {

using Clock = std::chrono::steady_clock;

// Large reads mean fewer callbacks per megabyte; curl hands over whatever
// the socket has, so this never delays a small event.
constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;
// A streamed answer stops being read from the socket once this much waits
// for the consumer (back-pressure instead of unbounded buffering).
constexpr std::size_t PAUSE_THRESHOLD_BYTES = 1024 * 1024;
// curl has no "no limit" for connecting (0 means its own 300 s default).
constexpr long UNLIMITED_CONNECT_MS = LONG_MAX / 2;

TransportErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return TransportErrorKind::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return TransportErrorKind::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
            return TransportErrorKind::tls;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return TransportErrorKind::broken;
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return TransportErrorKind::malformed;
        default:
            return TransportErrorKind::other;
    }
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<MultiDriver> driver, PreparedRequest request, Mode mode,
                   std::size_t max_line_bytes)
    : driver_(std::move(driver)),
      request_(std::move(request)),
      mode_(mode),
      wake_(driver_->executor(), 1),
      splitter_(max_line_bytes) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr)
        throw TransportError(TransportErrorKind::other, "curl_easy_init failed");
    try {
        configure();
    } catch (...) {
        curl_slist_free_all(header_list_);
        curl_easy_cleanup(easy_);
        throw;
    }
}

Transfer::~Transfer() {
    driver_->remove(*this);
    curl_easy_cleanup(easy_);
    curl_slist_free_all(header_list_);
}

void Transfer::configure() {
    const auto& r = request_;
    curl_easy_setopt(easy_, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // A URL from configuration must not reach local files or other protocols.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
    curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);

    if (r.method == "GET" && !r.body) {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
        if (r.body || r.method == "POST") {
            const std::string& body = r.body ? *r.body : body_;  // body_ is empty here
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
        }
        if (r.method != "POST")
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    // We undo content encodings ourselves (see ContentDecoder), so curl
    // passes bodies through and the caller's Accept-Encoding, if any, is sent
    // as given.
    curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    auto append = [this](const std::string& field) {
        curl_slist* next = curl_slist_append(header_list_, field.c_str());
        if (next == nullptr)
            throw std::bad_alloc();
        header_list_ = next;
    };
    if (!find_header(r.headers, "Accept-Encoding"))
        append("Accept-Encoding: gzip, deflate, br");
    for (const auto& [name, value] : r.headers) {
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // No 100-continue round trip before a body.
    append("Expect:");
    // Without this curl labels raw bodies as form data.
    if (r.body && !find_header(r.headers, "Content-Type"))
        append("Content-Type:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, r.verify_tls ? 1L : 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, r.verify_tls ? 2L : 0L);
    if (r.ca_file)
        curl_easy_setopt(easy_, CURLOPT_CAINFO, r.ca_file->c_str());
    if (r.ca_dir)
        curl_easy_setopt(easy_, CURLOPT_CAPATH, r.ca_dir->c_str());

    long connect_ms = r.timeouts.connect ? long(r.timeouts.connect->count()) : UNLIMITED_CONNECT_MS;
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, std::max(connect_ms, 1L));
    // CURLOPT_TIMEOUT stays 0: an answer stream may last as long as it likes.

    // Upload progress is only needed to time the sending of a body.
    if (r.body && !r.body->empty() && (r.timeouts.write || r.timeouts.read)) {
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    }
}

void Transfer::start() {
    driver_->start(shared_from_this());
}

std::optional<Duration> Transfer::limit() const {
    switch (phase_) {
        case Phase::queued:
            return request_.timeouts.pool;
        case Phase::sending:
            return request_.timeouts.write;
        case Phase::receiving:
            return request_.timeouts.read;
        default:
            return std::nullopt;
    }
}

void Transfer::enter(Phase phase) {
    if (phase_ == Phase::finished)
        return;
    phase_ = phase;
    touch();
    arm_watchdog();
}

// One timer per transfer, re-armed lazily: activity only stamps a time, and
// the timer compares against it when it fires.
void Transfer::arm_watchdog() {
    ++watchdog_generation_;
    auto bound = limit();
    if (!bound) {
        if (watchdog_)
            watchdog_->cancel();
        return;
    }
    if (!watchdog_)
        watchdog_.emplace(driver_->executor());
    watchdog_->expires_at(last_activity_ + *bound);
    watchdog_->async_wait(
        [weak = weak_from_this(), generation = watchdog_generation_](boost::system::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || generation != self->watchdog_generation_)
                return;
            self->on_watchdog();
        });
}

void Transfer::on_watchdog() {
    auto bound = limit();
    if (!bound)
        return;
    auto idle = Clock::now() - last_activity_;
    if (idle < *bound) {
        arm_watchdog();
        return;
    }
    auto seconds = std::chrono::duration<double>(*bound).count();
    std::string what = phase_ == Phase::queued    ? "waiting for a free connection"
                       : phase_ == Phase::sending ? "sending the request"
                                                  : "waiting for the answer";
    fail(std::make_exception_ptr(TransportError(
        TransportErrorKind::timeout,
        fmt::format("timed out after {:g} s without progress while {}", seconds, what))));
}

asio::awaitable<void> Transfer::wait() {
    auto [ec] = co_await wake_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        fail(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)));
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

void Transfer::notify() {
    dirty = false;
    wake_.try_send(boost::system::error_code{});
}

void Transfer::fail(std::exception_ptr error) {
    if (phase_ == Phase::finished)
        return;
    driver_->remove(*this);
    error_ = std::move(error);
    phase_ = Phase::finished;
    ++watchdog_generation_;
    if (watchdog_)
        watchdog_->cancel();
    notify();
}

void Transfer::on_done(CURLcode result) {
    if (phase_ == Phase::finished)
        return;
    if (result == CURLE_OK) {
        try {
            if (decoder_ && decoded_input_)
                decoder_->finish();
            if (mode_ == Mode::lines)
                splitter_.finish(lines_);
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    // Our own verdict (an over-long line) explains a write error better than curl can.
    if (result != CURLE_OK && !error_) {
        std::string detail = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(result);
        error_ = std::make_exception_ptr(TransportError(kind_of(result), detail));
    }
    phase_ = Phase::finished;
    ++watchdog_generation_;
    if (watchdog_)
        watchdog_->cancel();
    driver_->mark_dirty(*this);
}

LineBatch Transfer::take_lines() {
    LineBatch taken = std::exchange(lines_, spares_->take());
    // The next batch is likely as large: room for it at once instead of
    // growing by copies.
    lines_.reserve(taken.bytes(), taken.size());
    pending_bytes_ = 0;
    if (paused_ && !finished()) {
        paused_ = false;
        // May call on_write at once with the data curl held back; those lines
        // wait in lines_ for the next call.
        curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    return taken;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    self->touch();
    if (self->phase_ == Phase::sending)
        self->enter(Phase::receiving);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a 1xx one): forget the previous fields.
        self->headers_.clear();
    } else if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            self->status_ = int(status);
            self->decoder_ = ContentDecoder::for_encoding(
                find_header(self->headers_, "Content-Encoding").value_or(""));
            self->headers_done_ = true;
            self->driver_->mark_dirty(*self);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        self->headers_.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::size_t bytes = size * count;
    self->touch();
    if (self->mode_ == Mode::lines && self->pending_bytes_ >= PAUSE_THRESHOLD_BYTES) {
        self->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t lines_before = self->lines_.size();
    std::size_t bytes_before = self->lines_.bytes();
    try {
        std::string_view piece(data, bytes);
        if (self->decoder_) {
            self->decoded_input_ = true;
            std::string& target = self->mode_ == Mode::whole_body ? self->body_ : self->scratch_;
            self->decoder_->decode(piece, target);
            piece = self->scratch_;
        } else if (self->mode_ == Mode::whole_body) {
            self->body_.append(piece);
        }
        if (self->mode_ == Mode::lines)
            self->splitter_.feed(piece, self->lines_);
        self->scratch_.clear();
    } catch (...) {
        self->error_ = std::current_exception();
        return 0;  // curl ends the transfer with a write error
    }
    // Only complete lines count: a long partial line must not pause the
    // transfer, or nothing would ever be taken to resume it.
    self->pending_bytes_ +=
        (self->lines_.bytes() - bytes_before) + (self->lines_.size() - lines_before);
    if (!self->lines_.empty())
        self->driver_->mark_dirty(*self);
    return bytes;
}

int Transfer::on_prereq(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_ptr);
    bool has_body = self->request_.body && !self->request_.body->empty();
    self->enter(has_body ? Phase::sending : Phase::receiving);
    return CURL_PREREQFUNC_OK;
}

int Transfer::on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->phase_ != Phase::sending)
        return 0;
    if (uploaded >= curl_off_t(self->request_.body->size())) {
        self->enter(Phase::receiving);
    } else if (uploaded > self->uploaded_) {
        self->uploaded_ = uploaded;
        self->touch();
    }
    return 0;
}

}  // namespace tavik::runtime::http
