/*
 * Turns console markup into styled spans, quotes outside text for it, and draws it. The parser
 * makes one pass, gathering plain text until a tag opens or closes; only then is the text flushed
 * as a span, in the merged style of the tags open at that moment. Whether a bracket is a tag at
 * all is decided by its words: each must be a colour or an attribute, or the bracket stays text.
 * Quoting and parsing share one rule for runs of backslashes, so a change to either side must be
 * matched in the other.
 */
#include "app/ui/markup.hpp"

#include <array>
#include <utility>

#include <ftxui/dom/elements.hpp>

#include "sys/text.hpp"

namespace tavik::app::ui {
namespace {

struct NamedColour {
    std::string_view name;
    ftxui::Color::Palette16 colour;
};

// The count is part of the type, so it has to grow with the table. Names match exactly, in lower
// case.
constexpr std::array<NamedColour, 18> NAMED_COLOURS{{
    {"black", ftxui::Color::Black},
    {"red", ftxui::Color::Red},
    {"green", ftxui::Color::Green},
    {"yellow", ftxui::Color::Yellow},
    {"blue", ftxui::Color::Blue},
    {"magenta", ftxui::Color::Magenta},
    {"cyan", ftxui::Color::Cyan},
    {"white", ftxui::Color::GrayLight},
    {"bright_black", ftxui::Color::GrayDark},
    {"grey", ftxui::Color::GrayDark},
    {"gray", ftxui::Color::GrayDark},
    {"bright_red", ftxui::Color::RedLight},
    {"bright_green", ftxui::Color::GreenLight},
    {"bright_yellow", ftxui::Color::YellowLight},
    {"bright_blue", ftxui::Color::BlueLight},
    {"bright_magenta", ftxui::Color::MagentaLight},
    {"bright_cyan", ftxui::Color::CyanLight},
    {"bright_white", ftxui::Color::White},
}};

std::optional<ftxui::Color> parse_colour(std::string_view word) {
    // A colour that is set, not an absent one: inside "[red]", "[default]" therefore wins when the
    // styles are merged.
    if (word == "default")
        return ftxui::Color(ftxui::Color::Default);
    for (const auto& named : NAMED_COLOURS) {
        if (named.name == word)
            return ftxui::Color(named.colour);
    }
    if (word.size() != 7 || word[0] != '#')
        return std::nullopt;
    std::array<std::uint8_t, 3> rgb{};
    // Digits pair up at positions 1-2, 3-4 and 5-6: "#ff8000" gives 255, 128, 0. One character
    // that is not a hex digit rejects the whole word.
    for (size_t k = 0; k < 3; ++k) {
        const int high = sys::hex_digit(word[1 + 2 * k]);
        const int low = sys::hex_digit(word[2 + 2 * k]);
        if (high < 0 || low < 0)
            return std::nullopt;
        rgb[k] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return ftxui::Color::RGB(rgb[0], rgb[1], rgb[2]);
}

// Only ever switches an attribute on; an unknown word leaves the style as it was and returns
// false.
bool set_attribute(SpanStyle& style, std::string_view word) {
    const std::array<std::pair<std::string_view, bool SpanStyle::*>, 12> attributes{{
        {"bold", &SpanStyle::bold},
        {"b", &SpanStyle::bold},
        {"dim", &SpanStyle::dim},
        {"d", &SpanStyle::dim},
        {"italic", &SpanStyle::italic},
        {"i", &SpanStyle::italic},
        {"underline", &SpanStyle::underline},
        {"u", &SpanStyle::underline},
        {"strike", &SpanStyle::strikethrough},
        {"s", &SpanStyle::strikethrough},
        {"reverse", &SpanStyle::reverse},
        {"r", &SpanStyle::reverse},
    }};
    for (const auto& [name, field] : attributes) {
        if (name == word) {
            style.*field = true;
            return true;
        }
    }
    return false;
}

// Splits at spaces only, and runs of them yield no empty words. The words are views into `text`
// and must not outlive it.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// `name` is the tag's text exactly as written, since a closing tag is matched against it: "[bold
// red]" is not closed by "[/red bold]".
struct OpenTag {
    std::string name;
    SpanStyle style;
};

// Good for one run, which moves the result out.
class Parser {
  public:
    ParsedMarkup run(std::string_view s) {
        size_t i = 0;
        while (i < s.size()) {
            if (s[i] == '\\') {
                i = backslashes(s, i);
            } else if (s[i] == '[') {
                i = tag(s, i);
            } else {
                const size_t next = s.find_first_of("\\[", i);
                const size_t end = next == std::string_view::npos ? s.size() : next;
                text_.append(s.substr(i, end - i));
                i = end;
            }
        }
        // Tags still open here style the text up to the end and do not count as a mistake.
        flush();
        return std::move(result_);
    }

  private:
    // A run of backslashes before "[" halves and, when odd, quotes the "[".
    size_t backslashes(std::string_view s, size_t i) {
        // Three backslashes and "[" give one backslash and a literal "[", skipped here so that it
        // opens no tag. Two give one backslash, and the "[" is left for tag() to read.
        size_t end = i;
        while (end < s.size() && s[end] == '\\')
            ++end;
        const size_t count = end - i;
        if (end < s.size() && s[end] == '[') {
            text_.append(count / 2, '\\');
            if (count % 2 == 1) {
                text_ += '[';
                return end + 1;
            }
            return end;
        }
        // A run that ends the text halves too (an odd one keeps its last
        // backslash): escape_markup doubles the trailing run of outside
        // text, which must read back unchanged at the end of the markup as
        // well as before a tag.
        if (end == s.size()) {
            text_.append((count + 1) / 2, '\\');
            return end;
        }
        text_.append(count, '\\');
        return end;
    }

    size_t tag(std::string_view s, size_t i) {
        const size_t close = s.find(']', i + 1);
        const size_t nested = s.find('[', i + 1);
        // Only this "[" becomes text and reading resumes right after it, so in "[a [bold]" the
        // inner tag still opens and a quoted bracket inside is still seen.
        if (close == std::string_view::npos ||
            (nested != std::string_view::npos && nested < close)) {
            text_ += '[';
            return i + 1;
        }
        const std::string_view inner = s.substr(i + 1, close - i - 1);
        const bool handled = inner.starts_with('/') ? close_tag(inner.substr(1)) : open_tag(inner);
        if (!handled)
            text_.append(s.substr(i, close - i + 1));
        return close + 1;
    }

    bool open_tag(std::string_view inner) {
        auto style = parse_style(inner);
        if (!style)
            return false;
        // Flushed before the stack changes, as the text so far belongs to the tags open until now;
        // the same order holds when closing.
        flush();
        open_.push_back({std::string(inner), *style});
        return true;
    }

    bool close_tag(std::string_view name) {
        if (name.empty() && !open_.empty()) {
            flush();
            open_.pop_back();
            return true;
        }
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            if (it->name == name) {
                flush();
                // base() of a reverse iterator points one past its element, hence the step by one.
                // Tags opened later stay open: in "[bold][red]x[/bold]y" the "y" is still red.
                open_.erase(std::next(it).base());
                return true;
            }
        }
        if (!name.empty() && !parse_style(name))
            return false;  // "[/usr]" and the like are text, not mistakes
        // Reached by "[/]" with nothing open, or by a valid style that is not open. Returning
        // false keeps the tag as text.
        result_.well_formed = false;
        return false;
    }

    void flush() {
        if (text_.empty())
            return;
        SpanStyle style;
        // Outermost first, so that the colours of inner tags win.
        for (const auto& tag : open_)
            style = markdown::merged(style, tag.style);
        // Text on both sides of a tag that changed nothing joins up: "a[bold][/bold]b" is one
        // span.
        if (!result_.spans.empty() && result_.spans.back().style == style) {
            result_.spans.back().text += text_;
        } else {
            result_.spans.push_back({std::move(text_), style});
        }
        text_.clear();
    }

    ParsedMarkup result_;
    std::vector<OpenTag> open_;
    std::string text_;
};

ftxui::Element render_line(const std::vector<Span>& spans) {
    ftxui::Elements parts;
    for (const auto& span : spans)
        parts.push_back(apply_style(ftxui::text(span.text), span.style));
    return ftxui::hbox(std::move(parts));
}

}  // namespace

// All words must be known: "bold foo" gives no style at all, even though "bold" was already set.
// Of two foreground colours the last one wins.
std::optional<SpanStyle> parse_style(std::string_view tag) {
    const auto words = split_words(tag);
    if (words.empty())
        return std::nullopt;
    SpanStyle style;
    for (size_t k = 0; k < words.size(); ++k) {
        // An "on" with no word after it falls through to the other branches, which know no such
        // word, and so voids the tag.
        if (words[k] == "on" && k + 1 < words.size()) {
            style.background = parse_colour(words[++k]);
            if (!style.background)
                return std::nullopt;
        } else if (auto colour = parse_colour(words[k])) {
            style.foreground = colour;
        } else if (!set_attribute(style, words[k])) {
            return std::nullopt;
        }
    }
    return style;
}

ParsedMarkup parse_markup(std::string_view markup) {
    return Parser().run(markup);
}

std::string strip_markup(std::string_view markup) {
    std::string out;
    for (const auto& span : parse_markup(markup).spans)
        out += span.text;
    return out;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    size_t run = 0;  // backslashes just copied
    for (char c : text) {
        // The run of n backslashes is already copied; n + 1 more make 2n + 1, an odd count that
        // parses back to n and a literal "[". One backslash before "[" thus becomes three.
        if (c == '[')
            out.append(run + 1, '\\');
        run = c == '\\' ? run + 1 : 0;
        out += c;
    }
    // A trailing run would otherwise quote the "[" of a tag that follows.
    out.append(run, '\\');
    return out;
}

ftxui::Element render_markup(std::string_view markup) {
    ftxui::Elements lines;
    std::vector<Span> line;
    for (auto& span : parse_markup(markup).spans) {
        std::string_view rest = span.text;
        // A newline may fall inside a span, so `line` gathers pieces of several spans until one
        // ends it. "a\n\nb" gives three lines, the middle one holding an empty piece.
        for (size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
            line.push_back({std::string(rest.substr(0, nl)), span.style});
            lines.push_back(render_line(line));
            line.clear();
            rest.remove_prefix(nl + 1);
        }
        line.push_back({std::string(rest), span.style});
    }
    // The last line has no newline to end it, so it is added here; markup that ends in "\n" gets a
    // final empty line.
    lines.push_back(render_line(line));
    return ftxui::vbox(std::move(lines));
}

}  // namespace tavik::app::ui
