// A small picture in memory, as icons are handed between the application's
// context, its windows and the tray. A plain value; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace halvane::platform {

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom.
// Well formed when rgba.size() == width * height * 4; a user of an image
// drops one that is not.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace halvane::platform
