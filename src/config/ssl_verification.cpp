/*
 * Reduces an optional flag and two environment switches to one yes or no. read_switch maps a
 * variable to true, false or unset, and should_verify_ssl takes the first source that answers, so
 * an unrecognised value passes the decision on.
 */
#include "config/ssl_verification.hpp"

#include <algorithm>
#include <string>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "sys/paths.hpp"

namespace tavik::config {
namespace {

// yes / no / unset
std::optional<bool> read_switch(const char* name) {
    auto raw = sys::env(name);
    if (!raw)
        return std::nullopt;
    // " TRUE " becomes "true" and matches.
    std::string value = boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(*raw));
    auto in = [&](const auto& values) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    if (in(TRUTHY_VALUES))
        return true;
    if (in(FALSY_VALUES))
        return false;
    return std::nullopt;
}

}  // namespace

bool should_verify_ssl(std::optional<bool> verify_ssl) {
    if (verify_ssl)
        return *verify_ssl;
    if (auto skip = read_switch(SSL_SKIP_ENV_VAR))
        return !*skip;
    if (auto verify = read_switch(SSL_VERIFY_ENV_VAR))
        return *verify;
    return true;
}

}  // namespace tavik::config
