#include "backend/chat_chunks_scan.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "sys/json_escapes.hpp"
#include "sys/utf8.hpp"

namespace tavik::backend {

namespace {

// Deeper nesting than chunks ever have is left to the full parse.
constexpr int MAX_DEPTH = 32;
// More digits than a double holds exactly: the full parse rounds them.
constexpr int MAX_NUMBER_DIGITS = 15;

// A cursor over the payload; every reader returns false where the scanner
// gives up, and the caller then stops at once.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // The whole payload: one object, then only white space.
    bool chunk(std::string& content) {
        skip_space();
        if (!at('{') ||
            !object_members(0, [&](std::string_view key) { return top_member(key, content); }))
            return false;
        skip_space();
        return pos_ == text_.size();
    }

    // The one string token spanning [start, end), decoded into `out`.
    bool string_token(size_t start, size_t end, std::string& out) {
        pos_ = start;
        return at('"') && string(&out) && pos_ == end;
    }

    // Where the text's string token lies, when the text was a string.
    const std::optional<std::pair<size_t, size_t>>& content_token() const { return content_token_; }

  private:
    // A key on the way to the text that comes twice in one object makes the
    // scanner give up: it might pick another value than the full parse.
    bool top_member(std::string_view key, std::string& content) {
        if (key == "choices") {
            if (std::exchange(choices_seen_, true))
                return false;
            return at('[') ? choices(content) : value(1);
        }
        if (key == "error") {
            // A reported error is the full parse's to word.
            return !std::exchange(error_seen_, true) && literal("null");
        }
        return value(1);
    }

    // Only the first choice's delta carries the text.
    bool choices(std::string& content) {
        return array_items(1, [&](bool first) {
            if (!first || !at('{'))
                return value(2);
            bool delta_seen = false;
            return object_members(2, [&](std::string_view key) {
                if (key != "delta")
                    return value(3);
                if (std::exchange(delta_seen, true))
                    return false;
                return at('{') ? delta(content) : value(3);
            });
        });
    }

    bool delta(std::string& content) {
        bool content_seen = false;
        return object_members(3, [&](std::string_view key) {
            if (key != "content")
                return value(4);
            if (std::exchange(content_seen, true))
                return false;
            if (!at('"'))
                return value(4);
            const size_t start = pos_;
            if (!string(&content))
                return false;
            content_token_ = {start, pos_};
            return true;
        });
    }

    // The members of the object at the cursor; `member` reads each value.
    template <class Member>
    bool object_members(int depth, Member&& member) {
        return elements(depth, '}', [&](bool) {
            std::string_view key;
            if (!plain_key(key))
                return false;
            skip_space();
            if (!at(':'))
                return false;
            ++pos_;
            skip_space();
            return member(key);
        });
    }

