#include "runtime/http/content_decoder.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include "runtime/http/errors.hpp"
#include "runtime/http/message.hpp"

namespace tavik::runtime::http {

namespace {

constexpr std::size_t OUTPUT_STEP = 64 * 1024;

[[noreturn]] void corrupt(const std::string& what) {
    throw TransportError(TransportErrorKind::malformed, "invalid compressed body: " + what);
}

class ZlibDecoder : public ContentDecoder {
  public:
    ZlibDecoder() {
        // 15 allows the largest window, and adding 32 makes zlib tell gzip from zlib by the
        // header.
        if (inflateInit2(&stream_, 15 + 32) != Z_OK)
            corrupt("zlib init failed");  // gzip or zlib
    }
    ~ZlibDecoder() override { inflateEnd(&stream_); }

    std::size_t decode(std::string_view piece, std::string& out, std::size_t room) override {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream_.avail_in = uInt(piece.size());
        const std::size_t start = out.size();
        while (out.size() - start < room) {
            if (ended_ && stream_.avail_in > 0) {
                // A further gzip member follows.
                inflateReset(&stream_);
                ended_ = false;
            }
            if (stream_.avail_in == 0 && !full_)
                break;
            std::size_t used = out.size();
            out.resize(used + OUTPUT_STEP);
            stream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            stream_.avail_out = uInt(OUTPUT_STEP);
            int result = inflate(&stream_, Z_NO_FLUSH);
            out.resize(used + OUTPUT_STEP - stream_.avail_out);
            // Output space used up: more may wait inside zlib.
            full_ = stream_.avail_out == 0;
            if (result == Z_STREAM_END) {
                ended_ = true;
                full_ = false;
            } else if (result == Z_BUF_ERROR) {
                // No progress possible: the input is used up.
                full_ = false;
                break;
            } else if (result != Z_OK) {
                corrupt(stream_.msg ? stream_.msg : "zlib error");
            }
        }
        return piece.size() - stream_.avail_in;
    }

    bool pending() const override { return full_; }

    void finish() override {
        // Also true when no byte ever arrived, so an empty body counts as cut short.
        if (!ended_)
            corrupt("the compressed data ends early");
    }

  private:
    z_stream stream_{};
    bool ended_ = false;
    bool full_ = false;
};

class BrotliDecoder : public ContentDecoder {
  public:
    BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
        if (state_ == nullptr)
            throw std::bad_alloc();
    }
    ~BrotliDecoder() override { BrotliDecoderDestroyInstance(state_); }

    std::size_t decode(std::string_view piece, std::string& out, std::size_t room) override {
        auto* next_in = reinterpret_cast<const uint8_t*>(piece.data());
        std::size_t available_in = piece.size();
        const std::size_t start = out.size();
        while (out.size() - start < room) {
            if (finished_) {
                if (available_in > 0)
                    corrupt("data after the end of the brotli stream");
                break;
            }
            if (available_in == 0 && !full_)
                break;
            std::size_t used = out.size();
            out.resize(used + OUTPUT_STEP);
            auto* next_out = reinterpret_cast<uint8_t*>(out.data() + used);
            std::size_t available_out = OUTPUT_STEP;
            auto result = BrotliDecoderDecompressStream(state_, &available_in, &next_in,
                                                        &available_out, &next_out, nullptr);
            out.resize(used + OUTPUT_STEP - available_out);
            if (result == BROTLI_DECODER_RESULT_ERROR)
                corrupt(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
            full_ = result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
            finished_ = result == BROTLI_DECODER_RESULT_SUCCESS;
        }
        return piece.size() - available_in;
    }

    bool pending() const override { return full_; }

    void finish() override {
        if (!BrotliDecoderIsFinished(state_))
            corrupt("the compressed data ends early");
    }

  private:
    BrotliDecoderState* state_;
    bool full_ = false;
    bool finished_ = false;
};

}  // namespace

void ContentDecoder::stuck() {
    corrupt("the decoder makes no progress");
}

// The whole value is compared, so a list such as "gzip, br" matches no decoder and yields null.
std::unique_ptr<ContentDecoder> ContentDecoder::for_encoding(std::string_view content_encoding) {
    for (std::string_view name : {"gzip", "x-gzip", "deflate"}) {
        if (same_header_name(content_encoding, name))
            return std::make_unique<ZlibDecoder>();
    }
    if (same_header_name(content_encoding, "br"))
        return std::make_unique<BrotliDecoder>();
    return nullptr;
}

}  // namespace tavik::runtime::http
