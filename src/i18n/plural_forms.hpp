#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace tavik::i18n {

// The plural rule of a catalogue, from the "Plural-Forms:" line of its
// header ("nplurals=2; plural=(n != 1);"): which of the translated forms a
// count takes. The expression is gettext's C-like one: n, unsigned numbers,
// ! * / % + - < > <= >= == != && || ?: and parentheses.
class PluralForms {
  public:
    struct Node;

    // English's rule, which gettext also takes for a catalogue without one.
    PluralForms();
    // nullopt when the line is not a well-formed rule.
    static std::optional<PluralForms> parse(std::string_view line);

    PluralForms(PluralForms&&) noexcept;
    PluralForms& operator=(PluralForms&&) noexcept;
    ~PluralForms();

    std::size_t count() const { return count_; }
    // The form `n` takes; may be count() or more when the rule is wrong.
    unsigned long index(unsigned long n) const;

  private:
    PluralForms(std::size_t count, std::unique_ptr<Node> rule);

    std::size_t count_;
    std::unique_ptr<Node> rule_;
};

}  // namespace tavik::i18n
