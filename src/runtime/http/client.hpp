#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/errors.hpp"
#include "runtime/http/line_stream.hpp"
#include "runtime/http/message.hpp"

namespace tavik::runtime::http {

class MultiDriver;

// An HTTP(S) client on the program's event loop. One client is one
// connection pool: connections are kept alive and reused by later requests
// to the same host. Proxies come from the environment as curl reads them
// (HTTPS_PROXY, NO_PROXY, ...); SSL_CERT_FILE and SSL_CERT_DIR, when set,
// replace the system's certificate authorities.
//
// Failures below HTTP throw TransportError; an answer with an error status
// is returned like any other (see raise_for_status). Cancelling the awaiting
// coroutine removes the transfer at once and throws operation_aborted.
class HttpClient {
  public:
    explicit HttpClient(boost::asio::any_io_executor executor, ClientOptions options = {});
    // Closes the pool; transfers still running end with operation_aborted.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and reads the whole answer.
    boost::asio::awaitable<Response> send(Request request);
    // Sends the request and returns once the answer's status and headers
    // are in; its body then arrives line by line.
    boost::asio::awaitable<LineStream> stream(Request request);

    // Ends every transfer and closes the pooled connections. Requests made
    // afterwards fail with TransportError.
    void close();
    bool closed() const;
    const ClientOptions& options() const { return options_; }

  private:
    std::shared_ptr<class Transfer> start(Request request, bool lines);

    ClientOptions options_;
    std::optional<std::string> ca_file_;
    std::optional<std::string> ca_dir_;
    std::shared_ptr<MultiDriver> driver_;
};

}  // namespace tavik::runtime::http
