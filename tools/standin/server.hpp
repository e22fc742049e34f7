#pragma once

// The stand-in's HTTP server: both APIs on one loopback port.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "standin/options.hpp"
#include "standin/service.hpp"

namespace tavik::standin {

class StandinServer {
  public:
    // Reads the scenario and answer files and opens the request log; throws
    // std::runtime_error saying what is wrong.
    explicit StandinServer(Options options);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds the port and sets up the routes; returns the port.
    int bind();
    std::string base_url() const;
    // Serves until stop().
    void run();
    // Ends running answers and the server; callable from any thread.
    void stop();

  private:
    void log_request(const httplib::Request& req, const httplib::Response& res);

    Options options_;
    std::vector<Scenario> added_scenarios_;
    AnswerSettings answers_;
    nlohmann::json listed_models_ = nlohmann::json::array();
    std::unique_ptr<Service> service_;
    httplib::Server server_;
    int port_ = 0;
    std::FILE* log_ = stderr;
    std::mutex log_mutex_;
};

}  // namespace tavik::standin
