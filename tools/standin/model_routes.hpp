#pragma once

#include <httplib.h>

#include "standin/service.hpp"

namespace tavik::standin {

// The model registry: listing for everyone, changes for administrators.
void add_model_routes(httplib::Server& server, Service& service);

}  // namespace tavik::standin
