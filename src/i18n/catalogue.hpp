#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/plural_forms.hpp"

namespace tavik::i18n {

// One compiled gettext catalogue (.mo), held in memory. A missing, damaged
// or truncated file gives an empty catalogue: every lookup misses and the
// caller shows the message id.
class Catalogue {
  public:
    Catalogue() = default;
    static Catalogue load(const std::filesystem::path& file);

    bool empty() const { return entries_.empty(); }
    std::optional<std::string_view> find(std::string_view id) const;
    // The translated form that `n` takes under the catalogue's plural rule.
    std::optional<std::string_view> find_plural(std::string_view id, unsigned long n) const;

  private:
    struct Entry {
        // The original up to its first NUL: the singular of a plural entry.
        std::string_view id;
        // Every form, separated by NULs.
        std::string_view forms;
    };

    static std::optional<Catalogue> parse(std::string data);
    const Entry* entry(std::string_view id) const;

    // The file's bytes, which the entries point into: on the heap, so that
    // moving the catalogue leaves them where they are.
    std::unique_ptr<const std::string> data_;
    std::vector<Entry> entries_;
    PluralForms plural_;
};

}  // namespace tavik::i18n