    // A key of printable ASCII without escapes: an escaped one could spell a
    // key the scanner looks for, and chunks have no other kind.
    bool plain_key(std::string_view& key) {
        if (!at('"'))
            return false;
        const size_t start = ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c < 0x20 || c >= 0x7F || c == '\\')
                return false;
            ++pos_;
        }
        if (pos_ == text_.size())
            return false;
        key = text_.substr(start, pos_++ - start);
        return true;
    }

    // Any value, checked and passed over.
    bool value(int depth) {
        if (pos_ >= text_.size() || depth > MAX_DEPTH)
            return false;
        switch (text_[pos_]) {
            case '{':
                return object_members(depth, [&](std::string_view) { return value(depth + 1); });
            case '[':
                return array_items(depth, [&](bool) { return value(depth + 1); });
            case '"':
                return string(nullptr);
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

    // The items of the array at the cursor; `item` reads each, told whether
    // it is the first.
    template <class Item>
    bool array_items(int depth, Item&& item) {
        return elements(depth, ']', item);
    }

    // The comma-separated elements of the object or array whose opening
    // bracket is at the cursor, up to `close`; `element` reads each, told
    // whether it is the first.
    template <class Element>
    bool elements(int depth, char close, Element&& element) {
        if (depth > MAX_DEPTH)
            return false;
        ++pos_;
        skip_space();
        if (at(close)) {
            ++pos_;
            return true;
        }
        for (bool first = true;; first = false) {
            if (!element(first))
                return false;
            skip_space();
            if (at(close)) {
                ++pos_;
                return true;
            }
            if (!at(','))
                return false;
            ++pos_;
            skip_space();
        }
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)? with few digits; exponents and long
    // numbers (which may overflow or round) go to the full parse.
    bool number() {
        if (at('-'))
            ++pos_;
        int digits = 0;
        if (at('0')) {
            ++pos_;
            ++digits;
        } else if (!integer_digits(digits)) {
            return false;
        }
        if (at('.')) {
            ++pos_;
            if (!integer_digits(digits))
                return false;
        }
        if (at('e') || at('E'))
            return false;
        return digits <= MAX_NUMBER_DIGITS;
    }

    bool integer_digits(int& digits) {
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            ++pos_;
        digits += static_cast<int>(pos_ - start);
        return pos_ > start;
    }

    // The string at the cursor, decoded into `out` when one is given.
    bool string(std::string* out) {
        ++pos_;
        size_t run = pos_;  // start of the bytes not yet copied
        for (;;) {
            skip_plain_bytes();
            if (pos_ >= text_.size())
                return false;
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                if (out)
                    out->append(text_.data() + run, pos_ - run);
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (out)
                    out->append(text_.data() + run, pos_ - run);
                if (!escape(out))
                    return false;
                run = pos_;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++pos_;
            } else if (!utf8_sequence()) {
                return false;
            }
        }
    }

    // Passes over bytes that need no look of their own (printable ASCII but
    // the quote and the backslash) eight at a time: strings are most of a
    // chunk.
    void skip_plain_bytes() {
        constexpr std::uint64_t ONES = 0x0101010101010101;
        constexpr std::uint64_t HIGH = 0x8080808080808080;
        // Nonzero when a byte of `v` is zero; below, when one is below 0x20
        // or has its high bit set. Either way the bytes are then looked at
        // one by one.
        auto zero_byte = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
        while (pos_ + 8 <= text_.size()) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + pos_, 8);
            const std::uint64_t special = zero_byte(word ^ (ONES * '"')) |
                                          zero_byte(word ^ (ONES * '\\')) |
                                          ((word - ONES * 0x20) & ~word) | word;
            if ((special & HIGH) != 0)
                return;
            pos_ += 8;
        }
    }

    bool escape(std::string* out) {
        if (pos_ + 1 >= text_.size())
            return false;
        const char kind = text_[pos_ + 1];
        pos_ += 2;
        if (kind == 'u')
            return unicode_escape(out);
        const char plain = sys::json_simple_escape(kind);
        if (plain == 0)
            return false;
        if (out)
            out->push_back(plain);
        return true;
    }

    bool unicode_escape(std::string* out) {
        const auto escape = sys::json_unicode_escape(text_, pos_);
        if (!escape)
            return false;
        pos_ += escape->length;
        if (out)
            sys::append_utf8(*out, escape->code_point);
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes.
    bool utf8_sequence() {
        const size_t length = sys::utf8_sequence_length(text_, pos_);
        pos_ += length;
        return length != 0;
    }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::optional<std::pair<size_t, size_t>> content_token_;
    bool choices_seen_ = false;
    bool error_seen_ = false;
};

}  // namespace

std::optional<std::string> ChunkScanner::text(std::string_view payload) {
    std::string content;
    Scanner scanner(payload);
    // The same bytes around another string token: the same valid chunk
    // with another text.
    const size_t around = before_text_.size() + after_text_.size();
    if (!before_text_.empty() && payload.size() > around && payload.starts_with(before_text_) &&
        payload.ends_with(after_text_) &&
        scanner.string_token(before_text_.size(), payload.size() - after_text_.size(), content))
        return content;
    content.clear();
    Scanner full(payload);
    if (!full.chunk(content))
        return std::nullopt;
    if (const auto& token = full.content_token()) {
        before_text_.assign(payload.substr(0, token->first));
        after_text_.assign(payload.substr(token->second));
    }
    return content;
}

}  // namespace tavik::backend
