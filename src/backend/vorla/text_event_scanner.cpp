#include "backend/vorla/text_event_scanner.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "sys/json_escapes.hpp"
#include "sys/text.hpp"
#include "sys/utf8.hpp"

namespace tavik::vorla {
namespace {

constexpr std::string_view TEXT_ADD = "text.add";
// Deeper members are left to the full parser.
constexpr int MAX_DEPTH = 16;
// Longer numbers, and any with a fraction or exponent, are left to the full
// parser, which refuses those out of range.
constexpr std::size_t MAX_NUMBER_CHARS = 18;

// The bytes that end a run of plain characters inside a string: the quote,
// the backslash, control characters and the start of a multi-byte sequence.
constexpr auto RUN_STOPS = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c)
        stops[c] = true;
    for (int c = 0x80; c < 0x100; ++c)
        stops[c] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}();

// Equality with a word known at compile time, which lets the comparison
// be a couple of instructions instead of a library call.
bool is_word(std::string_view text, std::string_view word) {
    return text.size() == word.size() && std::memcmp(text.data(), word.data(), word.size()) == 0;
}

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
constexpr std::uint64_t LOWS = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of every byte of `word` that is `c`. Each byte is worked on
// with its top bit set aside, so no carry reaches its neighbour and every
// flag is exact.
constexpr std::uint64_t bytes_equal(std::uint64_t word, char c) {
    const std::uint64_t diff = word ^ (ONES * static_cast<unsigned char>(c));
    return ~(((diff & LOWS) + LOWS) | diff) & HIGHS;
}

// Flags exactly the bytes of `word` that are RUN_STOPS below 0x80: the
// quote, the backslash and control characters.
constexpr std::uint64_t ascii_stops(std::uint64_t word) {
    const std::uint64_t below_space = ~(((word & LOWS) + ONES * 0x60) | word) & HIGHS;
    return below_space | bytes_equal(word, '"') | bytes_equal(word, '\\');
}

// Flags exactly the bytes of `word` that are RUN_STOPS.
constexpr std::uint64_t run_stops(std::uint64_t word) {
    return (word & HIGHS) | ascii_stops(word);
}

// The offset of the first flagged byte in memory order.
int first_flagged_byte(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(flags) / 8;
    else
        return std::countl_zero(flags) / 8;
}

// `flags` without those of the first `count` bytes in memory order (1 to 7).
std::uint64_t without_first_bytes(std::uint64_t flags, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little)
        return flags & (~std::uint64_t{0} << (8 * count));
    else
        return flags & (~std::uint64_t{0} >> (8 * count));
}

std::uint64_t load_word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

// How many bytes at the start of `text` are not flagged by `Stops`, eight
// at a time. The eight bytes before `text` must be readable: a short rest
// is read as the word that ends with it. Inlined, as same_bytes() is: both
// run once per text event, and a call is a good part of their cost.
template <std::uint64_t (*Stops)(std::uint64_t)>
[[gnu::always_inline]] inline std::size_t length_before_stop(const char* text, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        if (const std::uint64_t stops = Stops(load_word(text + at)))
            return at + first_flagged_byte(stops);
    }
    if (at == size)
        return size;
    const std::uint64_t stops =
        without_first_bytes(Stops(load_word(text + size - 8)), 8 - (size - at));
    return stops == 0 ? size : size - 8 + first_flagged_byte(stops);
}

// The plain characters (no RUN_STOPS) at the start of `text`.
[[gnu::always_inline]] inline std::size_t plain_length(const char* text, std::size_t size) {
    return length_before_stop<run_stops>(text, size);
}

// Equality of two ranges of `size` bytes, eight at a time: the head of a
// text event is some sixty bytes compared once per event, for which a call
// to memcmp costs as much as the comparing.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t size) {
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
    for (std::size_t at = 0; at + 8 < size; at += 8) {
        if (load_word(a + at) != load_word(b + at))
            return false;
    }
    return load_word(a + size - 8) == load_word(b + size - 8);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A strict JSON reader over one payload. Every method reports whether what
