// Pixel conversion for tray icons (see tray.h).
#include "platform/tray.h"

namespace halvane::platform {

std::vector<uint8_t> rgba_to_argb32_network(const RgbaImage& image) {
  std::vector<uint8_t> out;
  // An empty image and one whose byte count is not width × height × 4 both give an empty vector.
  if (image.width == 0 || image.height == 0) return out;
  size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (image.rgba.size() != pixels * 4) return out;
  out.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &image.rgba[i * 4];
    uint8_t* q = &out[i * 4];
    // Alpha moves to the front, followed by red, green and blue.
    q[0] = p[3];
    q[1] = p[0];
    q[2] = p[1];
    q[3] = p[2];
  }
  return out;
}

}  // namespace halvane::platform
