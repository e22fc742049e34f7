/*
 * Makes the scripted answer text and cuts it up for streaming. A template holds placeholders,
 * answer_values derives their values from the question, and fill_placeholders puts them in.
 * Cutting works by lines or by UTF-8 characters, where a byte with the top bits 10 continues a
 * character and must stay with the bytes before it.
 */
#include "standin/answers.hpp"

namespace tavik::standin {

namespace {

constexpr std::size_t EXCERPT_BYTES = 60;

}  // namespace

// Scenarios split this text into lines with the placeholders still in it, so each placeholder has
// to stay within one line.
const std::string& markdown_answer_template() {
    static const std::string text = R"(## Answer: {{question}}

Here is what the stand-in service can say about **{{question}}**.

{{history}}

### Steps

1. Check the current state with `systemctl status`.
2. Read the recent log lines:
   - `journalctl -n 50 --no-pager`
   - `dmesg | tail`
3. Apply the change, then *verify* it.

```bash
# the five largest directories under /var
du -sh /var/* 2>/dev/null | sort -rh | head -5
```

| Item | Value | Note |
|------|-------|------|
| Service | tavik-standin | scripted |
| Question length | {{length}} characters | echoed above |

> The stand-in's answers are scripted; no model was asked.
)";
    return text;
}

std::string question_excerpt(std::string_view question) {
    std::string_view line = question.substr(0, question.find('\n'));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (line.size() <= EXCERPT_BYTES)
        return std::string(line);
    // The line is longer than the limit, so line[cut] exists. If a three-byte character fills
    // bytes 59 to 61, the cut moves from 60 back to 59 and drops it whole.
    std::size_t cut = EXCERPT_BYTES;
    // Back off to the first byte of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(line.substr(0, cut)) + "...";
}

Values answer_values(std::string_view question, std::string history) {
    // Counts the bytes that begin a character, over the whole question and not the excerpt: "中a"
    // has 4 bytes and gives 2.
    std::size_t characters = 0;
    for (unsigned char c : question)
        characters += (c & 0xC0) != 0x80;
    return {{"question", question_excerpt(question)},
            {"length", std::to_string(characters)},
            {"history", std::move(history)}};
}

// Works in one pass and does not scan inserted values again, so a question that itself contains
// "{{length}}" is echoed as typed. An opening without a closing is copied with the rest of the
// text.
std::string fill_placeholders(std::string text, const Values& values) {
    std::string result;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = text.find("{{", pos);
        std::size_t close = open == std::string::npos ? open : text.find("}}", open + 2);
        if (close == std::string::npos) {
            result.append(text, pos);
            return result;
        }
        auto it = values.find(text.substr(open + 2, close - open - 2));
        result.append(text, pos, open - pos);
        if (it == values.end()) {
            result.append(text, open, close + 2 - open);
        } else {
            result += it->second;
        }
        pos = close + 2;
    }
}

std::vector<std::string> split_pieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The newline stays with its line: "a\nb" gives "a\n" and "b". Empty text gives no pieces.
        end = end == std::string::npos ? text.size() : end + 1;
        pieces.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return pieces;
}

std::vector<std::string> split_characters(const std::string& text, std::size_t characters) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::size_t counted = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        bool starts_character = (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
        // Cuts when a character begins and the piece is already full; that character then counts
        // as the first of the next piece. With 2 characters, "abcde" becomes "ab", "cd", "e".
        if (starts_character && counted++ == characters) {
            pieces.push_back(text.substr(start, pos - start));
            start = pos;
            counted = 1;
        }
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace tavik::standin
