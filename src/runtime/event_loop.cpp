/*
 * Runs the event loop for at most the given time, restarting it first if stopped, and returns how
 * many handlers ran.
 */
#include "runtime/event_loop.hpp"

namespace tavik::runtime {

std::size_t run_slice(asio::io_context& io, std::chrono::steady_clock::duration slice) {
    if (io.stopped())
        io.restart();
    return io.run_for(slice);
}

std::size_t run_one_slice(asio::io_context& io, std::chrono::steady_clock::duration slice) {
    if (io.stopped())
        io.restart();
    return io.run_one_for(slice);
}

}  // namespace tavik::runtime
