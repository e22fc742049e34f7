#include "i18n/manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "i18n/catalogue.hpp"
#include "i18n/plural_forms.hpp"
#include "support/support.hpp"
#include "sys/paths.hpp"

namespace tavik::i18n {
namespace {

using tavik::testing::env_of;

// A catalogue that cannot be used leaves every message as its id (the
// compiled test catalogue below translates these), the plural's chosen by
// the count as in English.
void expect_ids_pass_through(const std::filesystem::path& catalogue_dir) {
    I18nManager manager(catalogue_dir);
    ASSERT_TRUE(manager.set_locale("zh_CN"));
    EXPECT_EQ(manager.translate("Save"), "Save");
    EXPECT_EQ(manager.translate_plural("{n} file", "{n} files", 1), "{n} file");
    EXPECT_EQ(manager.translate_plural("{n} file", "{n} files", 5), "{n} files");
}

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

TEST(I18nManager, MissingCataloguePassesIdsThrough) {
    tavik::testing::TempDir empty;
    expect_ids_pass_through(empty.path());
}

TEST(PluralForms, EvaluatesGettextRules) {
    struct Case {
        const char* line;
        std::vector<std::pair<unsigned long, unsigned long>> index_of_n;
    };
    const Case cases[] = {
        {" nplurals=1; plural=0;", {{0, 0}, {1, 0}, {7, 0}}},
        {" nplurals=2; plural=(n != 1);", {{0, 1}, {1, 0}, {2, 1}}},
        {"nplurals=2; plural=n>1;", {{0, 0}, {1, 0}, {2, 1}}},
        {" nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && "
         "(n%100<10 || n%100>=20) ? 1 : 2);",
         {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {11, 2}, {12, 2}, {21, 0}, {22, 1}, {111, 2}}},
        {"nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 "
         ": n%100>=11 ? 4 : 5;",
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 3}, {11, 4}, {99, 4}, {100, 5}, {102, 5}}},
        {"plural=!(n - 1) * 2 + n / 2 - 1 ; nplurals=4", {{1, 1}, {4, 1}, {6, 2}}},
        // Division by zero is wrong in a rule, never fatal.
        {"nplurals=2; plural=n / 0 + n % 0;", {{5, 0}}},
    };
    for (const auto& c : cases) {
        auto rule = PluralForms::parse(c.line);
        ASSERT_TRUE(rule) << c.line;
        for (auto [n, index] : c.index_of_n)
            EXPECT_EQ(rule->index(n), index) << c.line << " n=" << n;
    }
    EXPECT_EQ(PluralForms::parse("nplurals=3; plural=n%3;")->count(), 3u);
    EXPECT_EQ(PluralForms().index(1), 0u);
    EXPECT_EQ(PluralForms().index(0), 1u);
}

TEST(PluralForms, RejectsMalformedRules) {
    const std::string deep =
        "nplurals=2; plural=" + std::string(5000, '(') + "n" + std::string(5000, ')') + ";";
    const std::string negations = "nplurals=2; plural=" + std::string(100000, '!') + "n;";
    for (const std::string& line :
         {std::string(""), std::string("nplurals=2;"), std::string("plural=n != 1;"),
          std::string("nplurals=0; plural=0;"), std::string("nplurals=n; plural=0;"),
          std::string("nplurals=2; plural=(n != 1;"), std::string("nplurals=2; plural=n != ;"),
          std::string("nplurals=2; plural=n | 1;"), std::string("nplurals=2; plural=n ? 1;"),
          std::string("nplurals=2; plural=x;"), deep, negations}) {
        EXPECT_FALSE(PluralForms::parse(line)) << line.substr(0, 40);
    }
}

