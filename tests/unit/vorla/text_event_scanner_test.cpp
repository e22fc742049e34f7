#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/vorla/stream.hpp"
#include "backend/vorla/text_event_scanner.hpp"

namespace tavik::vorla {
namespace {

// The two values both parsers have to agree on. The defaulted comparison covers both members, so a
// right text with a wrong id still fails.
struct Reading {
    std::string text;
    std::string conversation_id;
    bool operator==(const Reading&) const = default;
};

// What the full parse makes of a payload, for text events.
std::optional<Reading> full_reading(const std::string& payload) {
    // A new processor for each payload, so nothing left over from an earlier one can colour the
    // reference result.
    VorlaStreamProcessor processor;
    auto event = processor.parse_line("data: " + payload);
    // A failed parse and an event of another type both count as no reading.
    if (!event || event->event_type != "text.add")
        return std::nullopt;
    // Absent content reads as empty text, so {"event":"text.add"} gives "" and not a missing
    // reading.
    return Reading{event->get_text_content().value_or(""), event->get_conversation_id()};
}

// The reader appends to the string it is given. Starting from "before" shows whether earlier text
// survives, and its 6 bytes are the offset used below: "token " makes 12 bytes in all, so
// text_bytes must be 6.
std::optional<Reading> fast_reading(TextEventReader& reader, const std::string& payload) {
    std::string text = "before";
    auto event = reader.append(payload, text);
    if (!event) {
        EXPECT_EQ(text, "before") << "text left as it was";
        return std::nullopt;
    }
    EXPECT_EQ(event->text_bytes, text.size() - 6);
    return Reading{text.substr(6), std::string(event->conversation_id)};
}

// Reads with a new reader, which has no layout to fall back on.
std::optional<Reading> fast_reading(const std::string& payload) {
    TextEventReader reader;
    return fast_reading(reader, payload);
}

// Whenever the fast reader answers, it answers what the full parse does.
void expect_agreement(TextEventReader& reader, const std::string& payload) {
    if (auto fast = fast_reading(reader, payload)) {
        auto full = full_reading(payload);
        // The assertion guards the dereference of `full` below. It leaves just this helper, so the
        // calling test goes on with its next payload.
        ASSERT_TRUE(full) << payload;
        EXPECT_EQ(*fast, *full) << payload;
    }
}

// These shapes must be accepted, not merely agree: if the reader refused them, the comparison
// would pass without comparing anything. Key order, spaces, absent content, extra members and
// escapes are covered.
TEST(TextEventScanner, ReadsTheUsualShapesAsTheFullParseDoes) {
    const std::vector<std::string> payloads = {
        R"({"event":"text.add","conversationId":"c1","content":{"text":"token "}})",
        R"( { "content" : { "text" : "a" } , "event" : "text.add" } )",
        R"({"event":"text.add","content":"plain"})",
        R"({"event":"text.add"})",
        R"({"event":"text.add","content":{}})",
        R"({"event":"text.add","content":{"type":"md","text":"x","n":[1,{"a":null}]}})",
        R"({"event":"text.add","id":-12,"ok":true,"no":false,"x":null,"content":"y"})",
        R"({"event":"text.add","content":{"text":"line\n\"quoted\" \\ \/ \t\b\f\r"}})",
        R"({"event":"text.add","content":{"text":"\u00e9\u4e2d\ud83d\ude00 \u0041"}})",
        "{\"event\":\"text.add\",\"content\":{\"text\":\"中文 emoji 😀\"}}",
        R"({"event":"text.add","metadata":{"k":"v"},"content":{"text":"m"}})",
    };
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload);
        // One reader per payload, so the first read starts without a layout and the second meets
        // the one just learnt.
        TextEventReader reader;
        ASSERT_TRUE(fast_reading(reader, payload)) << "left to the full parse";
        // Read again, the payload takes the shortcut of a known layout.
        expect_agreement(reader, payload);
    }
}

