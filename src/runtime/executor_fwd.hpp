#pragma once

// The event loop's executor for headers that only name it in declarations.
// Its full header is heavy to parse; the files that copy, store or call an
// executor include <boost/asio/any_io_executor.hpp> themselves.

namespace boost::asio {
class any_io_executor;
}  // namespace boost::asio
