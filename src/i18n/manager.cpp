/*
 * Chooses the language of the program's messages and turns message ids into text in that language.
 * One process-wide manager holds the active locale code and the catalogues read so far. The free
 * functions at the end forward to it: _ and _n look the message up first and fill the named
 * placeholders afterwards. A lookup that misses gives back the caller's own text, so callers need
 * no error path. The active code is always a supported one, because set_locale refuses others and
 * detection falls back to en_US.
 */
#include "i18n/manager.hpp"

#include "sys/paths.hpp"

namespace tavik::i18n {
namespace {

std::filesystem::path catalogue_file(const std::filesystem::path& dir, const std::string& code) {
    return dir / code / "LC_MESSAGES" / (std::string(MESSAGES_DOMAIN) + ".mo");
}

}  // namespace

const LocaleList SUPPORTED_LOCALES = {{"en_US", "English"}, {"zh_CN", "简体中文"}};

bool is_supported_locale(std::string_view code) {
    for (const auto& [supported, name] : SUPPORTED_LOCALES) {
        if (supported == code)
            return true;
    }
    return false;
}

std::string detect_system_locale(const EnvLookup& env) {
    std::string name;
    // The first variable that is set and not empty decides, even when its locale turns out to be
    // unsupported; later ones are not asked.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        auto value = env(var);
        if (!value || value->empty())
            continue;
        name = *value;
        if (std::string_view(var) == "LANGUAGE")
            name = name.substr(0, name.find(':'));
        break;
    }
    // The name is cut down step by step: "zh_TW.UTF-8@radical" loses the modifier, then the
    // charset, and "zh_TW" becomes zh_CN. "de_DE.UTF-8" ends as de_DE, which is not supported, and
    // gives en_US.
    name = name.substr(0, name.find('@'));
    if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) {
        return std::string(FALLBACK_LOCALE);
    }
    std::string base = name.substr(0, name.find('.'));
    if (base.rfind("zh", 0) == 0)
        base = "zh_CN";
    if (base.rfind("en", 0) == 0)
        base = "en_US";
    return is_supported_locale(base) ? base : std::string(FALLBACK_LOCALE);
}

std::string detect_system_locale() {
    return detect_system_locale(sys::process_environment());
}

I18nManager& I18nManager::instance() {
    static I18nManager manager(sys::share_directory() / "locales");
    return manager;
}

I18nManager::I18nManager(std::filesystem::path catalogue_dir)
    : catalogue_dir_(std::move(catalogue_dir)), active_(i18n::detect_system_locale()) {}

bool I18nManager::set_locale(std::string_view code) {
    if (!is_supported_locale(code))
        return false;
    active_ = std::string(code);
    return true;
}

// Catalogues are read when a language is first used, so a run that only ever
// shows English never opens the Chinese file.
const Catalogue& I18nManager::catalogue(const std::string& code) const {
    // A catalogue that failed to load is kept as an empty one, so its file is tried only once. Map
    // insertions leave references to the other entries valid.
    auto it = catalogues_.find(code);
    if (it == catalogues_.end())
        it = catalogues_.emplace(code, Catalogue::load(catalogue_file(catalogue_dir_, code))).first;
    return it->second;
}

std::string I18nManager::translate(std::string_view message) const {
    auto text = catalogue(active_).find(message);
    return std::string(text ? *text : message);
}

// The singular alone is the lookup key; the plural serves only when the catalogue has no fitting
// form.
std::string I18nManager::translate_plural(std::string_view singular, std::string_view plural,
                                          long n) const {
    // gettext's counts are unsigned: a negative count wraps, as there.
    if (auto text = catalogue(active_).find_plural(singular, static_cast<unsigned long>(n)))
        return std::string(*text);
    return std::string(n == 1 ? singular : plural);
}

void init_i18n(const std::optional<std::string>& code) {
    auto& manager = I18nManager::instance();
    if (code) {
        manager.set_locale(*code);
    } else {
        manager.set_locale(manager.detect_system_locale());
    }
}

bool set_locale(std::string_view code) {
    return I18nManager::instance().set_locale(code);
}

std::string get_locale() {
    return I18nManager::instance().get_locale();
}

LocaleList get_supported_locales() {
    return I18nManager::instance().get_supported_locales();
}

}  // namespace tavik::i18n

namespace tavik {

std::string _(std::string_view message, const i18n::NamedArgs& args) {
    std::string text = i18n::I18nManager::instance().translate(message);
    // Without args the text skips format_named, so a doubled "{{" stays doubled.
    return args.empty() ? text : i18n::format_named(text, args);
}

std::string _n(std::string_view singular, std::string_view plural, long n,
               const i18n::NamedArgs& args) {
    std::string text = i18n::I18nManager::instance().translate_plural(singular, plural, n);
    if (args.empty())
        return text;
    i18n::NamedArgs with_n = args;
    with_n.emplace_back("n", n);
    return i18n::format_named(text, with_n);
}

}  // namespace tavik