TEST(TextEventScanner, LeavesEverythingUnusualToTheFullParse) {
    const std::vector<std::string> payloads = {
        R"({"event":"heartbeat"})",
        R"({"event":"step.init","flow":{"stepName":"ls"}})",
        R"({"content":{"text":"no event"}})",
        R"({"event":"text.add","event":"text.add","content":"twice"})",
        R"({"event":"text.add","content":"a","content":"b"})",
        R"({"event":"text.add","content":{"text":"a","text":"b"}})",
        R"({"event":"text.add","content":{"text":7}})",
        R"({"event":"text.add","content":[1]})",
        R"({"event":"text.add","content":null})",
        R"({"event":"text.add","conversationId":5,"content":"x"})",
        R"({"\u0065vent":"text.add","content":"escaped key"})",
        R"({"event":"text.add","n":1.5,"content":"fraction"})",
        R"({"event":"text.add","n":1e999,"content":"huge"})",
        R"({"event":"text.add","content":"lone \udc00"})",
        R"({"event":"text.add","content":"cut \ud83d"})",
        R"({"event":"text.add","content":"bad \x"})",
        "{\"event\":\"text.add\",\"content\":\"a\xff\"}",
        "{\"event\":\"text.add\",\"content\":\"raw\ttab\"}",
        R"({"event":"text.add","content":"x"} trailing)",
        R"({"event":"text.add","content":"x",})",
        R"({"event":"text.add","content":"unterminated})",
        R"([{"event":"text.add"}])",
        R"({"event":"text.add","n":01,"content":"x"})",
        R"({"event":"text.add","deep":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]],"content":"x"})",
        "",
    };
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload);
        // The helper also checks that a refused payload leaves the caller's text untouched.
        EXPECT_FALSE(fast_reading(payload));
    }
}

// All cases share one reader, so each meets the state the one before it left behind. Reordering
// them changes what is tested.
TEST(TextEventScanner, KnownLayoutTakesOnlyTheTextFromTheNextEvent) {
    TextEventReader reader;
    const std::string first =
        R"({"event":"text.add","conversationId":"c1","content":{"text":"a"}})";
    // Teaches the reader the layout; the first case below differs from this payload in the text
    // alone.
    ASSERT_TRUE(fast_reading(reader, first));
    const std::vector<std::pair<std::string, std::optional<Reading>>> cases = {
        {R"({"event":"text.add","conversationId":"c1","content":{"text":"b\n\u4e2d"}})",
         Reading{"b\n中", "c1"}},
        {R"({"event":"text.add","conversationId":"c1","content":{"text":""}})", Reading{"", "c1"}},
        // Another id, a different tail, a broken text: read in full or declined.
        {R"({"event":"text.add","conversationId":"c2","content":{"text":"x"}})",
         Reading{"x", "c2"}},
        {R"({"event":"text.add","conversationId":"c1","content":{"text":"x"},"k":1})",
         Reading{"x", "c1"}},
        {R"({"event":"text.add","conversationId":"c1","content":{"text":"x"}}})", std::nullopt},
        {R"({"event":"text.add","conversationId":"c1","content":{"text":"x\q"}})", std::nullopt},
        {R"({"event":"text.add","conversationId":"c1","content":{"text":"x)", std::nullopt},
    };
    for (const auto& [payload, expected] : cases) {
        SCOPED_TRACE(payload);
        // Comparing optionals covers both outcomes: an expected nullopt matches a refusal and
        // nothing else.
        EXPECT_EQ(fast_reading(reader, payload), expected);
        // Reads the same payload a second time, now right after itself, and holds the result
        // against the full parse.
        expect_agreement(reader, payload);
    }
}

