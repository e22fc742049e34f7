/*
 * Owns the HTTP server from setup to shutdown. The constructor loads the files named in the
 * options, bind() takes the port, builds the Service from that data and registers the routes, and
 * run() blocks until stop() is called. bind() must come before run() and is meant for one call,
 * since it moves the loaded data into the Service. Worker threads share that Service and the
 * locked log.
 */
#include "standin/server.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "standin/account_routes.hpp"
#include "standin/catalogue_routes.hpp"
#include "standin/chat_routes.hpp"
#include "standin/http_util.hpp"
#include "standin/model_routes.hpp"
#include "standin/openai_routes.hpp"

namespace tavik::standin {

namespace {

// Answers that stream (a slow agent, a waiting heartbeat) each hold a
// worker for their whole length.
constexpr std::size_t WORKER_THREADS = 32;
constexpr std::size_t MAX_BODY_BYTES = 8 * 1024 * 1024;

}  // namespace

StandinServer::StandinServer(Options options) : options_(std::move(options)) {
    if (!options_.scenario_file.empty())
        added_scenarios_ = load_scenario_file(options_.scenario_file);
    if (!options_.answer_file.empty())
        answers_.fixed_text = read_whole_file(options_.answer_file, "answer file");
    if (!options_.model_listing_file.empty()) {
        listed_models_ =
            Json::parse(read_whole_file(options_.model_listing_file, "model listing file"));
        if (!listed_models_.is_array())
            throw std::runtime_error("the model listing file holds no JSON list");
    }
    answers_.piece_chars = options_.piece_chars;
    // Opened last: a throwing constructor runs no destructor, so a throw after a successful open
    // would leave the file open.
    if (!options_.log_file.empty()) {
        log_ = std::fopen(options_.log_file.c_str(), "a");
        if (!log_) {
            throw std::runtime_error(fmt::format("cannot open the log file {}: {}",
                                                 options_.log_file, std::strerror(errno)));
        }
    }
}

StandinServer::~StandinServer() {
    stop();
    if (log_ != stderr)
        std::fclose(log_);
}

int StandinServer::bind() {
    // bind_to_any_port() returns the port or a negative number, bind_to_port() just a bool, so
    // both are brought to one form: the port, or -1 on failure.
    port_ = options_.port == 0
                ? server_.bind_to_any_port(options_.host)
                : (server_.bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port_ <= 0) {
        throw std::runtime_error(
            fmt::format("cannot listen on {} port {}", options_.host, options_.port));
    }
    // Has to follow the binding, because base_url() needs the real port when the option was 0.
    service_ = std::make_unique<Service>(ServiceSettings{
        options_.admin_user, options_.token, options_.openai_key, base_url() + OPENAI_PREFIX,
        std::move(added_scenarios_), std::move(answers_), std::move(listed_models_)});

    server_.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    server_.set_keep_alive_max_count(1000);
    // An idle connection notices a shutdown only when this runs out.
    server_.set_keep_alive_timeout(1);
    server_.set_payload_max_length(MAX_BODY_BYTES);
    // The server library would compress answers for a client that accepts
    // it, which holds streamed events back in its buffer.
    server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The hook gets the request as const, hence the cast. Unhandled then lets the request go
        // on to its route.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            // Stays the reply's text when the thrown object is not a std::exception.
            std::string what = "internal error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            reply_error(res, 500, what);
        });
    server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        log_request(req, res);
    });

    add_account_routes(server_, *service_);
    add_catalogue_routes(server_, *service_);
    add_model_routes(server_, *service_);
    add_chat_routes(server_, *service_);
    add_openai_routes(server_, *service_);
    return port_;
}

std::string StandinServer::base_url() const {
    // A colon marks an IPv6 address, which needs brackets in a URL: ::1 with port 8080 becomes
    // [::1]:8080.
    bool v6 = options_.host.find(':') != std::string::npos;
    return fmt::format("http://{}:{}", v6 ? "[" + options_.host + "]" : options_.host, port_);
}

void StandinServer::run() {
    server_.listen_after_bind();
}

void StandinServer::stop() {
    // The flag goes up first so that streaming answers leave their loops and free their workers;
    // otherwise run() would wait for them to finish. Before bind() there is no Service to tell.
    if (service_)
        service_->stopping = true;
    server_.stop();
}

// Method, path and status only: headers carry tokens and bodies carry keys.
void StandinServer::log_request(const httplib::Request& req, const httplib::Response& res) {
    // Workers log at the same time, so the lock keeps lines whole. The flush lets the log be
    // followed while the server runs.
    std::lock_guard lock(log_mutex_);
    fmt::print(log_, "{} {} {}\n", req.method, req.path, res.status);
    std::fflush(log_);
}

}  // namespace tavik::standin
