#pragma once

// Helpers shared by the fuzz targets: reading a few control bytes off the
// front of an input, and failing loudly when a checked property breaks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tavik::fuzz {

// The fuzzer's bytes, consumed from the front.
class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    // One control byte, 0 once the input is used up.
    std::uint8_t byte() {
        if (rest_.empty())
            return 0;
        auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_;
};

// Splits `text` into pieces of `piece` bytes (at least 1) and calls
// `consume` for each, as a network read or a pipe would hand them over.
template <class Consume>
void in_pieces(std::string_view text, std::size_t piece, Consume&& consume) {
    if (piece == 0)
        piece = 1;
    for (std::size_t at = 0; at < text.size(); at += piece)
        consume(text.substr(at, piece));
}

// A broken property: the fuzzer keeps the input that led here.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds)
        fail(what);
}

}  // namespace tavik::fuzz
