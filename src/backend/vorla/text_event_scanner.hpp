#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "backend/vorla/text_buffer.hpp"

namespace tavik::vorla {

// What starts every line of the stream that carries an event.
inline constexpr std::string_view DATA_PREFIX = "data: ";

// Most events of a long answer are "text.add" events, and building a JSON
// document for each is what a long answer costs. This reads just what such
// an event carries, straight from the payload text.
struct TextAddEvent {
    // How many bytes of text the event added: the text of "content" (a
    // plain string, or the "text" member of an object; none when absent).
    std::size_t text_bytes = 0;
    // A view into the payload; empty when the event names no conversation.
    std::string_view conversation_id;
    // Read with the layout of an earlier event, the same apart from its
    // text: it names the conversation that event named.
    bool known_layout = false;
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
    // The same for a whole line of the stream: "data: " and the payload,
    // with any white space around. A line laid out like the last text event
    // is read in one pass over its text.
    std::optional<TextAddEvent> append_line(std::string_view line, TextBuffer& text);

  private:
    // The text of `input` read with the known layout, `head` being the part
    // of the layout it starts with: a view into `input` when it needs no
    // decoding, else into `decoded_`. Nothing when `input` is not laid out
    // so.
    std::optional<std::string_view> text_like_last(std::string_view input, std::string_view head);
    // The event of `input` read so, its payload starting at `payload_at`.
    TextAddEvent known_layout_event(std::string_view input, std::size_t payload_at,
                                    std::size_t text_bytes) const;

    // "data: " and the payload up to and including the text's opening quote.
    std::string head_;
    std::string tail_;  // after the text's closing quote
    // The conversation id within the payload's part of the head, or
    // within the tail.
    std::size_t id_begin_ = 0;
    std::size_t id_size_ = 0;
    bool id_in_tail_ = false;
    // Room for a text with escapes or multi-byte characters, and for the
    // text of a line read in full, kept between events.
    std::string decoded_;
    std::string read_in_full_;
};

}  // namespace tavik::vorla
