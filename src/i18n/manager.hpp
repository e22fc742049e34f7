#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/catalogue.hpp"
#include "i18n/format.hpp"
#include "sys/paths.hpp"

namespace tavik::i18n {

// Locale code -> display name, in the order used wherever locales are listed.
using LocaleList = std::vector<std::pair<std::string, std::string>>;

extern const LocaleList SUPPORTED_LOCALES;
inline constexpr std::string_view FALLBACK_LOCALE = "en_US";
inline constexpr std::string_view MESSAGES_DOMAIN = "messages";

using sys::EnvLookup;

// Locale code from LC_ALL, LC_CTYPE, LANG and LANGUAGE: every Chinese locale
// gives zh_CN, everything else en_US.
std::string detect_system_locale(const EnvLookup& env);
std::string detect_system_locale();

bool is_supported_locale(std::string_view code);

// The process-wide localisation manager: one gettext catalogue per supported
// locale, read straight from the compiled .mo files so that Chinese works even
// where the system has no zh_CN locale generated.
class I18nManager {
  public:
    static I18nManager& instance();

    explicit I18nManager(std::filesystem::path catalogue_dir);

    bool set_locale(std::string_view code);
    const std::string& get_locale() const { return active_; }
    LocaleList get_supported_locales() const { return SUPPORTED_LOCALES; }
    std::string detect_system_locale() const { return i18n::detect_system_locale(); }

    std::string translate(std::string_view message) const;
    std::string translate_plural(std::string_view singular, std::string_view plural, long n) const;

  private:
    const Catalogue& catalogue(const std::string& code) const;

    std::filesystem::path catalogue_dir_;
    std::string active_;
    mutable std::map<std::string, Catalogue> catalogues_;
};

// Activates `code`, or the locale detected from the system when absent. An
// unsupported code changes nothing.
void init_i18n(const std::optional<std::string>& code = std::nullopt);
bool set_locale(std::string_view code);
std::string get_locale();
LocaleList get_supported_locales();

}  // namespace tavik::i18n

namespace tavik {

// Translates a message id in the active language and fills its named placeholders.
std::string _(std::string_view message, const i18n::NamedArgs& args = {});

// Marks a message id for extraction where it is stored and translated later.
constexpr std::string_view N_(std::string_view message) {
    return message;
}

// Plural-aware translation; `n` is also available as the placeholder {n}.
std::string _n(std::string_view singular, std::string_view plural, long n,
               const i18n::NamedArgs& args = {});

}  // namespace tavik
