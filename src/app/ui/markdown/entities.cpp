/*
 * Decodes one entity, either by number in decimal or hex or by a short table of names. What is not
 * recognised comes back as it was written, so the caller can add the result to the text in either
 * case.
 */
#include "app/ui/markdown/entities.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "sys/utf8.hpp"

namespace tavik::app::ui::markdown {
namespace {

constexpr std::array<std::pair<std::string_view, char32_t>, 24> NAMED = {{
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},      {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xa0},    {"copy", 0xa9},    {"reg", 0xae},    {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"laquo", 0xab},  {"raquo", 0xbb},   {"times", 0xd7},
    {"divide", 0xf7},  {"deg", 0xb0},     {"middot", 0xb7}, {"bull", 0x2022},  {"larr", 0x2190},
    {"rarr", 0x2192},  {"uarr", 0x2191},  {"darr", 0x2193}, {"check", 0x2713},
}};

}  // namespace

std::string decode_entity(std::string_view entity) {
    // Three is the least size that leaves a name between "&" and ";", which the read of its first
    // character below needs.
    if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';')
        return std::string(entity);
    std::string_view name = entity.substr(1, entity.size() - 2);
    if (name.front() == '#') {
        bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        std::string_view digits = name.substr(hex ? 2 : 1);
        unsigned long value = 0;
        auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        // An empty number needs its own test, as its end is also where the parse stops. "&#12a;"
        // fails because the parse stops at the "a". A number too large for the type is still read
        // to its last digit, so it gets past this test and becomes U+FFFD below.
        if (digits.empty() || end != digits.data() + digits.size())
            return std::string(entity);
        // NUL would end the text early wherever it is handed on as a C string.
        bool usable = error == std::errc() && value != 0 && value <= 0x10ffff;
        return sys::encode_utf8(usable ? char32_t(value) : 0xfffd);
    }
    for (const auto& [known, cp] : NAMED) {
        if (name == known)
            return sys::encode_utf8(cp);
    }
    return std::string(entity);
}

}  // namespace tavik::app::ui::markdown
