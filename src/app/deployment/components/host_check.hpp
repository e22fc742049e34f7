#pragma once

// The host check before a deployment: is this a supported system, and may
// we use sudo without a password? The two tests run one after the other;
// each row gets a status mark and a description, and "继续配置" is offered
// only when both passed.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace tavik::deployment {

struct HostChecks {
    std::function<bool()> detect_supported_os;
    std::function<boost::asio::awaitable<bool>()> check_sudo_privileges;
};

struct HostCheckRow {
    std::string status;       // console markup: a green tick or a red cross, empty before
    std::string description;  // what was found, or what is being checked
    bool passed = false;
};

struct HostCheckState {
    HostCheckRow os;
    HostCheckRow sudo;
    bool finished = false;

    HostCheckState();
    bool continue_enabled() const { return finished && os.passed && sudo.passed; }
};

// Runs both tests into `state`, calling `changed` after each. Takes its
// own references, so the screen that shows the state may go meanwhile. Errors of a
// test mark it failed with the error; a cancellation goes to the caller.
boost::asio::awaitable<void> run_host_check(HostChecks checks,
                                            std::shared_ptr<HostCheckState> state,
                                            std::function<void()> changed);

}  // namespace tavik::deployment
