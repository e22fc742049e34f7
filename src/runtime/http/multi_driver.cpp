/*
 * Runs curl's multi interface on an Asio executor. curl says through on_socket() and on_timer()
 * which sockets and which time-out it waits for; the driver turns these into Asio waits and
 * reports back through socket_action(). After each such call it handles kept failures, collects
 * finished transfers and wakes their coroutines, in that order. With a per-host cap, hosts_ counts
 * the running transfers and queues the rest. Transfers are listed by weak pointers, so the lists
 * do not keep them alive.
 */
#include "runtime/http/multi_driver.hpp"

#include <poll.h>

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/http/errors.hpp"
#include "runtime/http/transfer.hpp"

namespace tavik::runtime::http {

namespace {

constexpr int WANT_READ = 1;
constexpr int WANT_WRITE = 2;

int wanted_of(int what) {
    switch (what) {
        case CURL_POLL_IN:
            return WANT_READ;
        case CURL_POLL_OUT:
            return WANT_WRITE;
        case CURL_POLL_INOUT:
            return WANT_READ | WANT_WRITE;
        default:
            return 0;
    }
}

// Asio waits are edge-triggered: when curl leaves bytes in the socket, no
// new readiness arrives for them, so we ask the kernel directly.
bool still_ready(curl_socket_t fd, int direction) {
    // A zero time-out makes poll() return at once. Error and hang-up also count as ready, so curl
    // gets to see them.
    pollfd entry{fd, short(direction == WANT_READ ? POLLIN : POLLOUT), 0};
    return ::poll(&entry, 1, 0) > 0;
}

}  // namespace

MultiDriver::MultiDriver(asio::any_io_executor executor, std::size_t max_connections_per_host)
    : executor_(std::move(executor)), max_per_host_(max_connections_per_host), timer_(executor_) {
    // A function-local static runs the global set-up once per process, however many drivers are
    // made.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw TransportError(TransportErrorKind::other, "curl_global_init failed");
    multi_ = curl_multi_init();
    if (multi_ == nullptr)
        throw TransportError(TransportErrorKind::other, "curl_multi_init failed");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &MultiDriver::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &MultiDriver::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    if (max_per_host_ > 0) {
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, long(max_per_host_));
    }
}

MultiDriver::~MultiDriver() {
    close();
}

void MultiDriver::close() {
    // closing_ also stops a nested call from a coroutine woken further down.
    if (multi_ == nullptr || closing_)
        return;
    // A coroutine woken below may try to start a new request at once.
    closing_ = true;
    // No queued transfer may take a freed slot.
    hosts_.clear();
    // Moved out so that the loop does not walk a list that woken code could change. The transfers
    // have to leave curl before the multi handle is cleaned up.
    auto live = std::move(live_);
    for (auto& weak : live) {
        if (auto transfer = weak.lock()) {
            transfer->fail(std::make_exception_ptr(
                boost::system::system_error(asio::error::operation_aborted)));
        }
    }
    // Cleaning up closes the idle pooled connections; curl reports their
    // sockets as removed while it does so.
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    // Watches that curl did not report as removed are released here, which cancels their pending
    // waits.
    for (auto& [fd, watch] : sockets_)
        unwatch(*watch);
    sockets_.clear();
    timer_.cancel();
}

void MultiDriver::start(const std::shared_ptr<Transfer>& transfer) {
    if (closed() || closing_)
        throw TransportError(TransportErrorKind::other, "the HTTP client is closed");
    // Expired entries are dropped here, so the list does not grow with each request made over the
    // client's life.
    std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
    live_.push_back(transfer);
    if (max_per_host_ > 0) {
        auto& slots = hosts_[transfer->host_key()];
        // With a cap of 2 and two active, the third transfer waits in the queue without being
        // given to curl.
        if (slots.active >= max_per_host_) {
            slots.waiting.push_back(transfer);
            transfer->enter(Transfer::Phase::queued);
            return;
        }
    }
    add(transfer);
}

