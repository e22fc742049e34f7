/*
 * Checks which words of a code line are drawn as keywords, by collecting the spans that
 * highlight_code_line gives the keyword style and comparing them, in order, with a table of
 * expected words.
 */
#include "app/ui/markdown/code_highlight.hpp"

#include <gtest/gtest.h>

#include "app/ui/markdown/look.hpp"

namespace tavik::app::ui::markdown {
namespace {

// The pieces of `line` drawn as keywords, joined by "|".
std::string keywords_in(std::string_view line, std::string_view language) {
    std::string found;
    for (const auto& span : highlight_code_line(line, language)) {
        if (span.style == look::code_keyword())
            found += (found.empty() ? "" : "|") + span.text;
    }
    return found;
}

TEST(CodeHighlight, ShellKeywordsAreWholeShellWordsOnly) {
    struct Case {
        const char* line;
        const char* language;
        const char* keywords;
    };
    // In a shell line ".", "-" and "/" do not end a word, so for.txt, echo-server and ./do hold no
    // keyword, while "&&" does end one and frees the echo after /tmp. In js the "." does separate,
    // so a.var counts.
    const Case cases[] = {
        {"tail -f /var/log/syslog", "bash", ""},
        {"ls for.txt echo-server ./do", "sh", ""},
        {"for f in *.log; do echo $f; done", "bash", "for|in|do|echo|done"},
        {"if [ -d /var ]; then sudo rm x; fi", "shell", "if|then|sudo|fi"},
        {"(cd /tmp&&echo ok)", "zsh", "echo"},
        // Other languages keep their own notion of a word.
        {"var x = a.var;", "js", "var|var"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keywords_in(c.line, c.language), c.keywords) << c.line;
}

}  // namespace
}  // namespace tavik::app::ui::markdown
