/*
 * Turns the application's icon into an RGBA image for the window. read_window_icon asks the source
 * for the system icon size, using 32 on a side where that size is not positive, and loads the icon
 * at that size. It reads the colour bitmap as rows of blue-green-red-alpha pixels. When no pixel
 * carries alpha, it takes transparency from the mask bitmap instead. It then swaps blue and red.
 * The form without arguments reads the embedded icon group.
 */
#include "manifest/window_icon.h"

#include <algorithm>
#include <string>

namespace halvane::manifest {

Result<std::vector<uint8_t>> read_bitmap_pixels(const platform::IconBitmap& bitmap, uint32_t width,
                                                uint32_t height) {
  std::vector<uint8_t> pixels(size_t{width} * height * 4, 0);
  uint32_t copied = bitmap.copy_rows(width, height, pixels.data());
  // A short copy would leave the remaining rows zeroed, so it is refused rather than passed on as
  // a part-blank icon.
  if (copied != height) {
    return Error::message("copied " + std::to_string(copied) + " of " + std::to_string(height) +
                          " scan lines");
  }
  return pixels;
}

std::optional<platform::RgbaImage> read_window_icon(const platform::IconSource& source) {
  const int sw = source.icon_width();
  const int sh = source.icon_height();
  const uint32_t width = sw > 0 ? static_cast<uint32_t>(sw) : 32;
  const uint32_t height = sh > 0 ? static_cast<uint32_t>(sh) : 32;

  auto icon = source.load_app_icon(static_cast<int>(width), static_cast<int>(height));
  if (!icon.ok()) return std::nullopt;
  auto parts = (*icon)->parts();
  if (!parts.ok()) return std::nullopt;
  // Monochrome icons (no colour bitmap) are not supported.
  if (!parts->color) return std::nullopt;

  auto color = read_bitmap_pixels(*parts->color, width, height);
  if (!color.ok()) return std::nullopt;
  std::vector<uint8_t>& px = color.value();

  // No alpha at all: the transparency is in the mask (black = opaque).
  bool no_alpha = true;
  // Byte 3 of every four is alpha; the scan stops at the first nonzero one.
  for (size_t i = 3; i < px.size() && no_alpha; i += 4) no_alpha = px[i] == 0;
  if (no_alpha) {
    if (!parts->mask) return std::nullopt;
    auto mask = read_bitmap_pixels(*parts->mask, width, height);
    if (!mask.ok()) return std::nullopt;
    const size_t n = std::min(px.size(), mask->size()) / 4;
    // A mask pixel whose first byte is 0 (black) makes the pixel opaque (255); any other value,
    // such as 255, makes it transparent.
    for (size_t i = 0; i < n; ++i) px[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
  }

  // Swapping bytes 0 and 2 of each pixel turns blue-green-red-alpha into red-green-blue-alpha.
  for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return platform::RgbaImage{width, height, std::move(px)};
}

std::optional<platform::RgbaImage> read_window_icon() {
  auto source = platform::make_icon_group_source(embedded_icon_group());
  return read_window_icon(*source);
}

}  // namespace halvane::manifest
