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
// for the consumer (back-pressure instead of unbounded buffering). A sender
// faster than the consumer fills every batch in flight, each of them fresh
// memory to fault in: at a megabyte a batch the faults cost a one-shot
// answer more than the pauses an eighth of that brings, and every batch in
// flight counts in its peak memory. Below this, the pauses themselves begin
// to cost a fast stream its speed.
constexpr std::size_t PAUSE_THRESHOLD_BYTES = 128 * 1024;
// What a batch holds at most but for a partial line: the transfer pauses
// once the pause threshold is reached, and one read comes on top.
constexpr std::size_t FULL_BATCH_BYTES =
    PAUSE_THRESHOLD_BYTES + static_cast<std::size_t>(RECEIVE_BUFFER_BYTES);
// How much one decoding step may inflate at a time.
constexpr std::size_t DECODE_STEP_BYTES = 256 * 1024;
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

TransportError body_too_large(std::size_t limit) {
    return TransportError(TransportErrorKind::malformed,
                          fmt::format("answer body larger than {} bytes", limit));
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

Transfer::Transfer(std::shared_ptr<MultiDriver> driver, PreparedRequest request, Mode mode)
    : driver_(std::move(driver)),
      request_(std::move(request)),
      mode_(mode),
      wake_(driver_->executor(), 1),
      splitter_(request_.max_line_bytes) {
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
    const auto& deadline = request_.timeouts.deadline;
    if (!bound && !deadline) {
        if (watchdog_)
            watchdog_->cancel();
        return;
    }
    if (!watchdog_)
        watchdog_.emplace(driver_->executor());
    auto expiry = bound ? last_activity_ + *bound : Clock::time_point::max();
    if (deadline && *deadline < expiry)
        expiry = *deadline;
    watchdog_->expires_at(expiry);
    watchdog_->async_wait(
        [weak = weak_from_this(), generation = watchdog_generation_](boost::system::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || generation != self->watchdog_generation_)
                return;
            self->on_watchdog();
        });
}

void Transfer::on_watchdog() {
    if (const auto& deadline = request_.timeouts.deadline; deadline && Clock::now() >= *deadline) {
        fail(std::make_exception_ptr(TransportError(
            TransportErrorKind::timeout, "timed out: the exchange did not end within its limit")));
        return;
    }
    auto bound = limit();
    if (!bound) {
        arm_watchdog();
        return;
    }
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
    // An error body cut at its bound ends the read early; the answer
    // itself is complete enough.
    if (result == CURLE_WRITE_ERROR && error_body_cut_ && !error_)
        result = CURLE_OK;
    if (result == CURLE_OK) {
        try {
            if (mode_ == Mode::lines && !reads_whole_body())
                drain(true);
            if (decoder_ && decoded_input_ && !error_body_cut_)
                decoder_->finish();
            if (mode_ == Mode::lines && reads_whole_body()) {
                // The bounded error body, for raise_for_status().
                LineSplitter whole(body_.size() + 1);
                whole.feed(body_, lines_);
                whole.finish(lines_);
                body_.clear();
            } else if (mode_ == Mode::lines) {
                splitter_.finish(lines_);
            }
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
    if (has_backlog() && !finished()) {
        try {
            drain(false);
        } catch (...) {
            fail(std::current_exception());
        }
    }
    if (paused_ && !finished() && !has_backlog()) {
        paused_ = false;
        // May call on_write at once with the data curl held back; those lines
        // wait in lines_ for the next call. When that write fails (the answer
        // grew past its bound), curl ends the transfer here but tells the
        // multi handle nothing until the socket stirs, and a server that has
        // sent everything never stirs it: the failure is ours to report now.
        if (const CURLcode result = curl_easy_pause(easy_, CURLPAUSE_CONT); result != CURLE_OK) {
            std::exception_ptr error = error_;
            if (!error)
                error = std::make_exception_ptr(
                    TransportError(kind_of(result), curl_easy_strerror(result)));
            fail(error);
        }
    }
    return taken;
}

template <class Result, class Call>
Result Transfer::guarded(Result abort, Call call) noexcept {
    try {
        return call();
    } catch (...) {
        if (!error_)
            error_ = std::current_exception();
        return abort;
    }
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count,
                                void* self_ptr) noexcept {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::size_t bytes = size * count;
    return self->guarded(std::size_t(0), [&] {
        self->header_line(std::string_view(data, bytes));
        return bytes;
    });
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count,
                               void* self_ptr) noexcept {
    auto* self = static_cast<Transfer*>(self_ptr);
    // 0 makes curl end the transfer with a write error.
    return self->guarded(std::size_t(0),
                         [&] { return self->receive(std::string_view(data, size * count)); });
}

int Transfer::on_prereq(void* self_ptr, char*, char*, int, int) noexcept {
    auto* self = static_cast<Transfer*>(self_ptr);
    return self->guarded(int(CURL_PREREQFUNC_ABORT), [&] {
        bool has_body = self->request_.body && !self->request_.body->empty();
        self->enter(has_body ? Phase::sending : Phase::receiving);
        return int(CURL_PREREQFUNC_OK);
    });
}

int Transfer::on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t,
                          curl_off_t uploaded) noexcept {
    auto* self = static_cast<Transfer*>(self_ptr);
    // Any value but 0 aborts the transfer.
    return self->guarded(1, [&] {
        self->progress(uploaded);
        return 0;
    });
}

void Transfer::header_line(std::string_view line) {
    touch();
    if (phase_ == Phase::sending)
        enter(Phase::receiving);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a 1xx one): forget the previous fields.
        headers_.clear();
    } else if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            status_ = int(status);
            if (mode_ == Mode::whole_body && status_ < 400) {
                // Refused before a byte of it is read, when the size is announced.
                curl_off_t announced = -1;
                curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
                if (announced > 0 && std::size_t(announced) > request_.max_body_bytes)
                    throw body_too_large(request_.max_body_bytes);
            }
            decoder_ = ContentDecoder::for_encoding(
                find_header(headers_, "Content-Encoding").value_or(""));
            headers_done_ = true;
            driver_->mark_dirty(*this);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        headers_.emplace_back(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
    }
}

