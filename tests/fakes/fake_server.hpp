#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tavik::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the fake server saw it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> query;  // decoded
    std::multimap<std::string, std::string> headers;
    std::string body;
    int remote_port = 0;

    std::string header(const std::string& name) const;
};

// Bytes sent after waiting `delay`.
struct Piece {
    std::string data;
    std::chrono::milliseconds delay{0};
};

// How the fake answers one path.
struct Script {
    enum class Ending {
        complete,  // the answer ends normally
        drop,      // the connection is closed before the answer is complete
        stall,     // nothing more is sent until the server stops
    };

    int status = 200;
    FakeHeaders headers;
    // Without pieces: sent at once with a Content-Length (cut short for
    // `drop`). With pieces: sent chunked, one piece at a time.
    std::string body;
    std::vector<Piece> pieces;
    Ending ending = Ending::complete;

    static Script text(std::string body, int status = 200);
    static Script json(const std::string& body, int status = 200);
    // Server-sent events: one "data: <payload>" event per entry, each after
    // `delay`, then "data: [DONE]" when `done`.
    static Script sse(const std::vector<std::string>& payloads, bool done = true,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The body gzip-compressed, with Content-Encoding: gzip; `truncated`
    // sends only the first half of the compressed bytes.
    static Script gzip(const std::string& body, bool truncated = false);

    Script& header(std::string name, std::string value);
};

std::string gzip_compress(const std::string& data);

// An HTTP server on 127.0.0.1 (ephemeral port) in a background thread that
// answers every method on a path from its script and records the requests.
class FakeServer {
  public:
    using Handler = std::function<Script(const RecordedRequest&)>;

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;

    void on(const std::string& path, Script script);
    void on(const std::string& path, Handler handler);

    std::vector<RecordedRequest> requests() const;
    // Distinct TCP connections that have carried requests.
    std::size_t connection_count() const;
    void stop();

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<RecordedRequest> requests_;
    std::set<int> remote_ports_;
    std::shared_ptr<std::atomic<bool>> stopping_;
};

}  // namespace tavik::testing
