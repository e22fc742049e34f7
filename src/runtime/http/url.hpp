#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavik::runtime::http {

struct ResolvedUrl {
    std::string url;
    std::string host_key;  // scheme://host:port
};

// Resolves `url` against `base` (when given) by the rules for relative
// references and appends the query pairs percent-encoded. Throws
// std::invalid_argument for a URL that cannot be parsed.
ResolvedUrl resolve_url(const std::string& base, const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace tavik::runtime::http
