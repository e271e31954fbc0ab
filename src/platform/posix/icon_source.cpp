/*
 * Produces an icon of the requested size from an ICO icon group held in memory. load_app_icon
 * checks the header, picks one directory entry by its side length, decodes that entry's image as
 * PNG with libpng into RGBA, and resamples it to exactly the width and height asked. The GroupIcon
 * it returns keeps its own pixels and builds two MemoryBitmaps on each parts() call: color in BGRA
 * order and a mask that is white where a pixel is fully transparent. The source holds only a span,
 * so the ICO bytes must outlive it.
 */
#include "platform/icon_source.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace halvane::platform {
namespace {

struct Rgba {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // red, green, blue, alpha
};

// Little-endian, as ICO stores its numbers; the caller makes sure the bytes are there.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The format is set to RGBA before finish, so libpng converts whatever color type the PNG has into
// 8-bit RGBA; row stride 0 means tightly packed rows.
Result<Rgba> decode_png(std::span<const uint8_t> data) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Entry data that is not PNG, such as a bitmap image, fails here.
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return Error::message(std::string("icon image is not a readable PNG: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string msg = image.message;
    png_image_free(&image);
    return Error::message("icon image is damaged: " + msg);
  }
  return out;
}

// Area-averaging resample with alpha weighting, so transparent pixels do not
// darken the edges.
Rgba scale(const Rgba& src, uint32_t w, uint32_t h) {
  if (src.width == w && src.height == h) return src;
  Rgba dst{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  // sx and sy are source pixels per destination pixel; destination x covers source [x0, x1).
  // Example: 32 to 16 wide gives sx 2, so x 3 covers columns 6 and 7 fully.
  const double sx = double(src.width) / w, sy = double(src.height) / h;
  for (uint32_t y = 0; y < h; ++y) {
    double y0 = y * sy, y1 = (y + 1) * sy;
    for (uint32_t x = 0; x < w; ++x) {
      double x0 = x * sx, x1 = (x + 1) * sx;
      double acc[4] = {0, 0, 0, 0}, area = 0;
      for (uint32_t py = uint32_t(y0); py < std::min<double>(y1, src.height); ++py) {
        // Partly covered pixels count by their overlap: 48 to 32 wide gives sx 1.5, and x 1 covers
        // [1.5, 3), half of column 1 and all of column 2.
        double wy = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
        for (uint32_t px = uint32_t(x0); px < std::min<double>(x1, src.width); ++px) {
          double wx = std::min<double>(px + 1, x1) - std::max<double>(px, x0);
          double wgt = wx * wy;
          if (wgt <= 0) continue;
          const uint8_t* s = &src.pixels[(size_t{py} * src.width + px) * 4];
          double a = s[3] / 255.0;
          // Color weighs by alpha times overlap, so a fully transparent pixel adds no color.
          acc[0] += s[0] * a * wgt;
          acc[1] += s[1] * a * wgt;
          acc[2] += s[2] * a * wgt;
          acc[3] += a * wgt;
          area += wgt;
        }
      }
      uint8_t* d = &dst.pixels[(size_t{y} * w + x) * 4];
      // Alpha is the plain area average of the covered pixels.
      double alpha = area > 0 ? acc[3] / area : 0;
      for (int c = 0; c < 3; ++c) {
        // Dividing by the summed alpha undoes the weighting; where every covered pixel is
        // transparent the color is 0.
        double v = acc[3] > 0 ? acc[c] / acc[3] : 0;
        d[c] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
      }
      d[3] = static_cast<uint8_t>(std::clamp(alpha * 255.0 + 0.5, 0.0, 255.0));
    }
  }
  return dst;
}

class MemoryBitmap final : public IconBitmap {
 public:
  MemoryBitmap(uint32_t w, uint32_t h, std::vector<uint8_t> bgra)
      : width_(w), height_(h), bgra_(std::move(bgra)) {}

  // Copies only when the width matches exactly, and at most height_ rows; pixels must hold rows
  // times width times 4 bytes.
  uint32_t copy_rows(uint32_t width, uint32_t height, uint8_t* pixels) const override {
    if (width != width_) return 0;
    uint32_t rows = std::min(height, height_);
    std::memcpy(pixels, bgra_.data(), size_t{rows} * width * 4);
    return rows;
  }

 private:
  uint32_t width_, height_;
  std::vector<uint8_t> bgra_;
};

class GroupIcon final : public LoadedIcon {
 public:
  explicit GroupIcon(Rgba image) : image_(std::move(image)) {}

  Result<IconParts> parts() const override {
    const size_t n = size_t{image_.width} * image_.height;
    std::vector<uint8_t> color(n * 4), mask(n * 4);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* s = &image_.pixels[i * 4];
      // Red and blue swap places to give BGRA; alpha stays last.
      color[i * 4 + 0] = s[2];
      color[i * 4 + 1] = s[1];
      color[i * 4 + 2] = s[0];
      color[i * 4 + 3] = s[3];
      // Only fully transparent pixels get 0xFF; partly transparent ones count as opaque, and the
      // fourth mask byte stays 0.
      uint8_t m = s[3] == 0 ? 0xFF : 0x00;
      mask[i * 4 + 0] = mask[i * 4 + 1] = mask[i * 4 + 2] = m;
    }
    IconParts parts;
    parts.color = std::make_unique<MemoryBitmap>(image_.width, image_.height, std::move(color));
    parts.mask = std::make_unique<MemoryBitmap>(image_.width, image_.height, std::move(mask));
    return parts;
  }

 private:
  Rgba image_;
};

class IconGroupSource final : public IconSource {
 public:
  explicit IconGroupSource(std::span<const uint8_t> ico) : ico_(ico) {}

