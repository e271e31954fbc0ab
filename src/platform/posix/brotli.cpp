#include "platform/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace halvane::platform {

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // Start with room for as many bytes as the stream has; grow as needed.
  std::vector<uint8_t> out(stream.size() < 64 ? 64 : stream.size());
  size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  size_t written = 0;
  for (;;) {
    size_t avail_out = out.size() - written;
    uint8_t* next_out = out.data() + written;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    written = static_cast<size_t>(next_out - out.data());
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // bytes after the last meta-block
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole stream was given: cut short
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace halvane::platform
