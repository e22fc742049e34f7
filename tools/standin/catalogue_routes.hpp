#pragma once

#include <httplib.h>

#include "standin/service.hpp"

namespace tavik::standin {

// The paged lists of agents and tool services, and tool-service activation.
void add_catalogue_routes(httplib::Server& server, Service& service);

}  // namespace tavik::standin
