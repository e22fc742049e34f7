/*
 * Covers the path from environment variables to a locale and from a message id to its translated,
 * formatted text. Detection is a function of the environment passed in, and I18nManager objects
 * keep their own locale, so those tests stand alone. The free functions _, _n and init_i18n share
 * one active locale for the process, so the tests that use them set it first.
 */
#include "i18n/manager.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "sys/paths.hpp"

namespace tavik::i18n {
namespace {

using tavik::testing::env_of;

// LC_ALL goes before LC_CTYPE and LANG, and an empty variable counts as unset. Any Chinese region
// maps to zh_CN, with the encoding and modifier ignored; everything else maps to en_US. Of a
// LANGUAGE list only the first entry counts, so "fr:zh_CN" gives en_US.
TEST(DetectSystemLocale, MapsEnvironmentToSupportedLocales) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "en_US"},
        {{{"LANG", "zh_TW.UTF-8"}}, "zh_CN"},
        {{{"LANG", "zh_CN.GB18030"}}, "zh_CN"},
        {{{"LANG", "de_DE.UTF-8"}}, "en_US"},
        {{{"LANG", "C"}}, "en_US"},
        {{{"LANG", "POSIX"}}, "en_US"},
        {{{"LANG", "en_GB.UTF-8"}}, "en_US"},
        {{{"LC_ALL", "zh_HK.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "zh_CN"},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "zh_SG"}, {"LANG", "en_US"}}, "zh_CN"},
        {{{"LANGUAGE", "zh_CN:en_US"}}, "zh_CN"},
        {{{"LANGUAGE", "fr:zh_CN"}}, "en_US"},
        {{{"LANG", "zh_CN.UTF-8@pinyin"}}, "zh_CN"},
    };
    for (const auto& c : cases) {
        std::string desc;
        for (const auto& [k, v] : c.env)
            desc += k + "=" + v + " ";
        EXPECT_EQ(detect_system_locale(env_of(c.env)), c.expected) << desc;
    }
}

TEST(I18nManager, SupportedLocalesAreACopyInOrder) {
    auto locales = get_supported_locales();
    ASSERT_EQ(locales.size(), 2u);
    EXPECT_EQ(locales[0], (std::pair<std::string, std::string>{"en_US", "English"}));
    EXPECT_EQ(locales[1], (std::pair<std::string, std::string>{"zh_CN", "简体中文"}));
    // Clearing the result must not affect the next call, so callers may change what they get.
    locales.clear();
    EXPECT_EQ(get_supported_locales().size(), 2u);
}

// The real compiled catalogues, which work without any system locale installed.
TEST(I18nManager, TranslatesBothWaysFromTheCompiledCatalogues) {
    // Message ids exist in both languages: an English id is translated under zh_CN and a Chinese
    // one under en_US, while an id already in the active language comes back unchanged.
    I18nManager manager(sys::share_directory() / "locales");
    ASSERT_TRUE(manager.set_locale("zh_CN"));
    EXPECT_EQ(manager.translate("Show help and exit"), "显示帮助并退出");
    EXPECT_EQ(manager.translate("管理命令"), "管理命令");
    ASSERT_TRUE(manager.set_locale("en_US"));
    EXPECT_EQ(manager.translate("管理命令"), "Administration");
    EXPECT_EQ(manager.translate("Show help and exit"), "Show help and exit");
    // An unsupported code is refused and the locale set before stays active.
    EXPECT_FALSE(manager.set_locale("fr_FR"));
    EXPECT_EQ(manager.get_locale(), "en_US");
}

// Setting a supported locale succeeds even without a catalogue. Ids then serve as their own text,
// and the plural choice falls back to the singular for 1 and the plural otherwise.
TEST(I18nManager, MissingCataloguePassesIdsThrough) {
    tavik::testing::TempDir empty;
    I18nManager manager(empty.path());
    ASSERT_TRUE(manager.set_locale("zh_CN"));
    EXPECT_EQ(manager.translate("Show help and exit"), "Show help and exit");
    EXPECT_EQ(manager.translate_plural("one file", "{n} files", 1), "one file");
    EXPECT_EQ(manager.translate_plural("one file", "{n} files", 3), "{n} files");
}

TEST(Translate, UnknownIdIsReturnedFormattedAndPluralAddsN) {
    init_i18n("en_US");
    EXPECT_EQ(_("no such id {x}"), "no such id {x}");
    EXPECT_EQ(_("no such id {x}", {{"x", 5}}), "no such id 5");
    EXPECT_EQ(_n("{n} item of {k}", "{n} items of {k}", 1, {{"k", "a"}}), "1 item of a");
    EXPECT_EQ(_n("{n} item of {k}", "{n} items of {k}", 4, {{"k", "a"}}), "4 items of a");
    // Without arguments the text is returned unformatted and {n} stays in place; the count is
    // added only when arguments are passed.
    EXPECT_EQ(_n("{n} item", "{n} items", 4), "{n} items");
}

TEST(InitI18n, UnsupportedCodeKeepsTheActiveLocale) {
    init_i18n("zh_CN");
    init_i18n("xx_XX");
    EXPECT_EQ(get_locale(), "zh_CN");
    {
        tavik::testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
        tavik::testing::ScopedEnv all("LC_ALL", std::nullopt);
        // With LC_ALL and LC_CTYPE unset, LANG decides. German is not supported, so the detected
        // locale is en_US, which also differs from the zh_CN set above and so proves that
        // detection ran.
        tavik::testing::ScopedEnv ctype("LC_CTYPE", std::nullopt);
        init_i18n();
    }
    EXPECT_EQ(get_locale(), "en_US");
}

}  // namespace
}  // namespace tavik::i18n