void MultiDriver::add(const std::shared_ptr<Transfer>& transfer) {
    if (max_per_host_ > 0) {
        // The slot is counted before curl is called, so a failure below gives it back through
        // remove().
        ++hosts_[transfer->host_key()].active;
        transfer->holds_slot = true;
    }
    transfer->enter(Transfer::Phase::connecting);
    CURLMcode code = curl_multi_add_handle(multi_, transfer->easy());
    // curl may call back while adding the handle, and such a callback may have failed. in_multi
    // must be set first so that failing the transfer also takes the handle out of curl.
    if (failure_) {
        transfer->in_multi = code == CURLM_OK;
        raise_failure();
        return;
    }
    if (code != CURLM_OK) {
        transfer->fail(std::make_exception_ptr(
            TransportError(TransportErrorKind::other, curl_multi_strerror(code))));
        return;
    }
    transfer->in_multi = true;
}

void MultiDriver::remove(Transfer& transfer) {
    // Both flags are cleared before the calls they guard, so a repeated or nested remove() does
    // nothing twice.
    if (transfer.in_multi) {
        transfer.in_multi = false;
        curl_multi_remove_handle(multi_, transfer.easy());
    }
    if (transfer.holds_slot) {
        transfer.holds_slot = false;
        release_slot(transfer.host_key());
    }
}

void MultiDriver::release_slot(const std::string& host) {
    auto it = hosts_.find(host);
    // close() empties hosts_ first, so transfers it ends find no entry and start nothing.
    if (it == hosts_.end())
        return;
    auto& slots = it->second;
    // One freed slot admits one waiting transfer: at a cap of 2, active drops to 1 and add()
    // brings it back to 2.
    --slots.active;
    while (!slots.waiting.empty()) {
        auto next = slots.waiting.front().lock();
        slots.waiting.pop_front();
        // A queued transfer may have been dropped or ended while it waited; such entries are
        // skipped.
        if (next && !next->finished()) {
            add(next);
            // Leave at once: if add() fails the transfer, this function is entered again and may
            // erase the entry that `slots` refers to.
            return;
        }
    }
    if (slots.active == 0)
        hosts_.erase(it);
}

void MultiDriver::mark_dirty(Transfer& transfer) {
    // The flag keeps a transfer from being listed twice for the same wake-up.
    if (transfer.dirty)
        return;
    transfer.dirty = true;
    dirty_.push_back(transfer.weak_from_this());
}

int MultiDriver::on_socket(CURL* easy, curl_socket_t fd, int what, void* self_ptr,
                           void* watch) noexcept {
    auto* self = static_cast<MultiDriver*>(self_ptr);
    // An exception must not pass through curl's C code, so it is kept and raised once curl has
    // returned.
    try {
        self->watch_socket(fd, what, static_cast<SocketWatch*>(watch));
        return 0;
    } catch (...) {
        self->keep_failure(easy);
        return -1;
    }
}

void MultiDriver::keep_failure(CURL* easy) noexcept {
    if (failure_) {
        // A second failure for another transfer: end them all.
        if (failed_easy_ != easy)
            failed_easy_ = nullptr;
        return;
    }
    // A null failed_easy_ means the failure concerns the whole driver, as it does when the timer
    // cannot be armed.
    failure_ = std::current_exception();
    failed_easy_ = easy;
}

// Called once curl has returned: failing a transfer takes it out of curl.
void MultiDriver::raise_failure() {
    if (!failure_)
        return;
    // Both fields are cleared before a transfer is failed, since that may call curl again and
    // record a new failure.
    auto failure = std::exchange(failure_, nullptr);
    CURL* easy = std::exchange(failed_easy_, nullptr);
    if (easy != nullptr) {
        Transfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        if (transfer != nullptr)
            transfer->fail(failure);
        return;
    }
    // A copy, because failing a transfer may wake code that changes live_.
    auto live = live_;
    for (auto& weak : live) {
        if (auto transfer = weak.lock())
            transfer->fail(failure);
    }
}

void MultiDriver::watch_socket(curl_socket_t fd, int what, SocketWatch* watch) {
    if (what == CURL_POLL_REMOVE) {
        if (watch != nullptr) {
            unwatch(*watch);
            sockets_.erase(fd);
        }
        return;
    }
    std::shared_ptr<SocketWatch> entry;
    if (watch == nullptr) {
        entry = std::make_shared<SocketWatch>(executor_, fd);
        sockets_[fd] = entry;
        // curl hands this pointer back in later callbacks for the socket. It is null the first
        // time, which is how a new socket is told apart.
        curl_multi_assign(multi_, fd, entry.get());
    } else {
        entry = sockets_.at(fd);
    }
    entry->wanted = wanted_of(what);
    arm(entry);
}

