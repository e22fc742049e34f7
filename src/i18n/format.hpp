#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::i18n {

// One value for a named placeholder: text or a number.
class FormatValue {
  public:
    FormatValue(std::string_view text) : value_(std::string(text)) {}
    FormatValue(const char* text) : value_(std::string(text)) {}
    FormatValue(const std::string& text) : value_(text) {}
    FormatValue(int number) : value_(static_cast<long long>(number)) {}
    FormatValue(long number) : value_(static_cast<long long>(number)) {}
    FormatValue(long long number) : value_(number) {}
    FormatValue(unsigned number) : value_(static_cast<long long>(number)) {}
    FormatValue(unsigned long number) : value_(static_cast<long long>(number)) {}
    FormatValue(double number) : value_(number) {}

    // The value rendered with a format such as ".2f" (empty: plain).
    std::string render(std::string_view format_spec) const;

  private:
    std::variant<std::string, long long, double> value_;
};

using NamedArgs = std::vector<std::pair<std::string, FormatValue>>;

// Fills "{name}" and "{name:format}" placeholders from `args`; "{{" and "}}"
// stand for literal braces. A placeholder whose name is not given stays as it
// is, so a translation with a typo never loses text or throws.
std::string format_named(std::string_view pattern, const NamedArgs& args);

}  // namespace tavik::i18n
