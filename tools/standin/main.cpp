// tavik-standin: a loopback stand-in for the agent service and for an
// OpenAI-compatible model endpoint. Runs until SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "standin/http_util.hpp"
#include "standin/options.hpp"
#include "standin/server.hpp"

namespace {

using namespace tavik::standin;

sigset_t shutdown_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Loopback stand-in for the agent service and an OpenAI-compatible endpoint",
                 "tavik-standin"};
    Options options;
    add_options(app, options);
    CLI11_PARSE(app, argc, argv);

    try {
        if (options.token.empty()) {
            options.token = random_token();
            std::cout << "admin token: " << options.token << std::endl;
        }
        // Blocked before the server starts its threads, so that only the
        // waiter below ever sees them.
        sigset_t signals = shutdown_signals();
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        StandinServer server(options);
        server.bind();
        std::cout << "listening on " << server.base_url() << std::endl;

        std::atomic<bool> served{false};
        std::thread waiter([&] {
            timespec poll{0, 200'000'000};
            while (!served) {
                if (sigtimedwait(&signals, nullptr, &poll) > 0) {
                    // A signal that comes before the server has begun to
                    // listen would find nothing to stop, so stop until it ends.
                    while (!served) {
                        server.stop();
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                    return;
                }
            }
        });
        server.run();
        served = true;
        waiter.join();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "tavik-standin: " << error.what() << std::endl;
        return 1;
    }
}
