#pragma once

#include <httplib.h>

#include "standin/service.hpp"

namespace tavik::standin {

inline constexpr const char* OPENAI_PREFIX = "/v1";

// The OpenAI-compatible API under /v1 (chat completions, models,
// embeddings) and the text-embeddings-inference "/embed", which is also
// served under /v1 and under /tei, where nothing else answers.
void add_openai_routes(httplib::Server& server, Service& service);

}  // namespace tavik::standin