// A line laid out like the last text event is read from the line itself,
// the text bounded by where the tail must begin. A piece that needs a look
// (an escape, a multi-byte character, a quote or backslash that changes
// where the text ends, a byte the full parse refuses or repairs), put at
// every place of a plain text a few words long, reads as the full parse
// reads it, or is left to it.
TEST(TextEventScanner, LinesOfTheKnownLayoutReadAsTheFullParseDoes) {
    // The service's order of keys, and the alphabetical one, which puts the
    // conversation id after the text.
    const std::vector<std::pair<std::string, std::string>> layouts = {
        {R"(data: {"event":"text.add","conversationId":"c1","content":{"text":")", R"("}})"},
        {R"(data: {"content":{"text":")", R"("},"conversationId":"c1","event":"text.add"})"},
    };
    struct Piece {
        std::string text;
        // Read with the known layout; else read in full, or declined when
        // the full parse refuses or repairs the line.
        enum { known_layout, read_in_full, declined } reading;
    };
    const std::vector<Piece> pieces = {
        {"", Piece::known_layout},
        {R"(\")", Piece::known_layout},
        {R"(\\)", Piece::known_layout},
        {R"(\n)", Piece::known_layout},
        {R"(\u00e9)", Piece::known_layout},
        {R"(\ud83d\ude00)", Piece::known_layout},
        {"é", Piece::known_layout},
        {"中", Piece::known_layout},
        {R"(中\n)", Piece::known_layout},
        {R"(\"é)", Piece::known_layout},
        {"\x7f ~", Piece::known_layout},
        {R"(\"}})", Piece::known_layout},
        // The text ends early, and what follows is another member.
        {R"(","k":"v)", Piece::read_in_full},
        {"\t", Piece::declined},
        {"\xff", Piece::declined},
        {"é\xe4\xb8", Piece::declined},
        {"中\t", Piece::declined},
        {R"(\udc00)", Piece::declined},
        {R"(\)", Piece::declined},
        {R"(")", Piece::declined},
        {R"("}})", Piece::declined},
    };
    const VorlaStreamProcessor processor;
    for (const auto& [head, tail] : layouts) {
        for (const auto& piece : pieces) {
            for (std::size_t length = 0; length <= 20; ++length) {
                for (std::size_t at = 0; at <= length; ++at) {
                    std::string text(length, 'x');
                    text.insert(at, piece.text);
                    const std::string line = head + text + tail;
                    SCOPED_TRACE(line);
                    TextEventReader reader;
                    TextBuffer read;
                    ASSERT_TRUE(reader.append_line(head + "before" + tail, read));
                    auto fast = reader.append_line(line, read);
                    if (piece.reading == Piece::declined) {
                        EXPECT_FALSE(fast);
                        EXPECT_EQ(read.view(), "before");
                        continue;
                    }
                    auto full = processor.parse_line(line);
                    ASSERT_TRUE(fast);
                    ASSERT_TRUE(full);
                    EXPECT_EQ(fast->known_layout, piece.reading == Piece::known_layout);
                    EXPECT_EQ(read.view(), "before" + full->get_text_content().value_or(""));
                    EXPECT_EQ(fast->text_bytes, read.size() - 6);
                    EXPECT_EQ(fast->conversation_id, full->get_conversation_id());
                }
            }
        }
    }
}

// Damaged payloads: cut, with bytes changed or dropped. The fast reader may
// decline any of them, but whatever it accepts must read as the full parse
// reads it, also right after it learnt the layout of the intact payload.
TEST(TextEventScanner, AgreesWithTheFullParseOnDamagedPayloads) {
    // Between them the seeds hold escapes with a surrogate pair, nested values ahead of the
    // content, and unescaped UTF-8, so that damage can land in each of these.
    const std::vector<std::string> seeds = {
        R"({"event":"text.add","conversationId":"c1","content":{"text":"a\"b\\c\u00e9\ud83d\ude00"}})",
        R"({"event":"text.add","x":[1,-2,{"y":"z"}],"content":"plain \n text"})",
        "{\"event\":\"text.add\",\"content\":{\"text\":\"中文 😀\",\"k\":null}}",
    };
    // JSON punctuation, digits, letters used in escapes and bytes outside ASCII: a replaced byte
    // is likely to hit syntax, an escape or the encoding.
    const std::string alphabet = "{}[]\":,\\u0123456789abcdefnrtDE\xe4\xb8\xad\xff -.e+";
    // The fixed seed gives the same payloads in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& seed : seeds) {
        for (int round = 0; round < 4000; ++round) {
            std::string payload = seed;
            const int edits = 1 + static_cast<int>(random() % 3);
            // An edit can empty the payload, for example a cut at position 0. The loop must then
            // stop, since the modulo by its size would divide by zero.
            for (int e = 0; e < edits && !payload.empty(); ++e) {
                const std::size_t at = random() % payload.size();
                switch (random() % 3) {
                    case 0:
                        payload[at] = alphabet[random() % alphabet.size()];
                        break;
                    case 1:
                        payload.erase(at, 1);
                        break;
                    default:
                        payload.resize(at);
                        break;
                }
            }
            // The intact seed goes first so that the damaged payload meets a learnt layout. With
            // the two reads swapped, the damaged one would meet a new reader.
            TextEventReader reader;
            expect_agreement(reader, seed);
            expect_agreement(reader, payload);
        }
    }
}

}  // namespace
}  // namespace tavik::vorla