std::size_t Transfer::receive(std::string_view piece) {
    const std::size_t bytes = piece.size();
    touch();
    if (reads_whole_body()) {
        if (decoder_) {
            decoded_input_ = true;
            decoder_->decode_all(piece, scratch_, DECODE_STEP_BYTES, [this](std::string_view out) {
                if (!error_body_cut_)
                    keep_body(out);
            });
        } else {
            keep_body(piece);
        }
        return error_body_cut_ ? 0 : bytes;
    }
    if (pending_bytes_ >= PAUSE_THRESHOLD_BYTES || has_backlog()) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (decoder_) {
        decoded_input_ = true;
        compressed_.assign(piece);
        compressed_at_ = 0;
        drain(false);
    } else {
        split(piece);
    }
    return bytes;
}

void Transfer::drain(bool all) {
    while (has_backlog() && (all || pending_bytes_ < PAUSE_THRESHOLD_BYTES)) {
        scratch_.clear();
        std::string_view rest = std::string_view(compressed_).substr(compressed_at_);
        std::size_t used = decoder_->decode(rest, scratch_, DECODE_STEP_BYTES);
        if (used == 0 && scratch_.empty() && !decoder_->pending())
            ContentDecoder::stuck();
        compressed_at_ += used;
        split(scratch_);
    }
    scratch_.clear();
    if (compressed_at_ == compressed_.size()) {
        compressed_.clear();
        compressed_at_ = 0;
    }
}

void Transfer::split(std::string_view decoded) {
    streamed_bytes_ += decoded.size();
    if (streamed_bytes_ > request_.max_stream_bytes)
        throw TransportError::stream_too_large(request_.max_stream_bytes);
    std::size_t lines_before = lines_.size();
    std::size_t bytes_before = lines_.bytes();
    // A batch that must grow takes at once the room of a batch the transfer
    // pauses at: growing by doubling copied a fast answer's batches over and
    // over into fresh memory, whose page faults cost more than the copies.
    if (bytes_before + decoded.size() > lines_.capacity())
        lines_.reserve(FULL_BATCH_BYTES, lines_before);
    splitter_.feed(decoded, lines_);
    // Only complete lines count: a long partial line must not pause the
    // transfer, or nothing would ever be taken to resume it.
    pending_bytes_ += (lines_.bytes() - bytes_before) + (lines_.size() - lines_before);
    if (!lines_.empty())
        driver_->mark_dirty(*this);
}

void Transfer::keep_body(std::string_view piece) {
    if (status_ >= 400) {
        std::size_t room =
            request_.max_error_body_bytes - std::min(body_.size(), request_.max_error_body_bytes);
        if (piece.size() > room) {
            body_.append(piece.substr(0, room));
            error_body_cut_ = true;
            return;
        }
    } else if (piece.size() > request_.max_body_bytes - body_.size()) {
        throw body_too_large(request_.max_body_bytes);
    }
    body_.append(piece);
}

void Transfer::progress(curl_off_t uploaded) {
    if (phase_ != Phase::sending)
        return;
    if (uploaded >= curl_off_t(request_.body->size())) {
        enter(Phase::receiving);
    } else if (uploaded > uploaded_) {
        uploaded_ = uploaded;
        touch();
    }
}

}  // namespace tavik::runtime::http
