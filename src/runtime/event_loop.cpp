#include "runtime/event_loop.hpp"

namespace tavik::runtime {

EventLoop::EventLoop() : work_(asio::make_work_guard(io_)) {}

std::size_t EventLoop::run_for(std::chrono::steady_clock::duration slice) {
    return run_slice(io_, slice);
}

std::size_t EventLoop::poll() {
    if (io_.stopped())
        io_.restart();
    return io_.poll();
}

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
