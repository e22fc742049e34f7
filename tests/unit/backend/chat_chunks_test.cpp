/*
 * Holds two ways of getting the text out of a streamed chat chunk against each other: a full JSON
 * parse, and a quick scanner that returns nothing when it leaves a payload to the parse. A table
 * lists payloads with the expected outcome and whether the scanner must manage alone. The main
 * test runs each payload through the parse, the line reader and the scanner, then compares scanner
 * and parse on every shortened form of it. Scanner and reader remember the shape of earlier
 * chunks, so both are tried fresh and after a common chunk. A second test covers lines that carry
 * no chunk at all.
 */
#include "backend/chat_chunks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backend/endpoint_error.hpp"

namespace tavik::backend {
namespace {

// What reading a chunk gives: its text, or the message of the error it throws.
struct Outcome {
    // Left empty when `error` is set. The defaulted comparison looks at both fields, so a failing
    // payload must also match in its message.
    std::string text;
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

// Turns the stream error into a value so that a failure can be compared like a text. Any other
// exception passes through and fails the test.
Outcome full_parse(std::string_view payload) {
    try {
        return {parse_chunk_text(payload), std::nullopt};
    } catch (const EndpointStreamError& error) {
        return {{}, error.what()};
    }
}

// The reader comes in by reference because it keeps state between lines; a new one per call would
// never test the path after a known shape.
Outcome line_reading(ChunkLineReader& reader, const std::string& payload) {
    try {
        return {reader.read("data: " + payload).text, std::nullopt};
    } catch (const EndpointStreamError& error) {
        return {{}, error.what()};
    }
}

// GoogleTest finds this operator through the namespace of `Outcome` and uses it to print both
// sides of a failed comparison.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << (outcome.error ? "throws " + *outcome.error : "text '" + outcome.text + "'");
}

struct ChunkCase {
    const char* name;
    std::string payload;
    bool scanned;      // the scanner vouches for it, the full parse is not needed
    Outcome expected;  // what the full parse gives
};

Outcome text(std::string value) {
    return {std::move(value), std::nullopt};
}
Outcome throws(std::string message) {
    return {{}, std::move(message)};
}

// The message depends on the payload, so the expectation is built by the same factory and not
// spelled out.
std::string not_json(std::string_view payload) {
    return EndpointStreamError::not_json(payload).what();
}

// `nested(2)` gives `[[]]`: valid JSON at any depth, so only the depth can make the scanner give
// up.
std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
}

std::vector<ChunkCase> cases() {
    // Opens four levels: the object, the list, the choice and the delta. `with_content` puts the
    // value in as raw JSON and closes them with `}}]}`, so strings must bring their own quotes,
    // and null, 5 or broken text can be put in the same place.
    const std::string content = R"({"choices":[{"delta":{"content":)";
    auto with_content = [&](const std::string& value) { return content + value + "}}]}"; };
    // False in `scanned` does not mean that a payload is bad. With a repeated key the last one
    // wins in the full parse, so "a" followed by a second "content" of "b" reads "b", which cannot
    // be known at the first hit. An escaped key has to be decoded before it can match. The text
    // with a NUL is built with its length of 3, since a plain literal would end at the NUL.
    std::vector<ChunkCase> list = {
        {"the common shape",
         R"({"choices":[{"delta":{"content":"Hel"},"finish_reason":null,"index":0}],)"
         R"("created":1700000000,"id":"chatcmpl-1","model":"m","object":"chat.completion.chunk"})",
         true, text("Hel")},
        {"escapes", with_content(R"("a\nb\"c\\d\/e\tf\bg\fh\ri")"), true,
         text("a\nb\"c\\d/e\tf\bg\fh\ri")},
        {"unicode escapes", with_content(R"("\u00e9\u4E2D\ud83d\ude00\u0041")"), true,
         text("é中😀A")},
        {"an escaped NUL", with_content(R"("a\u0000b")"), true, text(std::string("a\0b", 3))},
        {"raw UTF-8", with_content("\"Größe — 终端 😀\""), true, text("Größe — 终端 😀")},
        {"white space everywhere",
         " { \"choices\" :\t[ { \"delta\" : {\r\n\"content\" : \"x\" } } ] } ", true, text("x")},
        {"no choices", "{}", true, text("")},
        {"empty choices", R"({"choices":[]})", true, text("")},
        {"empty delta", R"({"choices":[{"delta":{}}]})", true, text("")},
        {"role only", R"({"choices":[{"delta":{"role":"assistant","content":""}}]})", true,
         text("")},
        {"null content", with_content("null"), true, text("")},
        {"numeric content", with_content("5"), true, text("")},
        {"choices not a list", R"({"choices":{"delta":{"content":"x"}}})", true, text("")},
        {"delta not an object", R"({"choices":[{"delta":"x"}]})", true, text("")},
        {"first choice not an object", R"({"choices":[null,{"delta":{"content":"b"}}]})", true,
         text("")},
        {"second choice ignored",
         R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", true, text("a")},
        {"finish with usage",
         R"({"choices":[{"delta":{},"finish_reason":"stop","index":0,"logprobs":null}],)"
         R"("usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12,"cost":-0.25},)"
         R"("system_fingerprint":"fp_1","flags":[true,false,null,[],{}]})",
         true, text("")},
        {"reasoning",
         R"({"choices":[{"delta":{"reasoning_content":"think \"hard\"","content":null}}]})", true,
         text("")},
        {"tool call",
         R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function",)"
         R"("function":{"name":"f","arguments":"{\"a\":1}"}}]}}]})",
         true, text("")},
        {"null error beside text", R"({"error":null,"choices":[{"delta":{"content":"x"}}]})", true,
         text("x")},
        {"extra fields inside",
         R"({"choices":[{"index":0,"delta":{"x":{"content":"no"},"content":"yes","y":[1,2.5]}}]})",
         true, text("yes")},

        // Left to the full parse.
        {"reported error", R"({"error":{"message":"model overloaded","type":"server_error"}})",
         false, throws(EndpointStreamError::reported("model overloaded").what())},
        {"error as text", R"({"choices":[],"error":"quota"})", false,
         throws(EndpointStreamError::reported("quota").what())},
        {"repeated content", with_content(R"("a","content":"b")"), false, text("b")},
        {"repeated choices",
         R"({"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{"content":"b"}}]})", false,
         text("b")},
        {"escaped key", R"({"choices":[{"delta":{"cont\u0065nt":"x"}}]})", false, text("x")},
        {"exponent", R"({"created":1e3,"choices":[{"delta":{"content":"x"}}]})", false, text("x")},
        {"long number", R"({"created":12345678901234567890,"choices":[]})", false, text("")},
        {"number overflow", R"({"created":1e400})", false,
         throws(not_json(R"({"created":1e400})"))},
        {"not an object", R"(["choices"])", false, text("")},
        {"deep nesting", R"({"x":)" + nested(40) + R"(,"choices":[{"delta":{"content":"x"}}]})",
         false, text("x")},
    };
    // Broken JSON: the scanner gives up, the full parse reports it.
    for (const std::string& broken : std::vector<std::string>{with_content(R"("\x")"),
                                                              with_content(R"("\ud83d")"),
                                                              with_content(R"("\ud83dx")"),
                                                              with_content(R"("\ude00")"),
                                                              with_content(R"("\u12")"),
                                                              with_content("\"\xC0\xAF\""),
                                                              with_content("\"\xE0\x80\xAF\""),
                                                              with_content("\"\xED\xA0\x80\""),
                                                              with_content("\"\xF0\x8F\xBF\xBF\""),
                                                              with_content("\"\xF4\x90\x80\x80\""),
                                                              with_content("\"\xF5\x80\x80\x80\""),
                                                              with_content("\"\xE4\xB8\""),
                                                              with_content("\"a\tb\""),
                                                              with_content("01"),
                                                              with_content("-"),
                                                              with_content("1."),
                                                              with_content("tru"),
                                                              R"({"choices":[]} x)",
                                                              R"({"choices":[],})",
                                                              "{'choices':[]}"}) {
        // These cover escapes that do not exist or stop short, surrogate halves without a partner,
        // malformed UTF-8, a raw tab inside a string, wrongly written numbers and words, and stray
        // characters around the object. Each must be refused by the scanner and reported by the
        // parse with the payload in the message.
        list.push_back({"broken JSON", broken, false, throws(not_json(broken))});
    }
    return list;
}

