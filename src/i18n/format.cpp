/*
 * Expands named placeholders in one left-to-right pass over the pattern. format_named splits each
 * field into name and format, looks the name up in the arguments and lets FormatValue::render
 * produce the text. Inserted text is not scanned again, so braces inside a value stay as they are.
 */
#include "i18n/format.hpp"

#include <fmt/format.h>

namespace tavik::i18n {

std::string FormatValue::render(std::string_view format_spec) const {
    return std::visit(
        [&](const auto& v) -> std::string {
            if (format_spec.empty())
                return fmt::format("{}", v);
            try {
                return fmt::format(fmt::runtime("{:" + std::string(format_spec) + "}"), v);
            } catch (const fmt::format_error&) {
                // A format that does not suit the held type, such as ".2f" on text, is dropped and
                // the value is shown plain.
                return fmt::format("{}", v);
            }
        },
        value_);
}

std::string format_named(std::string_view pattern, const NamedArgs& args) {
    std::string out;
    out.reserve(pattern.size());
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            out += '}';
            i += 2;
            continue;
        }
        // A single '}' also lands here and is copied as it is.
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        size_t close = pattern.find('}', i + 1);
        if (close == std::string_view::npos) {
            out.append(pattern.substr(i));
            break;
        }
        std::string_view field = pattern.substr(i + 1, close - i - 1);
        std::string_view name = field.substr(0, field.find(':'));
        // "{x:.2f}" gives name "x" and format ".2f". Without a colon, the name is the whole field
        // and the format is empty.
        std::string_view format_spec =
            name.size() < field.size() ? field.substr(name.size() + 1) : std::string_view{};
        const FormatValue* value = nullptr;
        for (const auto& [key, v] : args) {
            if (key == name) {
                value = &v;
                break;
            }
        }
        if (value != nullptr) {
            out += value->render(format_spec);
        } else {
            out.append(pattern.substr(i, close - i + 1));
        }
        i = close + 1;
    }
    return out;
}

}  // namespace tavik::i18n
