#pragma once

#include <httplib.h>

#include "standin/service.hpp"

namespace tavik::standin {

// The current user, the auto-execute preference and login.
void add_account_routes(httplib::Server& server, Service& service);

}  // namespace tavik::standin