void MultiDriver::unwatch(SocketWatch& watch) {
    // Cancelling does not recall a handler that is already queued; on_ready() checks this flag and
    // ignores it.
    watch.removed = true;
    // curl owns and closes the socket; release() only forgets it and
    // cancels our waits.
    watch.descriptor.release();
}

void MultiDriver::arm(const std::shared_ptr<SocketWatch>& watch) {
    // At most one wait per direction is pending. The handlers hold the driver and the watch, so
    // both outlive the wait.
    if ((watch->wanted & WANT_READ) && !watch->reading) {
        watch->reading = true;
        watch->descriptor.async_wait(
            asio::posix::descriptor_base::wait_read,
            [self = shared_from_this(), watch](boost::system::error_code ec) {
                watch->reading = false;
                if (!ec)
                    self->on_ready(watch, WANT_READ);
            });
    }
    if ((watch->wanted & WANT_WRITE) && !watch->writing) {
        watch->writing = true;
        watch->descriptor.async_wait(
            asio::posix::descriptor_base::wait_write,
            [self = shared_from_this(), watch](boost::system::error_code ec) {
                watch->writing = false;
                if (!ec)
                    self->on_ready(watch, WANT_WRITE);
            });
    }
}

void MultiDriver::on_ready(const std::shared_ptr<SocketWatch>& watch, int direction) {
    if (watch->removed || closed())
        return;
    // Read before curl runs, because curl may drop the socket during the call and the descriptor
    // then no longer holds it. The state is checked again afterwards for the same reason.
    curl_socket_t fd = watch->descriptor.native_handle();
    socket_action(fd, direction == WANT_READ ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    if (watch->removed || closed() || !(watch->wanted & direction))
        return;
    if (still_ready(fd, direction)) {
        // Yield to other work between rounds instead of looping here.
        bool& busy = direction == WANT_READ ? watch->reading : watch->writing;
        // Marks the direction as waiting although no wait is pending, so arm() does not add one
        // before the posted round runs.
        busy = true;
        asio::post(executor_, [self = shared_from_this(), watch, direction] {
            (direction == WANT_READ ? watch->reading : watch->writing) = false;
            self->on_ready(watch, direction);
        });
        return;
    }
    arm(watch);
}

int MultiDriver::on_timer(CURLM*, long timeout_ms, void* self_ptr) noexcept {
    auto* self = static_cast<MultiDriver*>(self_ptr);
    try {
        self->arm_timer(timeout_ms);
        return 0;
    } catch (...) {
        self->keep_failure(nullptr);
        return -1;
    }
}

void MultiDriver::arm_timer(long timeout_ms) {
    // curl passes -1 to delete its timer.
    if (timeout_ms < 0) {
        timer_.cancel();
        return;
    }
    // Never act from inside curl: even "now" goes through the loop.
    timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    // Setting a new expiry cancels the previous wait, whose handler then sees an error and does
    // nothing. The weak pointer keeps a long time-out from holding the driver alive.
    timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto driver = weak.lock();
        if (!ec && driver && !driver->closed())
            driver->socket_action(CURL_SOCKET_TIMEOUT, 0);
    });
}

void MultiDriver::socket_action(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    // Waking comes last, when curl has returned and the finished transfers have been taken out, so
    // a coroutine may start new requests from there.
    raise_failure();
    collect_finished();
    flush();
}

void MultiDriver::collect_finished() {
    int left = 0;
    // Checked each round, since finishing a transfer may close the driver.
    while (!closed()) {
        CURLMsg* message = curl_multi_info_read(multi_, &left);
        if (message == nullptr)
            break;
        if (message->msg != CURLMSG_DONE)
            continue;
        // Copied out first: removing the handle from curl invalidates the message.
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        remove(*transfer);
        transfer->on_done(result);
    }
}

// Waking a coroutine may run it right here; it may start or drop other
// transfers, so the list is taken before anyone is woken.
void MultiDriver::flush() {
    // Woken coroutines may mark further transfers, so this repeats until the list stays empty.
    while (!dirty_.empty()) {
        auto woken = std::move(dirty_);
        dirty_.clear();
        for (auto& weak : woken) {
            if (auto transfer = weak.lock())
                transfer->notify();
        }
    }
}

}  // namespace tavik::runtime::http
