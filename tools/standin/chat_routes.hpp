#pragma once

#include <httplib.h>

#include "standin/service.hpp"

namespace tavik::standin {

// Conversations, the chat request with its event stream, and stopping.
void add_chat_routes(httplib::Server& server, Service& service);

}  // namespace tavik::standin