// Catalogues compiled by msgfmt itself, in both byte orders.
class CompiledCatalogue : public ::testing::Test {
  protected:
    // A Russian-style rule of three forms and an entry with a broken
    // translation count, in the zh_CN folder a manager reads.
    std::filesystem::path compile(const std::string& endianness) {
        auto po = dir_ / "test.po";
        std::ofstream(po) << R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"

msgid "Save"
msgstr "Сохранить"

msgid "{n} file"
msgid_plural "{n} files"
msgstr[0] "{n} файл"
msgstr[1] "{n} файла"
msgstr[2] "{n} файлов"
)";
        auto mo_dir = dir_ / "zh_CN" / "LC_MESSAGES";
        std::filesystem::create_directories(mo_dir);
        auto mo = mo_dir / "messages.mo";
        std::string command =
            "msgfmt --endianness=" + endianness + " -o '" + mo.string() + "' '" + po.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return mo;
    }

    tavik::testing::TempDir dir_;
};

TEST_F(CompiledCatalogue, TranslatesSingularAndEveryPluralFormInBothByteOrders) {
    for (const char* endianness : {"little", "big"}) {
        compile(endianness);
        I18nManager manager(dir_.path());
        ASSERT_TRUE(manager.set_locale("zh_CN"));
        EXPECT_EQ(manager.translate("Save"), "Сохранить") << endianness;
        const std::pair<long, const char*> cases[] = {
            {1, "{n} файл"},    {2, "{n} файла"}, {4, "{n} файла"},  {5, "{n} файлов"},
            {11, "{n} файлов"}, {21, "{n} файл"}, {22, "{n} файла"}, {0, "{n} файлов"},
        };
        for (auto [n, expected] : cases)
            EXPECT_EQ(manager.translate_plural("{n} file", "{n} files", n), expected) << n;
        EXPECT_EQ(manager.translate("{n} file"), "{n} файл");
        EXPECT_EQ(manager.translate(""), "");
        EXPECT_EQ(manager.translate_plural("no such", "no such ones", 2), "no such ones");
    }
}

TEST_F(CompiledCatalogue, DamagedOrTruncatedFilePassesIdsThrough) {
    auto mo = compile("little");
    std::string bytes;
    {
        std::ifstream in(mo, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 100u);
    auto with_word = [&](std::size_t at, std::uint32_t value) {
        std::string changed = bytes;
        for (int i = 0; i < 4; ++i)
            changed[at + i] = static_cast<char>(value >> (8 * i));
        return changed;
    };
    const std::string damaged[] = {
        "",
        bytes.substr(0, 3),
        bytes.substr(0, 20),
        bytes.substr(0, bytes.size() / 2),
        bytes.substr(0, bytes.size() - 1),
        with_word(0, 0x12345678),                    // magic
        with_word(4, 0x00020000),                    // a revision of another layout
        with_word(8, 0xffffffff),                    // entry count
        with_word(12, 0xfffffff0),                   // table of originals
        with_word(16, std::uint32_t(bytes.size())),  // table of translations
    };
    for (const auto& content : damaged) {
        std::ofstream(mo, std::ios::binary | std::ios::trunc) << content;
        EXPECT_TRUE(Catalogue::load(mo).empty()) << content.size();
        expect_ids_pass_through(dir_.path());
    }
}

TEST_F(CompiledCatalogue, RuleAskingForAMissingFormFallsBackToTheIds) {
    auto po = dir_ / "short.po";
    std::ofstream(po) << R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=n == 1 ? 0 : 7;\n"

msgid "{n} file"
msgid_plural "{n} files"
msgstr[0] "один"
msgstr[1] "много"
)";
    auto mo_dir = dir_ / "zh_CN" / "LC_MESSAGES";
    std::filesystem::create_directories(mo_dir);
    std::string command =
        "msgfmt -o '" + (mo_dir / "messages.mo").string() + "' '" + po.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    I18nManager manager(dir_.path());
    ASSERT_TRUE(manager.set_locale("zh_CN"));
    EXPECT_EQ(manager.translate_plural("{n} file", "{n} files", 1), "один");
    EXPECT_EQ(manager.translate_plural("{n} file", "{n} files", 3), "{n} files");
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
