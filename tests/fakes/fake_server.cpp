/*
 * Serves scripted HTTP answers from a loopback port on a background thread and records the
 * requests it gets. A request passes from the pre-routing hook to the shared route, which stores
 * it, looks up the handler for its path and hands the resulting Script to apply(), where it
 * becomes a normal, streamed, stalled or broken response. Handlers, recorded requests and client
 * ports are shared between the server's threads and the test under mutex_. The stopping_ flag is
 * shared with the response callbacks, and stop() sets it first so that scripts still sleeping let
 * their threads go.
 */
#include "fakes/fake_server.hpp"

#include <strings.h>

#include <stdexcept>

#include <httplib.h>
#include <zlib.h>

namespace tavik::testing {

namespace {

using Stopping = std::shared_ptr<std::atomic<bool>>;

// Stand-by name for the client's Accept-Encoding; the route maps it back, so recorded requests
// show the field as it was sent.
constexpr const char* HIDDEN_ACCEPT_ENCODING = "X-Fake-Server-Accept-Encoding";

// Sleeps in small steps so that stopping the server never waits for a script.
void pause_for(std::chrono::milliseconds delay, const Stopping& stopping) {
    // A delay of zero makes the deadline already due, so the function returns without sleeping.
    auto until = std::chrono::steady_clock::now() + delay;
    while (!*stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Keeps the connection open and silent, and its server thread busy, until stop() sets the flag.
void stall(const Stopping& stopping) {
    while (!*stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Takes the script by value so that its pieces or body can be moved into the callbacks, which the
// library runs after the request handler has returned.
void apply(Script script, httplib::Response& res, const Stopping& stopping) {
    res.status = script.status;
    std::string content_type = "text/plain";
    // Content-Type is held back because the content setters below take it as an argument. If it is
    // given twice the last one wins, while other repeated fields are all added.
    for (const auto& [name, value] : script.headers) {
        if (strcasecmp(name.c_str(), "Content-Type") == 0) {
            content_type = value;
        } else {
            res.set_header(name, value);
        }
    }
    auto ending = script.ending;
    // Pieces take precedence: when there are any, the body is ignored.
    if (!script.pieces.empty()) {
        res.set_chunked_content_provider(
            content_type, [pieces = std::move(script.pieces), ending, stopping](
                              std::size_t, httplib::DataSink& sink) {
                // One call sends the whole list, waiting before each piece. Returning false makes
                // the library break off the connection, so the client never gets the closing chunk
                // and sees an incomplete answer.
                for (const auto& piece : pieces) {
                    pause_for(piece.delay, stopping);
                    if (*stopping || !sink.write(piece.data.data(), piece.data.size())) {
                        return false;
                    }
                }
                if (ending == Script::Ending::stall)
                    stall(stopping);
                if (ending != Script::Ending::complete)
                    return false;
                // Writes the closing chunk that marks the stream as complete.
                sink.done();
                return true;
            });
        return;
    }
    if (ending == Script::Ending::complete) {
        res.set_content(script.body, content_type);
        return;
    }
    // The full length is announced although less is sent, which lets the client notice the loss.
    // With a body of 11 bytes, a drop sends 5 and then closes; a stall sends the headers and no
    // body bytes.
    std::size_t length = script.body.size();
    res.set_content_provider(length, content_type,
                             [body = std::move(script.body), ending, stopping](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && ending == Script::Ending::drop) {
                                     sink.write(body.data(), body.size() / 2);
                                 }
                                 if (ending == Script::Ending::stall)
                                     stall(stopping);
                                 return false;
                             });
}

}  // namespace

// Field names are compared without regard to case. A missing field gives an empty string, the same
// as a field with an empty value.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return {};
}

std::string gzip_compress(const std::string& data) {
    z_stream stream{};
    // Window bits of 15 plus 16 make zlib write a gzip header and trailer instead of its own
    // format.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Sized for the worst case, so a single deflate call with Z_FINISH can complete; the string is
    // cut to the real length afterwards.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked only after deflateEnd, so the stream's memory is released on failure too.
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

Script Script::text(std::string body, int status) {
    Script script;
    script.status = status;
    script.body = std::move(body);
    return script;
}

Script Script::json(const std::string& body, int status) {
    return text(body, status).header("Content-Type", "application/json");
}

// Each payload becomes one event ended by a blank line: "hi" turns into "data: hi\n\n". A newline
// inside a payload is not split into further data lines. With no payloads and done false there are
// no pieces, so apply() answers with the empty body instead of a stream.
Script Script::sse(const std::vector<std::string>& payloads, bool done,
                   std::chrono::milliseconds delay) {
    Script script;
    script.header("Content-Type", "text/event-stream");
    for (const auto& payload : payloads)
        script.pieces.push_back({"data: " + payload + "\n\n", delay});
    if (done)
        script.pieces.push_back({"data: [DONE]\n\n", delay});
    return script;
}

// Cuts the data after compressing. apply() takes the length from the shortened body, so the HTTP
// answer looks whole and only the decompressor finds the end missing.
Script Script::gzip(const std::string& body, bool truncated) {
    std::string compressed = gzip_compress(body);
    if (truncated)
        compressed.resize(compressed.size() / 2);
    return text(std::move(compressed)).header("Content-Encoding", "gzip");
}

// Appends without replacing, and returns the script so that calls can be chained.
Script& Script::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeServer::FakeServer()
    : server_(std::make_unique<httplib::Server>()),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {
    // With a low limit the server would close connections between requests, and connection_count()
    // would then count reconnects that the client did not cause.
    server_->set_keep_alive_max_count(1000);
    // The server library compresses text answers by itself whenever the
    // client accepts it, which would buffer streamed pieces and hide the
    // scripts' own encodings. It decides by the request's Accept-Encoding,
    // so the field is moved aside before routing and restored when recorded.
    server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        auto& headers = const_cast<httplib::Request&>(req).headers;
        if (auto it = headers.find("Accept-Encoding"); it != headers.end()) {
            headers.emplace(HIDDEN_ACCEPT_ENCODING, it->second);
            headers.erase(it);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded{req.method, req.path, {}, {}, req.body, req.remote_port};
        recorded.query.insert(req.params.begin(), req.params.end());
        for (const auto& [name, value] : req.headers) {
            recorded.headers.emplace(name == HIDDEN_ACCEPT_ENCODING ? "Accept-Encoding" : name,
                                     value);
        }
        // The handler is copied under the lock and called after it is released. A slow handler
        // thus does not block other requests, and one that calls on() or requests() does not
        // deadlock.
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
            remote_ports_.insert(req.remote_port);
            if (auto it = handlers_.find(req.path); it != handlers_.end())
                handler = it->second;
        }
        if (!handler) {
            apply(Script::text("no script for " + req.path, 404), res, stopping_);
            return;
        }
        apply(handler(recorded), res, stopping_);
    };
    server_->Get(".*", route);
    server_->Post(".*", route);
    server_->Put(".*", route);
    server_->Delete(".*", route);
    server_->Patch(".*", route);
    // The system picks a free port, so several servers can run side by side.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("the fake server could not bind");
    // Listening blocks, so it gets a thread of its own. The constructor returns only once the
    // server is running, which means url() can be used right away.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
    stop();
}

// The flag must be set before the join, because a stalled script would otherwise keep its thread
// waiting forever. Calling this again is harmless: the destructor does so after an explicit stop,
// and the thread is then no longer joinable.
void FakeServer::stop() {
    *stopping_ = true;
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string FakeServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a fresh copy for each request, so the same answer can be given repeatedly although
// apply() moves the contents out.
void FakeServer::on(const std::string& path, Script script) {
    on(path, [script = std::move(script)](const RecordedRequest&) { return script; });
}

// Replaces an earlier handler for the same path, also while the server runs. The path must match
// exactly and without the query string.
void FakeServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

// Returns a copy, so the caller can go through it while new requests are still being recorded.
std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts distinct client ports, so three requests over one kept-alive connection give 1.
std::size_t FakeServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return remote_ports_.size();
}

}  // namespace tavik::testing