  // Both sizes report 0: the group has no one fixed size.
  int icon_width() const override { return 0; }
  int icon_height() const override { return 0; }

  Result<std::unique_ptr<LoadedIcon>> load_app_icon(int width, int height) const override {
    if (width <= 0 || height <= 0) return Error::message("icon size must be positive");
    // A 6-byte header: reserved word 0, type 1, then the entry count; 16-byte entries follow it.
    if (ico_.size() < 6 || le16(&ico_[0]) != 0 || le16(&ico_[2]) != 1) {
      return Error::message("the icon group is missing or is not an icon file");
    }
    const size_t count = le16(&ico_[4]);
    if (count == 0 || ico_.size() < 6 + 16 * count)
      return Error::message("the icon group is empty");
    // Best fit: the smallest image at least as large as asked, else the
    // largest one.
    const uint8_t* best = nullptr;
    uint32_t best_side = 0;
    const uint32_t want = static_cast<uint32_t>(std::max(width, height));
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = &ico_[6 + 16 * i];
      // Only the width byte counts, 0 meaning 256; the height byte is not read.
      uint32_t side = e[0] == 0 ? 256 : e[0];
      // Trace, want 32 and sides 16, 48, 32: 16 is taken first, 48 replaces it, then 32 replaces
      // 48 as the smaller one still large enough. Want 64 with 16, 48 keeps 48, the larger. A tie
      // keeps the earlier entry.
      bool better = !best || (side >= want ? (best_side < want || side < best_side)
                                           : (best_side < want && side > best_side));
      if (better) {
        best = e;
        best_side = side;
      }
    }
    const uint32_t size = le32(best + 8), offset = le32(best + 12);
    // Compared as size against the room after offset, so offset plus size cannot overflow.
    if (offset > ico_.size() || size > ico_.size() - offset) {
      return Error::message("icon image lies outside the icon group");
    }
    auto image = decode_png(ico_.subspan(offset, size));
    if (!image.ok()) return image.error();
    // Scaled to exactly width by height, even when that changes the aspect ratio.
    return std::unique_ptr<LoadedIcon>(std::make_unique<GroupIcon>(
        scale(image.value(), static_cast<uint32_t>(width), static_cast<uint32_t>(height))));
  }

 private:
  std::span<const uint8_t> ico_;
};

}  // namespace

// The span is kept, not the bytes.
std::unique_ptr<IconSource> make_icon_group_source(std::span<const uint8_t> ico) {
  return std::make_unique<IconGroupSource>(ico);
}

}  // namespace halvane::platform
