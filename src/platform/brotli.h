// Brotli (RFC 7932) decompression. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace halvane::platform {

// The whole decoded content of one complete Brotli stream; nothing when the
// stream is damaged, ends early or is followed by stray bytes. Never yields
// part of the content.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream);

}  // namespace halvane::platform