// Each chunk, and every cut of it (as a line the server broke off), reads
// the same by the scanner and by the full parse, whether the scanner comes
// to it fresh or after a chunk of the common shape (whose bytes around the
// text it then takes as known); the common shapes never need the full parse.
TEST(ChatChunks, TheScannerAgreesWithTheFullParse) {
    const std::string common = R"({"choices":[{"delta":{"content":"x"}}]})";
    for (const auto& c : cases()) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.payload);
        EXPECT_EQ(full_parse(c.payload), c.expected);
        // A new reader for each case, so that the first reading below does not depend on the case
        // before.
        ChunkLineReader reader;
        EXPECT_EQ(line_reading(reader, c.payload), c.expected);
        // An empty result only hands the payload to the full parse; it says nothing about an
        // error.
        EXPECT_EQ(ChunkScanner().text(c.payload).has_value(), c.scanned);
        // Runs from the empty string to the whole payload, so `n` bytes give `n + 1` parts. Some
        // cuts fall inside an escape or a multi-byte character.
        for (size_t cut = 0; cut <= c.payload.size(); ++cut) {
            const std::string_view part(c.payload.data(), cut);
            // Made anew for each cut, so neither scanner has seen a shorter part of the same
            // payload.
            ChunkScanner fresh, primed;
            // If the scanner declined the common chunk it would have no shape to remember, and the
            // primed half of the comparison would show nothing.
            ASSERT_TRUE(primed.text(common));
            for (auto* scanner : {&fresh, &primed}) {
                // The scanner may decline any part. When it does answer, the parse must give the
                // same text: if the parse throws, the outcome holds an error and the comparison
                // fails, so a broken chunk can never pass as text.
                if (const auto quick = scanner->text(part)) {
                    EXPECT_EQ(text(*quick), full_parse(part)) << "cut at " << cut;
                }
            }
        }
        // The reader has just handled the case, possibly with an error, and must still read a good
        // chunk. That chunk also sets the known shape for the second reading of the case.
        EXPECT_EQ(line_reading(reader, common), text("x"));
        EXPECT_EQ(line_reading(reader, c.payload), c.expected) << "after the common shape";
    }
}

TEST(ChatChunks, LinesOtherThanDataCarryNoText) {
    ChunkLineReader reader;
    // "data:" with nothing after it is ignored like a comment or an event line, and not passed on
    // as broken JSON.
    for (const std::string line :
         {"", ": keep-alive", "event: message", "id: 7", "data:", "data: ", "retry: 100"}) {
        EXPECT_EQ(reader.read(line).kind, ChunkLine::Kind::ignore) << line;
    }
    // The end marker is not JSON, so it has to be recognised before any parsing.
    EXPECT_EQ(reader.read("data: [DONE]").kind, ChunkLine::Kind::done);
    // The blank after the colon is optional in server-sent events.
    EXPECT_EQ(reader.read(R"(data:{"choices":[{"delta":{"content":"x"}}]})").text, "x");
}

}  // namespace
}  // namespace tavik::backend