// it read was valid JSON; on false the payload goes to the full parser.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool consume(char c) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    std::size_t position() const { return at_; }
    void seek(std::size_t at) { at_ = at; }

    bool at_end() {
        skip_space();
        return at_ == text_.size();
    }

    char peek() {
        skip_space();
        return at_ < text_.size() ? text_[at_] : '\0';
    }

    // A string without escapes, as a view into the payload.
    bool plain_string(std::string_view& out) {
        if (!consume('"'))
            return false;
        const std::size_t start = at_;
        while (at_ < text_.size()) {
            skip_run();
            if (at_ == text_.size())
                return false;
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                out = text_.substr(start, at_ - start);
                ++at_;
                return true;
            }
            if (c == '\\' || c < 0x20)
                return false;
            if (!skip_character())
                return false;
        }
        return false;
    }

    // A string decoded into `out` (appended), or only checked when `out` is
    // null.
    bool string(std::string* out) { return consume('"') && string_rest(out); }

    // The rest of a string whose opening quote is behind, through its
    // closing one.
    bool string_rest(std::string* out) {
        while (at_ < text_.size()) {
            const std::size_t run = at_;
            for (;;) {
                skip_run();
                if (at_ == text_.size() || static_cast<unsigned char>(text_[at_]) < 0x80)
                    break;
                if (!skip_character())
                    return false;
            }
            if (out != nullptr)
                out->append(text_.data() + run, at_ - run);
            if (at_ == text_.size())
                return false;
            const char c = text_[at_++];
            if (c == '"')
                return true;
            if (c != '\\' || !escape(out))
                return false;
        }
        return false;
    }

    // Any value, only checked.
    bool value(int depth) {
        if (depth > MAX_DEPTH)
            return false;
        switch (peek()) {
            case '"':
                return string(nullptr);
            case '{':
                return members(depth, [&](std::string_view) { return value(depth + 1); });
            case '[':
                return elements(depth);
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    // An object, each member's value read by `read_value(key)`.
    template <class ReadValue>
    bool members(int depth, ReadValue&& read_value) {
        if (depth > MAX_DEPTH || !consume('{'))
            return false;
        if (consume('}'))
            return true;
        do {
            std::string_view key;
            if (!plain_string(key) || !consume(':') || !read_value(key))
                return false;
        } while (consume(','));
        return consume('}');
    }

  private:
    void skip_space() {
        const std::size_t size = text_.size();
        std::size_t at = at_;
        while (at < size) {
            const char c = text_[at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++at;
        }
        at_ = at;
    }

    // Past plain ASCII characters, up to the next byte that needs a look,
    // eight bytes at a time.
    void skip_run() {
        const char* data = text_.data();
        const std::size_t size = text_.size();
        std::size_t at = at_;
        for (; at + 8 <= size; at += 8) {
            if (const std::uint64_t stops = run_stops(load_word(data + at))) {
                at_ = at + first_flagged_byte(stops);
                return;
            }
        }
        while (at < size && !RUN_STOPS[static_cast<unsigned char>(data[at])])
            ++at;
        at_ = at;
    }

    // One character at `at_`: a byte below 0x80 or a well-formed sequence.
    bool skip_character() {
        if (static_cast<unsigned char>(text_[at_]) < 0x80) {
            ++at_;
            return true;
        }
        const std::size_t length = sys::utf8_sequence_length(text_, at_);
        at_ += length;
        return length != 0;
    }

    // The escape after a backslash.
    bool escape(std::string* out) {
        if (at_ == text_.size())
            return false;
        const char kind = text_[at_++];
        if (kind == 'u')
            return unicode_escape(out);
        const char plain = sys::json_simple_escape(kind);
        if (plain == 0)
            return false;
        if (out != nullptr)
            *out += plain;
        return true;
    }

    bool unicode_escape(std::string* out) {
        const auto escape = sys::json_unicode_escape(text_, at_);
        if (!escape)
            return false;
        at_ += escape->length;
        if (out != nullptr)
            sys::append_utf8(*out, escape->code_point);
        return true;
    }

    bool consume_raw(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected)
            return false;
        at_ += expected.size();
        return true;
    }

    bool literal(std::string_view word) { return consume_raw(word); }

    bool elements(int depth) {
        if (!consume('['))
            return false;
        if (consume(']'))
            return true;
        do {
            if (!value(depth + 1))
                return false;
        } while (consume(','));
        return consume(']');
    }

    bool number() {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        if (at_ == text_.size() || !is_digit(text_[at_]))
            return false;
        if (text_[at_] == '0') {
            ++at_;
        } else {
            while (at_ < text_.size() && is_digit(text_[at_]))
                ++at_;
        }
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
            return false;
        return at_ - start <= MAX_NUMBER_CHARS;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Where the text of an event stands in its payload: the string token, from
// its opening quote to just past its closing one.
struct TextToken {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// "content": a plain string, or an object whose "text" string is the text.
bool read_content(Scanner& scanner, std::string& text, TextToken& token) {
    auto read_text = [&] {
        token.begin = scanner.position();
        const bool read = scanner.string(&text);
        token.end = scanner.position();
        return read;
    };
    if (scanner.peek() == '"')
        return read_text();
    bool have_text = false;
    return scanner.members(1, [&](std::string_view key) {
        if (!is_word(key, "text"))
            return scanner.value(2);
        if (have_text || scanner.peek() != '"')
            return false;
        have_text = true;
        return read_text();
    });
}

// The whole reading of an event; `token` stays empty when it has no text.
std::optional<TextAddEvent> scan_event(std::string_view payload, std::string& text,
                                       TextToken& token) {
    Scanner scanner(payload);
    TextAddEvent event;
    const std::size_t size_before = text.size();
    bool have_event = false;
    bool have_id = false;
    bool have_content = false;
    const bool read = scanner.members(0, [&](std::string_view key) {
        if (is_word(key, "event")) {
            std::string_view type;
            if (have_event || !scanner.plain_string(type) || !is_word(type, TEXT_ADD))
                return false;
            have_event = true;
            return true;
        }
        if (is_word(key, "conversationId")) {
            if (have_id)
                return false;
            have_id = true;
            return scanner.plain_string(event.conversation_id);
        }
        if (is_word(key, "content")) {
            if (have_content || (scanner.peek() != '"' && scanner.peek() != '{'))
                return false;
            have_content = true;
            return read_content(scanner, text, token);
        }
        return scanner.value(1);
    });
    if (!read || !have_event || !scanner.at_end()) {
        text.resize(size_before);
        return std::nullopt;
    }
    event.text_bytes = text.size() - size_before;
    return event;
}

}  // namespace

std::optional<TextAddEvent> TextEventReader::append(std::string_view payload, std::string& text) {
    const std::string_view payload_head =
        std::string_view(head_).substr(std::min(head_.size(), DATA_PREFIX.size()));
    if (auto piece = text_like_last(payload, payload_head)) {
        text.append(*piece);
        return known_layout_event(payload, 0, piece->size());
    }
    TextToken token;
    auto event = scan_event(payload, text, token);
    if (event && token.end != 0) {
        const std::size_t id_begin =
            event->conversation_id.empty()
                ? 0
                : static_cast<std::size_t>(event->conversation_id.data() - payload.data());
        head_.assign(DATA_PREFIX);
        head_.append(payload.substr(0, token.begin + 1));
        tail_.assign(payload.substr(token.end));
        // A string token of its own, the id is before the text or after it
        // (as with keys in alphabetical order); it is found from the end of
        // a payload when it is in the tail.
        id_in_tail_ = id_begin >= token.end;
        id_begin_ = id_in_tail_ ? id_begin - token.end : id_begin;
        id_size_ = event->conversation_id.size();
    }
    return event;
}

std::optional<TextAddEvent> TextEventReader::append_line(std::string_view line, TextBuffer& text) {
    // One named result, made in the caller's place: copying it out of a
    // call costs a stalled load per event, the result being written in
    // parts and read whole.
    std::optional<TextAddEvent> event;
    if (auto piece = text_like_last(line, head_)) {
        text.append(*piece);
        event = known_layout_event(line, DATA_PREFIX.size(), piece->size());
        return event;
    }
    // trim() looks up both ends in its set of white space; a line nearly
    // never has any around it.
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (line.empty() || is_space(line.front()) || is_space(line.back()))
        line = sys::trim(line);
    if (line.starts_with(DATA_PREFIX)) {
        read_in_full_.clear();
        event = append(line.substr(DATA_PREFIX.size()), read_in_full_);
        if (event)
            text.append(read_in_full_);
    }
    return event;
}

// Made part of its callers: a call, and the copy of its result, cost a good
// part of reading a text event's line.
[[gnu::always_inline]] inline std::optional<std::string_view> TextEventReader::text_like_last(
    std::string_view input, std::string_view head) {
    // The text's closing quote can only be where the tail begins, which
    // bounds the text before it is read.
    if (head.empty() || input.size() < head.size() + tail_.size() + 1)
        return std::nullopt;
    const std::size_t close = input.size() - tail_.size() - 1;
    if (input[close] != '"' || !same_bytes(input.data(), head.data(), head.size()) ||
        !same_bytes(input.data() + close + 1, tail_.data(), tail_.size())) {
        return std::nullopt;
    }
    const char* body = input.data() + head.size();
    const std::size_t body_size = close - head.size();
    // The head before the text is longer than a word (at least the key and
    // the opening brace), which plain_length() needs.
    const std::size_t plain = plain_length(body, body_size);
    const std::string_view text(body, body_size);
    if (plain == body_size)
        return text;
    // Multi-byte characters (most of a text in Chinese) and nothing to
    // unescape: the text stands as it is once its UTF-8 is checked, in one
    // pass rather than a character at a time.
    const std::string_view rest = text.substr(plain);
    if (static_cast<unsigned char>(rest.front()) >= 0x80 &&
        length_before_stop<ascii_stops>(rest.data(), rest.size()) == rest.size() &&
        !sys::find_invalid_utf8(rest)) {
        return text;
    }
    // An escape or an ill-formed byte: the rest is decoded (or refused),
    // and the first unescaped quote must be the one before the tail.
    decoded_.assign(body, plain);
    Scanner scanner(input);
    scanner.seek(head.size() + plain);
    if (!scanner.string_rest(&decoded_) || scanner.position() != close + 1)
        return std::nullopt;
    return decoded_;
}

TextAddEvent TextEventReader::known_layout_event(std::string_view input, std::size_t payload_at,
                                                 std::size_t text_bytes) const {
    const std::size_t id_at = (id_in_tail_ ? input.size() - tail_.size() : payload_at) + id_begin_;
    return TextAddEvent{text_bytes, std::string_view(input.data() + id_at, id_size_), true};
}

}  // namespace tavik::vorla
