#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::vorla {

// Most events of a long answer are "text.add" events, and building a JSON
// document for each is what a long answer costs. This reads just what such
// an event carries, straight from the payload text.
struct TextAddEvent {
    // How many bytes of text the event added: the text of "content" (a
    // plain string, or the "text" member of an object; none when absent).
    std::size_t text_bytes = 0;
    // A view into the payload; empty when the event names no conversation.
    std::string_view conversation_id;
};

// Reads the "text.add" events of one stream, each the JSON object of a
// "data: " line. It gives nothing for any other event and for anything it
// does not fully understand (a repeated key, an unusual member, a broken or
// non-UTF-8 text): the caller then parses the payload in full, which
// decides the same way for every payload this reader accepts.
//
// A service writes its text events alike, so the reader keeps the layout of
// the last one around its text: a payload that matches it byte for byte
// apart from the text is the same event with another text, and only the
// text needs reading.
class TextEventReader {
  public:
    // Appends the event's text to `text`; on nothing, `text` is as it was.
    std::optional<TextAddEvent> append(std::string_view payload, std::string& text);

  private:
    std::optional<TextAddEvent> append_like_last(std::string_view payload, std::string& text) const;
    bool is_suffix(std::string_view rest) const;

    std::string prefix_;  // up to and including the text's opening quote
    std::string suffix_;  // after the text's closing quote
    // The conversation id within the prefix.
    std::size_t id_begin_ = 0;
    std::size_t id_size_ = 0;
};

}  // namespace tavik::vorla
