// The HTTP body decoders (gzip, deflate, br): corrupt or truncated data
// fails as malformed, never crashes, and the cut of the body into network
// reads changes neither the outcome nor the decoded bytes.

#include <optional>
#include <string>

#include "fuzz_input.hpp"
#include "runtime/http/content_decoder.hpp"
#include "runtime/http/errors.hpp"

using tavik::fuzz::check;
using tavik::runtime::http::ContentDecoder;
using tavik::runtime::http::TransportError;

namespace {

constexpr std::string_view ENCODINGS[] = {"gzip", "deflate", "br"};

std::optional<std::string> decode(std::string_view encoding, std::string_view body,
                                  std::size_t piece) {
    auto decoder = ContentDecoder::for_encoding(encoding);
    check(decoder != nullptr, "no decoder for a supported encoding");
    std::string out;
    try {
        tavik::fuzz::in_pieces(body, piece, [&](std::string_view part) {
            std::string step;
            decoder->decode_all(part, step, 7, [&](std::string_view got) { out.append(got); });
        });
        decoder->finish();
    } catch (const TransportError&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavik::fuzz::FuzzInput input(data, size);
    const std::uint8_t control = input.byte();
    std::string_view encoding = ENCODINGS[control % std::size(ENCODINGS)];
    const std::size_t piece = control / std::size(ENCODINGS) % 16 + 1;
    std::string_view body = input.rest();

    auto whole = decode(encoding, body, body.size());
    auto pieces = decode(encoding, body, piece);
    check(whole.has_value() == pieces.has_value(), "the cut into reads decides acceptance");
    if (whole)
        check(*whole == *pieces, "the cut into reads changes the decoded bytes");
    return 0;
}
