/*
 * Hashes the text into a 64-bit state, draws 1024 numbers from it with xorshift steps and scales
 * them to length one, so no model or stored data takes part.
 */
#include "standin/embeddings.hpp"

#include <cmath>
#include <cstdint>

namespace tavik::standin {

std::vector<double> embedding_for(std::string_view text) {
    std::uint64_t state = 1469598103934665603ULL;  // FNV-1a of the text seeds the sequence
    for (unsigned char c : text)
        state = (state ^ c) * 1099511628211ULL;
    std::vector<double> vector(EMBEDDING_DIMENSION);
    double norm = 0;
    for (auto& value : vector) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The remainder runs from 0 to 20000, so 0 gives -1.0, 10000 gives 0.0 and 20000 gives
        // 1.0.
        value = static_cast<double>(state % 20001) / 10000.0 - 1.0;
        norm += value * value;
    }
    norm = std::sqrt(norm);
    for (auto& value : vector)
        value = norm > 0 ? value / norm : 0;
    return vector;
}

}  // namespace tavik::standin
